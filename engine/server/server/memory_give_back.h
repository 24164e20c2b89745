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

// Gives the allocator's free memory back when it has grown by more than
// `above` bytes since the last give-back (or since it was lowest).
void GiveFreeMemoryBackAbove(std::size_t above);
// Gives the allocator's free memory back now.
void GiveFreeMemoryBack();

}  // namespace vedrix
