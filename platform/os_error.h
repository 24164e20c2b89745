// The calling thread's last operating-system error and its translation into
// the engine's operating-system error codes.
//
// Every wrapper in platform/ that fails stores the failing errno here before
// it returns, so the caller can ask for it afterwards (the wrappers never
// throw). The value is per thread: a failure on one thread never shows up as
// another thread's last error.
#pragma once

#include <cerrno>
#include <cstdint>

namespace vedrix {

// The value stored when an open, create, delete or rename is refused because
// another holder of the file does not share it (a sharing violation). It is
// EBUSY, which OSErrorToEngineCode maps to "access denied" like EACCES.
inline constexpr int OS_SHARING_VIOLATION = EBUSY;

// The value stored when a byte-range lock is refused because an overlapping
// range is held by this or another process (a lock violation).
inline constexpr int OS_LOCK_VIOLATION = EAGAIN;

// The value stored when an unlock names a range that the handle does not
// hold with exactly that offset and length.
inline constexpr int OS_NOT_LOCKED = ENOLCK;

// The calling thread's last stored errno value (0 when none was stored).
int GetLastOSError();

// Stores `err` as the calling thread's last errno value.
void SetLastOSError(int err);

// Stores the current errno as the last OS error and returns it. Used by the
// wrappers right after a failing system call.
int SaveLastOSError();

// The engine error number for an errno value:
//   ENOENT, ENOTDIR                                  -> 11010
//   EMFILE, ENFILE                                   -> 11012
//   EACCES, EPERM, EEXIST, EBUSY (sharing violation) -> 11013
//   EBADF                                            -> 11014
//   ENOMEM                                           -> 11016
//   ENODEV, ENXIO                                    -> 11023
//   EXDEV                                            -> 11025
//   anything else                                    -> 11047
std::int32_t OSErrorToEngineCode(int err);

}  // namespace vedrix
