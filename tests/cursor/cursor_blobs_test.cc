// The open BLOBs of a cursor as a part of their own: the invariant check
// must notice each kind of damage to the buffers and to the running
// change's written list, and freeing must never leave the written list
// pointing at a freed buffer.
#include "engine/cursor/cursor_blobs.h"

#include <gtest/gtest.h>

#include <functional>

#include "cursor_fixture.h"

namespace vedrix {
namespace {

using cursor_testing::CursorTest;
using cursor_testing::Field;
using cursor_testing::Index;
using cursor_testing::Numbered;

class CursorBlobsTest : public CursorTest {
 protected:
  void SetUp() override {
    TIndexSlots indexes{};
    indexes[0] = Index("", {1}, true);
    CreateTable("Docs", Numbered({Field("Name", dtSTRING, 20), Field("Body", dtBLOB, 0, stGRAPHIC)}), 0,
                indexes);
    cursor_.reset(NewCursor("Docs"));
    cursor_->OpenCursor();
  }

  // A buffer as the cursor opens one: in use once, read-write.
  std::unique_ptr<TBlobBuffer> Opened(TDataCursorBase* owner = nullptr) {
    auto buffer = std::make_unique<TBlobBuffer>(owner != nullptr ? owner : cursor_.get(), kNoHandle);
    buffer->SetOpenMode(2);
    buffer->IncUseCount();
    return buffer;
  }

  std::unique_ptr<TLocalDataCursor> cursor_;
};

TEST_F(CursorBlobsTest, InvariantCheckNoticesEachKindOfDamage) {
  std::unique_ptr<TLocalDataCursor> other(NewCursor("Docs"));
  TBlobBuffer stray(cursor_.get(), kNoHandle);
  struct Case {
    const char* Damage;
    std::function<void(TCursorBlobs&)> Break;
    const char* Expected;  // part of the message
  };
  const Case cases[] = {
      {"a buffer no longer in use", [](TCursorBlobs& b) { b.BuffersForTest()[1]->DecUseCount(); }, "not in use"},
      {"an unknown open mode", [](TCursorBlobs& b) { b.BuffersForTest()[0]->SetOpenMode(4); }, "open mode"},
      {"a buffer of another cursor",
       [&](TCursorBlobs& b) { b.BuffersForTest().push_back(Opened(other.get())); }, "another cursor"},
      {"a written buffer that is not open",
       [&](TCursorBlobs& b) { b.WrittenForTest().push_back(&stray); }, "not an open buffer"},
      {"a written buffer listed twice",
       [](TCursorBlobs& b) { b.WrittenForTest().push_back(b.WrittenForTest().front()); }, "listed twice"},
      {"more buffers than the limit",
       [&](TCursorBlobs& b) {
         while (b.Count() <= TCursorBlobs::kMaxOpenBlobs) b.BuffersForTest().push_back(Opened());
       },
       "more than the limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Damage);
    TCursorBlobs blobs;
    blobs.Add(Opened());
    TBlobBuffer& written = blobs.Add(Opened());
    blobs.MarkWritten(written);
    ASSERT_EQ(blobs.CheckInvariants(cursor_.get()), "");
    c.Break(blobs);
    const std::string found = blobs.CheckInvariants(cursor_.get());
    EXPECT_NE(found.find(c.Expected), std::string::npos) << found;
  }
}

TEST_F(CursorBlobsTest, FreeingKeepsTheWrittenListOnOpenBuffers) {
  TCursorBlobs blobs;
  TBlobBuffer& a = blobs.Add(Opened());
  TBlobBuffer& b = blobs.Add(Opened());
  TBlobBuffer& c = blobs.Add(Opened());
  const THandle handle_b = b.Handle();
  const THandle handle_c = c.Handle();
  EXPECT_EQ(blobs.FindBySlot(-static_cast<std::int32_t>(a.Handle())), &a);
  EXPECT_EQ(blobs.FindBySlot(static_cast<std::int32_t>(a.Handle())), nullptr) << "a block number";
  EXPECT_EQ(blobs.Find(kNoHandle), nullptr);

  // A written buffer freed on its own leaves the list.
  blobs.MarkWritten(b);
  blobs.MarkWritten(b);
  EXPECT_EQ(blobs.WrittenCount(), 1u);
  blobs.Free(b);
  EXPECT_EQ(blobs.WrittenCount(), 0u);
  EXPECT_EQ(blobs.Find(handle_b), nullptr) << "a freed buffer's handle is stale";
  EXPECT_EQ(blobs.CheckInvariants(cursor_.get()), "");

  // A committed change frees exactly what it wrote; a failed one nothing.
  blobs.MarkWritten(c);
  blobs.ForgetWritten();
  EXPECT_EQ(blobs.Count(), 2u);
  blobs.MarkWritten(c);
  blobs.ReleaseWritten();
  EXPECT_EQ(blobs.Count(), 1u);
  EXPECT_EQ(blobs.Find(handle_c), nullptr);
  EXPECT_EQ(blobs.Find(a.Handle()), &a);

  // FreeIf drops what the test picks, and the written entries with it.
  blobs.Add(Opened()).SetEngineAllocated(true);
  blobs.MarkWritten(*blobs.BuffersForTest().back());
  blobs.FreeIf([](const TBlobBuffer& buffer) { return buffer.EngineAllocated(); });
  EXPECT_EQ(blobs.Count(), 1u);
  EXPECT_EQ(blobs.WrittenCount(), 0u);
  EXPECT_EQ(blobs.CheckInvariants(cursor_.get()), "");
}

}  // namespace
}  // namespace vedrix
