// The errno -> engine code mapping and the per-thread last OS error.
#include "platform/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace vedrix {
namespace {

// Checks that errno values and the engine's own OS_ values turn into engine codes, and that the
// last error is kept per thread. Several causes share one code, and values without a more specific
// code, such as 0 and EINVAL, give 11047.
TEST(OSErrorTest, ErrnoValuesMapToTheEngineCodes) {
  struct Case {
    int err;
    std::int32_t code;
  };
  const Case cases[] = {
      {ENOENT, 11010},        {ENOTDIR, 11010},
      {EMFILE, 11012},        {ENFILE, 11012},
      {EACCES, 11013},        {EPERM, 11013},
      {EEXIST, 11013},        {EBUSY, 11013},
      {EBADF, 11014},         {ENOMEM, 11016},
      {ENODEV, 11023},        {ENXIO, 11023},
      {EXDEV, 11025},         {ENOSPC, 11047},
      {EIO, 11047},           {0, 11047},
      {EINVAL, 11047},        {OS_LOCK_VIOLATION, 11047},
      {OS_NOT_LOCKED, 11047}, {OS_SHARING_VIOLATION, 11013},
  };
  for (const Case& c : cases) EXPECT_EQ(OSErrorToEngineCode(c.err), c.code) << c.err;
}

TEST(OSErrorTest, EachThreadHasItsOwnLastError) {
  SetLastOSError(ENOENT);
  // The start value of -1 tells "never ran" from the 0 a new thread must see. Joining first makes
  // the plain variable safe to read.
  int seen_in_thread = -1;
  std::thread other([&] {
    seen_in_thread = GetLastOSError();
    SetLastOSError(EBADF);
  });
  other.join();
  EXPECT_EQ(seen_in_thread, 0);
  EXPECT_EQ(GetLastOSError(), ENOENT);

  // SaveLastOSError both returns errno and stores it, replacing the ENOENT set above.
  errno = EMFILE;
  EXPECT_EQ(SaveLastOSError(), EMFILE);
  EXPECT_EQ(GetLastOSError(), EMFILE);
}

}  // namespace
}  // namespace vedrix
