// A read that fails with the table read lock held gives the lock back on
// its way out; when that release fails too, the read's error is the one
// the caller gets and the process goes on (a guard that let the second
// failure out of its destructor would end the process). Afterwards the
// cursor reads as before. Each case makes the reads of one file fail
// behind its header (the lock's change check still reads the header) and
// every unlock fail, through the file layer's seam.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cursor_fixture.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/error_codes.h"
#include "release_faults.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using Record = std::vector<std::uint8_t>;

constexpr std::int32_t kPeople = 40;
constexpr std::uint16_t kNotes = 4;

class ReadReleaseFailureTest : public ::testing::Test {
 public:
  ReadReleaseFailureTest() : installed_(faults_) {
    cursor_testing::InitializeProcessTestEngine(engine_);
    session_ = StartLocalDataSession(engine_);
    directory_ = session_->OpenDataDirectory("db", dir_.Path(), false, false, false);
    {
      TLocalDataCursor creator(*directory_);
      creator.SetTableName("People");
      creator.SetExclusive(true);
      std::vector<TFieldDefinition> fields = cursor_testing::PeopleFields();
      TIndexSlots slots{};
      slots[0] = cursor_testing::Index("", {2}, true);
      creator.CreateTable(TTableParams{}, fields, 0, slots, {.OpenAfterCreate = true});
      for (std::int32_t n = 1; n <= kPeople; ++n) {
        Record r(creator.Layout().RecordSize(), 0);
        creator.InitRecord(r.data());
        const std::string name = "P" + std::to_string(n);
        creator.Layout().PutField(1, r.data(), name.c_str());
        creator.Layout().PutField(2, r.data(), &n);
        const std::string notes = "notes of " + name + std::string(200, 'x');
        creator.OpenBlob(kNotes, r.data(), 2);
        creator.PutBlob(kNotes, r.data(), 0, notes.data(), static_cast<std::int32_t>(notes.size()));
        creator.AppendRecord(r.data());
      }
    }
    cursor_ = std::make_unique<TLocalDataCursor>(*directory_);
    cursor_->SetTableName("People");
    cursor_->OpenCursor();
  }
  ~ReadReleaseFailureTest() override {
    faults_.Heal();
    cursor_.reset();
  }

  // Runs `body` with the cursor's caches dropped, the reads of `extension`
  // failing behind the header and every unlock failing; answers the engine
  // error it raised.
  std::int32_t FailingCode(const std::string& extension, const std::function<void()>& body) {
    cursor_->FreeBuffers(false, false, false);
    faults_.Arm(extension);
    const std::int32_t code = CodeOf(body);
    faults_.Heal();
    return code;
  }

  Record Buffer() const { return Record(cursor_->Layout().RecordSize(), 0); }

  std::int32_t CountRecords() {
    Record r = Buffer();
    std::int32_t n = 0;
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(r.data()) == 0) ++n;
    return n;
  }

  cursor_testing::TFailingReleases faults_;
  TScopedFileOperations installed_;
  TDataEngine engine_;
  testing_files::TScratchDir dir_;
  TLocalDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TLocalDataCursor> cursor_;
};

TEST_F(ReadReleaseFailureTest, TheReadErrorReachesTheCallerWhenTheLockReleaseFailsToo) {
  struct TCase {
    const char* what;
    const char* extension;
    std::function<void(ReadReleaseFailureTest&)> body;
  };
  const std::vector<TCase> cases = {
      {"a step of the navigation", ".dat",
       [](ReadReleaseFailureTest& t) {
         Record r = t.Buffer();
         t.cursor_->SetToBegin();
         t.cursor_->GetNextRecord(r.data());
       }},
      {"a search", ".dat",
       [](ReadReleaseFailureTest& t) {
         Record r = t.Buffer();
         const std::int32_t number = 17;
         t.cursor_->Layout().PutField(2, r.data(), &number);
         t.cursor_->Find(false, r.data(), 0, false, 0, r.data());
       }},
      {"the record writer's current record", ".dat",
       [](ReadReleaseFailureTest& t) { t.cursor_->SetCurrentRecordForChange(7); }},
      {"the record writer's locked edit", ".dat",
       [](ReadReleaseFailureTest& t) {
         Record r = t.Buffer();
         t.faults_.Heal();
         t.cursor_->SetToBegin();
         t.cursor_->GetNextRecord(r.data());
         t.cursor_->FreeBuffers(false, false, false);
         t.faults_.Arm(".dat");
         t.cursor_->BeginEdit(r.data(), true);
       }},
      {"opening a BLOB", ".blb",
       [](ReadReleaseFailureTest& t) {
         Record r = t.Buffer();
         t.faults_.Heal();
         t.cursor_->SetToBegin();
         t.cursor_->GetNextRecord(r.data());
         t.cursor_->FreeBuffers(false, false, false);
         t.faults_.Arm(".blb");
         t.cursor_->OpenBlob(kNotes, r.data(), 1);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const int unlocks_before = faults_.FailedUnlocks();
    const int reads_before = faults_.FailedReads();
    const std::int32_t code = FailingCode(c.extension, [&] { c.body(*this); });
    EXPECT_NE(code, 0);
    // The release's own error never stands in for the read's.
    EXPECT_NE(code, VEDRIX_READUNLOCK);
    EXPECT_GT(faults_.FailedReads(), reads_before);
    EXPECT_GT(faults_.FailedUnlocks(), unlocks_before);
    // Healed, the cursor reads every record again.
    cursor_->FreeBuffers(false, false, false);
    EXPECT_EQ(CountRecords(), kPeople);
  }
}

// On the normal way out a failed release is reported, not dropped.
TEST_F(ReadReleaseFailureTest, AFailedReleaseAfterGoodReadsIsReported) {
  Record r = Buffer();
  const std::int32_t code = FailingCode("", [&] {
    cursor_->SetToBegin();
    cursor_->GetNextRecord(r.data());
  });
  EXPECT_EQ(code, VEDRIX_READUNLOCK);
  cursor_->FreeBuffers(false, false, false);
  EXPECT_EQ(CountRecords(), kPeople);
}

}  // namespace
}  // namespace vedrix
