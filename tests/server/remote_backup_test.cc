// Backup, backup information and restore of a database through a remote
// directory: the file lies in the served folder, named relative to it or by
// an absolute name inside it, and a name that leads outside the folder is
// refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/file_test_util.h"
#include "engine/cursor/record_layout.h"
#include "engine/cursor/cursor_interface.h"
#include "engine/lib/error_codes.h"
#include "remote_suite.h"

namespace vedrix::test {
namespace {

// Each test starts from a table of five records made through a remote client, drives the backup
// calls through that client's directory and checks the outcome both over the connection and
// directly on disk. The count helper opens a cursor of its own for each call and releases it on
// return, so no cursor of the helper stays open across a restore. Failure takes two forms here: a
// missing file makes a call return false, while a refused name raises an engine error with a code.
std::int32_t RecordCount(TDataDirectory& directory) {
  std::unique_ptr<TCursorInterface> cursor = NewDataCursor(directory);
  cursor->SetTableName("Numbers");
  cursor->OpenCursor();
  return cursor->RecordCount();
}

// Holds the served folder, the engine, the loopback server and one client. Members are destroyed
// in reverse order, so the database goes before the engine it was built on, and the folder goes
// last.
class RemoteBackupTest : public testing::Test {
 protected:
  RemoteBackupTest() {
    engine_.ChangeSettings([&](TEngineSettings& s) { s.LockFileName = "vedrix.lck"; });
    engine_.Initialize("vedrix.lck");
    database_ = std::make_unique<TLoopbackDatabase>(engine_, folder_.Path());
    directory_ = &database_->NewClient();
    std::unique_ptr<TCursorInterface> cursor = NewDataCursor(*directory_);
    cursor->SetTableName("Numbers");
    cursor->SetExclusive(true);
    std::vector<TFieldDefinition> fields(1);
    fields[0].FieldNum = 1;
    fields[0].FieldName = "N";
    fields[0].DataType = dtINTEGER;
    TIndexSlots indexes;
    indexes[0].KeyUnique = true;
    indexes[0].KeyFields[0] = 1;
    cursor->CreateTable(TTableParams{}, fields, 0, indexes);
    // Exclusive access was needed for the create only; the same cursor is then opened shared for
    // the appends and goes away when the constructor ends.
    cursor->SetExclusive(false);
    cursor->OpenCursor();
    // The keys 1 to 5 give the count of 5 that the restore tests expect.
    for (std::int32_t n = 1; n <= 5; ++n) {
      std::vector<std::uint8_t> record(cursor->Layout().RecordSize());
      cursor->InitRecord(record.data());
      cursor->Layout().PutField(1, record.data(), &n);
      cursor->AppendRecord(record.data());
    }
  }

  testing_files::TScratchDir folder_;
  TDataEngine engine_;
  std::unique_ptr<TLoopbackDatabase> database_;
  // Points at the client that NewClient handed out by reference; the fixture does not delete it.
  TDataDirectory* directory_ = nullptr;
};

TEST_F(RemoteBackupTest, ABackupMadeThroughTheServerRestoresTheTable) {
  // The last two arguments ask for progress and log, yet no hook is set in this test, so the call
  // must also succeed with nobody listening.
  EXPECT_TRUE(directory_->Backup("numbers.bkp", "Monatsende", 6, {"Numbers"}, true, true));
  EXPECT_TRUE(std::filesystem::exists(folder_.File("numbers.bkp")));

  std::string description;
  TDateTime when = 0;
  std::vector<std::string> tables;
  EXPECT_TRUE(directory_->BackupInfo("numbers.bkp", description, when, tables));
  EXPECT_EQ(description, "Monatsende");
  EXPECT_GT(when, 0.0);
  EXPECT_EQ(tables, std::vector<std::string>{"Numbers"});

  {
    // Emptying needs the table exclusively, and the block ends that hold before the count and the
    // restore open it again. The count of 0 that follows proves that the later 5 come from the
    // backup file.
    std::unique_ptr<TCursorInterface> cursor = NewDataCursor(*directory_);
    cursor->SetTableName("Numbers");
    cursor->SetExclusive(true);
    cursor->OpenCursor();
    cursor->EmptyTable();
  }
  EXPECT_EQ(RecordCount(*directory_), 0);
  EXPECT_TRUE(directory_->Restore("numbers.bkp", {"Numbers"}, true, false));
  EXPECT_EQ(RecordCount(*directory_), 5);
}

// The directory's hooks hear the server's steps and log lines exactly when
// the call asks for them, as a local directory's would.
TEST_F(RemoteBackupTest, BackupAndRestoreReportTheirStepsAndLogOnlyWhenAsked) {
  struct TReports {
    std::vector<std::string> Steps;
    std::vector<std::uint16_t> Percents;
    std::vector<std::string> Lines;
  } reports;
  // The lambda captures nothing and finds the reports through the data pointer, so the struct must
  // outlive the registration.
  directory_->SetSteppedProgressCallback(&reports, [](void* data, const std::string& step, std::uint16_t percent) {
    static_cast<TReports*>(data)->Steps.push_back(step);
    static_cast<TReports*>(data)->Percents.push_back(percent);
  });
  directory_->SetLogCallback(&reports, [](void* data, const std::string& text) {
    static_cast<TReports*>(data)->Lines.push_back(text);
  });
  struct TCase {
    bool Restore;
    bool Progress;
    bool Log;
  };
  // The backups run first because the restores read the numbers.bkp they leave behind. Each backup
  // writes to the same name, so an existing file must not stop the next one.
  for (const TCase c : {TCase{false, true, true}, TCase{false, false, true}, TCase{false, true, false},
                        TCase{false, false, false}, TCase{true, true, true}, TCase{true, false, false}}) {
    SCOPED_TRACE(testing::Message() << "restore " << c.Restore << " progress " << c.Progress << " log " << c.Log);
    // Clears the contents in place; the address given to the hooks stays valid for the next case.
    reports = {};
    const bool result = c.Restore ? directory_->Restore("numbers.bkp", {"Numbers"}, c.Progress, c.Log)
                                  : directory_->Backup("numbers.bkp", "", 0, {"Numbers"}, c.Progress, c.Log);
    EXPECT_TRUE(result);
    if (c.Progress) {
      // Stops the test before front() and back() are called on an empty vector.
      ASSERT_FALSE(reports.Steps.empty());
      EXPECT_EQ(reports.Steps.front(), "Numbers (data)");
      EXPECT_EQ(reports.Steps.back(), "Numbers (indexes)");
      EXPECT_EQ(reports.Percents.back(), 100);
    } else {
      EXPECT_TRUE(reports.Steps.empty());
    }
    if (c.Log) {
      ASSERT_FALSE(reports.Lines.empty());
      const std::string first = c.Restore ? "Restore of database " : "Backup of database ";
      // Only the start of the first line is compared, 20 characters for a restore and 19 for a
      // backup, while the table's completion line may stand anywhere in the log.
      EXPECT_EQ(reports.Lines.front().substr(0, first.size()), first);
      EXPECT_NE(std::find(reports.Lines.begin(), reports.Lines.end(),
                          (c.Restore ? "Restore of table " : "Backup of table ") + std::string("Numbers completed")),
                reports.Lines.end());
    } else {
      EXPECT_TRUE(reports.Lines.empty());
    }
  }
  // Both hooks hold the address of a local variable, so they are removed before it goes out of
  // scope.
  directory_->SetSteppedProgressCallback(nullptr, nullptr);
  directory_->SetLogCallback(nullptr, nullptr);
}

// A hook that raises ends the call with its exception once the server's
// answer has been read, so the connection stays usable.
TEST_F(RemoteBackupTest, AHookThatRaisesEndsTheCallAndTheConnectionStaysInStep) {
  int lines = 0;
  directory_->SetLogCallback(&lines, [](void* data, const std::string&) {
    ++*static_cast<int*>(data);
    throw std::runtime_error("log hook refused");
  });
  try {
    directory_->Backup("numbers.bkp", "", 0, {"Numbers"}, false, true);
    ADD_FAILURE() << "the hook's exception was lost";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "log hook refused");
  }
  // A backup of one table logs at least a database line and a table line, as the test above shows,
  // so a count of 1 means the hook is not called again once it has thrown.
  EXPECT_EQ(lines, 1);
  // Without this the throwing hook would still be registered for the calls that follow.
  directory_->SetLogCallback(nullptr, nullptr);
  std::string description;
  TDateTime when = 0;
  std::vector<std::string> tables;
  // Besides using the connection again, this shows that the backup file was written and is
  // readable although the hook threw.
  EXPECT_TRUE(directory_->BackupInfo("numbers.bkp", description, when, tables));
  EXPECT_EQ(tables, std::vector<std::string>{"Numbers"});
}

TEST_F(RemoteBackupTest, AFileThatIsNoBackupAndANameOutsideTheFolderFail) {
  std::string description;
  TDateTime when = 0;
  std::vector<std::string> tables;
  // A missing file inside the folder is an ordinary false, not an exception.
  EXPECT_FALSE(directory_->BackupInfo("missing.bkp", description, when, tables));
  try {
    directory_->Backup("../outside.bkp", "", 0, {"Numbers"}, false, false);
    ADD_FAILURE() << "a backup outside the folder was made";
  } catch (const EVEDRIXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), VEDRIX_REMOTENOTAUTH);
  }
  // From the served folder the refused name leads to its parent, so that is where a stray file
  // would appear.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder_.Path()).parent_path() / "outside.bkp"));
}

// An absolute name is taken when its canonical path lies in the served
// folder (also through "." and ".." parts, or a link to the folder from
// elsewhere); one that leaves the folder by "..", through a link inside the
// folder, or lies outside it is refused with 11288 and nothing is written
// outside.
TEST_F(RemoteBackupTest, AbsoluteNamesInsideTheFolderAreTakenAndEveryWayOutIsRefused) {
  namespace fs = std::filesystem;
  testing_files::TScratchDir outside;
  fs::create_directory(folder_.File("sub"));
  fs::create_symlink(outside.Path(), folder_.File("away"));
  // The link dangles at first; its target is only copied into place before the refused names are
  // tried.
  fs::create_symlink(outside.File("secret.bkp"), folder_.File("linked.bkp"));
  fs::create_symlink(folder_.Path(), outside.File("alias"));
  // Leads from the served folder to the other scratch folder when both have the same parent: for
  // folders a and b side by side it is "../b/".
  const std::string up = "../" + fs::path(outside.Path()).filename().string() + "/";

  struct TInside {
    std::string Name;
    std::string File;  // where the backup must be written
  };
  // The dotted name reduces to sub/dotted.bkp, and the aliased one starts outside but its link
  // leads back into the folder.
  for (const TInside& c : {TInside{folder_.File("absolute.bkp"), folder_.File("absolute.bkp")},
                           TInside{folder_.File("sub/../sub/./dotted.bkp"), folder_.File("sub/dotted.bkp")},
                           TInside{outside.File("alias/aliased.bkp"), folder_.File("aliased.bkp")}}) {
    SCOPED_TRACE(c.Name);
    EXPECT_TRUE(directory_->Backup(c.Name, "absolut", 0, {"Numbers"}, false, false));
    EXPECT_TRUE(fs::exists(c.File));
    std::string description;
    TDateTime when = 0;
    std::vector<std::string> tables;
    EXPECT_TRUE(directory_->BackupInfo(c.Name, description, when, tables));
    EXPECT_EQ(description, "absolut");
    EXPECT_EQ(tables, std::vector<std::string>{"Numbers"});
    EXPECT_TRUE(directory_->Restore(c.Name, {"Numbers"}, false, false));
    // The table still held its five records before the restore, so 5 also shows that restoring
    // does not add to them.
    EXPECT_EQ(RecordCount(*directory_), 5);
  }

  // Most escapes appear both as a relative and as an absolute name. The served folder itself is
  // refused too: a name has to lie below it.
  const std::vector<std::string> refused = {
      "../outside.bkp",
      up + "escape.bkp",
      folder_.File("../outside.bkp"),
      folder_.File("sub/../../outside.bkp"),
      "away/escape.bkp",
      folder_.File("away/escape.bkp"),
      "linked.bkp",
      folder_.File("linked.bkp"),
      outside.File("escape.bkp"),
      folder_.Path(),
      "/",
  };
  // Wrapping the three operations as functions of a name lets the loop try every pairing, 3
  // operations by 11 names.
  const auto calls = std::vector<std::pair<const char*, std::function<void(const std::string&)>>>{
      {"backup", [&](const std::string& name) { directory_->Backup(name, "", 0, {"Numbers"}, false, false); }},
      {"info",
       [&](const std::string& name) {
         std::string description;
         TDateTime when = 0;
         std::vector<std::string> tables;
         directory_->BackupInfo(name, description, when, tables);
       }},
      {"restore", [&](const std::string& name) { directory_->Restore(name, {"Numbers"}, false, false); }},
  };
  // The backup a refused restore or information request would read.
  ASSERT_TRUE(directory_->Backup("absolute.bkp", "", 0, {"Numbers"}, false, false));
  // Now linked.bkp leads to a real backup, so following the link would give the information and
  // restore calls something to read.
  fs::copy_file(folder_.File("absolute.bkp"), outside.File("secret.bkp"));
  for (const auto& call : calls) {
    for (const std::string& name : refused) {
      SCOPED_TRACE(std::string(call.first) + " " + name);
      try {
        // The result is ignored on purpose: returning false is not enough, only the exception with
        // the right code passes.
        call.second(name);
        ADD_FAILURE() << "the name was taken";
      } catch (const EVEDRIXEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), VEDRIX_REMOTENOTAUTH);
      }
    }
  }
  std::vector<std::string> outside_files;
  for (const auto& entry : fs::directory_iterator(outside.Path())) {
    outside_files.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order, so the names are sorted before the comparison.
  std::sort(outside_files.begin(), outside_files.end());
  // Both entries were put there by the test itself; an escape.bkp in the list would mean that a
  // refused backup had still been written.
  EXPECT_EQ(outside_files, (std::vector<std::string>{"alias", "secret.bkp"}));
  EXPECT_FALSE(fs::exists(fs::path(folder_.Path()).parent_path() / "outside.bkp"));
}

}  // namespace
}  // namespace vedrix::test
