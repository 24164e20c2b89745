// Handing memory that large requests freed back to the system. The C
// library's allocator keeps freed blocks for reuse: without a give-back a
// burst of large requests would keep its peak for the life of the process.
// A give-back releases every free page of the whole process, the buffers
// that the next large request (or a client in the same process) would
// reuse included, which then fault in page by page again; so it is done
// only where it pays: when the allocator holds far more free memory than
// it did after the last give-back, and when a connection that served large
// requests goes idle or ends.
//
// Thread-safe.
#pragma once

#include <cstddef>

namespace vedrix {

// Makes the C library's allocator keep large blocks apart from its arenas,
// for the whole process, once: a block of at least 1 MiB is mapped on its
// own and goes back to the system as soon as it is freed, and an arena
// keeps at most 2 MiB free at its end. Left alone, the allocator raises its
// bound for mapped blocks to the largest one freed (up to 32 MiB), and each
// thread's arena then keeps up to twice that of freed memory, which no
// give-back reaches (it trims the end of the main arena only): the
// connections' threads of a server that served large requests held
// hundreds of MiB beside the request memory, during and after the requests.
void KeepLargeBlocksApart();
// Gives the allocator's free memory back when it has grown by more than
// `above` bytes since the last give-back (or since it was lowest).
void GiveFreeMemoryBackAbove(std::size_t above);
// Gives the allocator's free memory back now.
void GiveFreeMemoryBack();

}  // namespace vedrix
