// The cached-updates part of a cursor on its own: its cache session and
// directory come once and go with Close (also when the engine freed the
// session first), and the error callback's answer, or failure without one,
// reaches the caller.
#include "engine/cursor/cursor_cached_updates.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "cursor_fixture.h"
#include "engine/cursor/table_stream.h"

namespace vedrix {
namespace {

using cursor_testing::CursorTest;

class CursorCachedUpdatesTest : public CursorTest {};

TEST_F(CursorCachedUpdatesTest, CacheSessionComesOnceAndGoesWithClose) {
  const std::size_t sessions = engine_.DataSessionCount();
  TCachedUpdates cached;
  cached.Close();  // nothing open: nothing to do
  TDataDirectory& directory = cached.Directory(engine_);
  EXPECT_EQ(&cached.Directory(engine_), &directory);
  EXPECT_EQ(engine_.DataSessionCount(), sessions + 1);
  cached.Close();
  EXPECT_EQ(engine_.DataSessionCount(), sessions);
  // Open again after a close, then let the part go out of scope.
  {
    TCachedUpdates again;
    again.Directory(engine_);
    EXPECT_EQ(engine_.DataSessionCount(), sessions + 1);
  }
  EXPECT_EQ(engine_.DataSessionCount(), sessions);
}

TEST_F(CursorCachedUpdatesTest, CloseLeavesAloneWhatTheEngineFreedFirst) {
  const std::size_t sessions = engine_.DataSessionCount();
  TCachedUpdates cached;
  cached.Directory(engine_);
  // The engine frees the newest session (the cache's) with its directory.
  engine_.CloseDataSession(engine_.DataSession(engine_.DataSessionCount() - 1));
  EXPECT_EQ(engine_.DataSessionCount(), sessions);
  cached.Close();
  EXPECT_EQ(engine_.DataSessionCount(), sessions);
}

struct TSeen {
  int Calls = 0;
  std::int32_t RecordNumber = 0;
  std::uint16_t RecordSize = 0;
  std::uint8_t Operation = 0;
  bool Retrying = false;
  std::string What;
};

void Skip(void* data, std::int32_t number, std::uint16_t size, std::uint8_t*, std::uint8_t*,
          const std::exception& e, std::uint8_t operation, bool retrying, std::uint8_t& response) {
  auto& seen = *static_cast<TSeen*>(data);
  ++seen.Calls;
  seen.RecordNumber = number;
  seen.RecordSize = size;
  seen.Operation = operation;
  seen.Retrying = retrying;
  seen.What = e.what();
  EXPECT_EQ(response, kCacheFail);  // the answer starts as a failure
  response = kCacheSkip;
}

TEST_F(CursorCachedUpdatesTest, ErrorsReachTheCallbackOrFail) {
  TCachedUpdates cached;
  const std::runtime_error error("changed meanwhile");
  std::uint8_t response = kCacheRetry;
  cached.ReportError(4, 10, nullptr, nullptr, error, kCacheUpdate, false, response);
  EXPECT_EQ(response, kCacheFail);

  TSeen seen;
  cached.SetErrorCallback(&seen, Skip);
  response = kCacheRetry;
  cached.ReportError(4, 10, nullptr, nullptr, error, kCacheUpdate, true, response);
  EXPECT_EQ(response, kCacheSkip);
  EXPECT_EQ(seen.Calls, 1);
  EXPECT_EQ(seen.RecordNumber, 4);
  EXPECT_EQ(seen.RecordSize, 10);
  EXPECT_EQ(seen.Operation, kCacheUpdate);
  EXPECT_TRUE(seen.Retrying);
  EXPECT_EQ(seen.What, "changed meanwhile");

  cached.SetErrorCallback(&seen, nullptr);
  cached.ReportError(4, 10, nullptr, nullptr, error, kCacheUpdate, false, response);
  EXPECT_EQ(response, kCacheFail);
  EXPECT_EQ(seen.Calls, 1);
}

}  // namespace
}  // namespace vedrix
