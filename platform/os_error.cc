// The thread-local last OS error and its mapping to engine error numbers.
#include "platform/os_error.h"

namespace vedrix {

namespace {
thread_local int last_os_error = 0;
}  // namespace

int GetLastOSError() { return last_os_error; }

void SetLastOSError(int err) { last_os_error = err; }

int SaveLastOSError() {
  last_os_error = errno;
  return last_os_error;
}

std::int32_t OSErrorToEngineCode(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return 11010;
    case EMFILE:
    case ENFILE:
      return 11012;
    case EACCES:
    case EPERM:
    case EEXIST:
    case EBUSY:  // also OS_SHARING_VIOLATION
      return 11013;
    case EBADF:
      return 11014;
    case ENOMEM:
      return 11016;
    case ENODEV:
    case ENXIO:
      return 11023;
    case EXDEV:
      return 11025;
    default:
      return 11047;
  }
}

}  // namespace vedrix
