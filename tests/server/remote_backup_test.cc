// Backup, backup information and restore of a database through a remote
// directory: the file lies in the served folder, and a name outside the
// folder is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/file_test_util.h"
#include "engine/cursor/record_layout.h"
#include "engine/cursor/cursor_interface.h"
#include "engine/lib/error_codes.h"
#include "remote_suite.h"

namespace vedrix::test {
namespace {

std::int32_t RecordCount(TDataDirectory& directory) {
  std::unique_ptr<TCursorInterface> cursor = NewDataCursor(directory);
  cursor->SetTableName("Numbers");
  cursor->OpenCursor();
  return cursor->RecordCount();
}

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
    cursor->SetExclusive(false);
    cursor->OpenCursor();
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
  TDataDirectory* directory_ = nullptr;
};

TEST_F(RemoteBackupTest, ABackupMadeThroughTheServerRestoresTheTable) {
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

TEST_F(RemoteBackupTest, AFileThatIsNoBackupAndANameOutsideTheFolderFail) {
  std::string description;
  TDateTime when = 0;
  std::vector<std::string> tables;
  EXPECT_FALSE(directory_->BackupInfo("missing.bkp", description, when, tables));
  try {
    directory_->Backup("../outside.bkp", "", 0, {"Numbers"}, false, false);
    ADD_FAILURE() << "a backup outside the folder was made";
  } catch (const EVEDRIXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), VEDRIX_REMOTENOTAUTH);
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder_.Path()).parent_path() / "outside.bkp"));
}

}  // namespace
}  // namespace vedrix::test
