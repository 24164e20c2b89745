// "Reparieren" end to end: a table whose index file was damaged is repaired
// through the file dialog's choice and verifies afterwards; cancelling
// changes nothing; a later reorganisation still works on the program
// folder.
#include <gtest/gtest.h>

#include "engine/core/index_file.h"
#include "tabmend_fixture.h"

namespace tabmend::testing {
namespace {

using vedrix::qt::mrNo;
using vedrix::qt::mrYes;
using vedrix::qt::TPromptKind;

class RepairTest : public TabmendTest {
 protected:
  void SetUp() override {
    TabmendTest::SetUp();
    core_ = std::make_unique<TTabmendCore>(prompt_, &view_, dir_.Path());
    core_->Start();
  }
  void TearDown() override {
    core_.reset();
    TabmendTest::TearDown();
  }

  // Overwrites every index page of table `name` in `folder` with garbage.
  static void DamageIndex(const std::string& folder, const std::string& name) {
    const std::string path = folder + "/" + name + ".idx";
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
    ASSERT_GT(size, vedrix::kIndexFileHeaderSize);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    const std::string garbage(static_cast<std::size_t>(size - vedrix::kIndexFileHeaderSize), '\xA5');
    file.seekp(vedrix::kIndexFileHeaderSize);
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }

  std::unique_ptr<TTabmendCore> core_;
  TScratchDir other_;  // a folder other than the program folder
};

TEST_F(RepairTest, RepairsADamagedIndexInAnyFolderAndLogsWhatItDid) {
  MakeCustomers(other_.Path());
  const std::vector<std::string> rows = Customers(other_.Path());
  DamageIndex(other_.Path(), "Kunden");
  ASSERT_FALSE(Verifies(other_.Path(), "Kunden"));

  prompt_.AnswerConfirm(mrYes);
  prompt_.AnswerOpenFiles({QString::fromStdString(other_.File("kunden.DAT"))});
  EXPECT_TRUE(core_->Repair());

  ASSERT_EQ(prompt_.Asked().size(), 2u);
  EXPECT_EQ(prompt_.Asked()[0].Text, texts::RepairWarning());
  const vedrix::qt::TFileRequest& request = prompt_.Asked()[1].File;
  EXPECT_EQ(prompt_.Asked()[1].Kind, TPromptKind::pkOpenFiles);
  EXPECT_EQ(request.Title, QString::fromUtf8("Tabelle zur Reparatur auswählen"));
  EXPECT_EQ(request.Filter, QStringLiteral("Datenbanktabelle (*.DAT)|*.DAT"));
  EXPECT_EQ(request.InitialFolder, QString::fromStdString(dir_.Path() + "/"));
  EXPECT_EQ(request.DefaultExtension, QStringLiteral("DAT"));
  EXPECT_TRUE(request.AllowMultiple);

  // The frame, the engine's lines each followed by "...", and the end line
  // with the name in upper case.
  const QStringList& log = core_->Log();
  ASSERT_GE(log.size(), 6);
  EXPECT_EQ(log.mid(0, 2), (QStringList{QStringLiteral("Beginne Reparatur..."), QString()}));
  EXPECT_EQ(log.mid(log.size() - 2),
            (QStringList{QStringLiteral("Tabelle: KUNDEN.DAT Reparatur abgeschlossen"), QString()}));
  const QStringList engine_lines = log.mid(2, log.size() - 4);
  for (const QString& line : engine_lines) EXPECT_TRUE(line.endsWith(QStringLiteral("..."))) << line.toStdString();
  EXPECT_TRUE(engine_lines.contains(QStringLiteral("Invalid indexes fixed...")));
  EXPECT_EQ(view_.Log, log);
  EXPECT_EQ(view_.BusyChanges, (std::vector<bool>{true, false}));
  EXPECT_NE(std::find(view_.Progress.begin(), view_.Progress.end(), 100), view_.Progress.end());

  EXPECT_TRUE(Verifies(other_.Path(), "Kunden"));
  EXPECT_EQ(Customers(other_.Path()), rows);

  // The table component pointed at the other folder for the repair; a
  // reorganisation afterwards works on the program folder again.
  MakePlain(dir_.Path(), "Artikel", 4);
  prompt_.AnswerConfirm(mrYes);
  prompt_.AnswerConfirm(mrNo);
  EXPECT_TRUE(core_->Reorganize());
  EXPECT_TRUE(FileExists(dir_.File("Artikel.dbk")));
  EXPECT_FALSE(FileExists(other_.File("Kunden.dbk")));
  EXPECT_EQ(prompt_.Asked().size(), 4u);
}

TEST_F(RepairTest, DecliningOrCancellingLeavesTheLogAsItWas) {
  MakeCustomers(other_.Path());
  // One repair fills the log first.
  prompt_.AnswerConfirm(mrYes);
  prompt_.AnswerOpenFiles({QString::fromStdString(other_.File("Kunden.dat"))});
  core_->Repair();
  const QStringList log = core_->Log();
  ASSERT_FALSE(log.isEmpty());

  prompt_.AnswerConfirm(mrNo);
  EXPECT_TRUE(core_->Repair());
  prompt_.AnswerConfirm(mrYes);
  prompt_.AnswerOpenFiles({});
  EXPECT_TRUE(core_->Repair());
  EXPECT_EQ(core_->Log(), log);
  EXPECT_EQ(view_.Log, log);
  EXPECT_EQ(prompt_.Asked().size(), 5u);
}

TEST_F(RepairTest, AFailedRepairReachesTheErrorDisplayAfterTheWindowIsEnabledAgain) {
  prompt_.AnswerConfirm(mrYes);
  prompt_.AnswerOpenFiles({QString::fromStdString(other_.File("Fehlt.dat"))});
  prompt_.AnswerMessage();
  EXPECT_TRUE(core_->Repair());
  ASSERT_EQ(prompt_.Asked().size(), 3u);
  EXPECT_EQ(prompt_.Asked()[2].MessageKind, vedrix::qt::TMessageKind::mkError);
  EXPECT_FALSE(prompt_.Asked()[2].Text.isEmpty());
  EXPECT_EQ(view_.BusyChanges, (std::vector<bool>{true, false}));
  ASSERT_EQ(core_->Log().size(), 3);
  EXPECT_TRUE(core_->Log()[2].startsWith(QStringLiteral("Tabelle: FEHLT.DAT Reparatur fehlgeschlagen: ")))
      << core_->Log()[2].toStdString();
}

// A table whose files this process may not write: the repair fails with the
// engine's reason in the log and the dialog, and no line says it was done.
TEST_F(RepairTest, ARepairThatCannotWriteIsLoggedAsFailed) {
  MakeCustomers(other_.Path());
  DamageIndex(other_.Path(), "Kunden");
  const std::string data = other_.File("Kunden.dat");
  std::filesystem::permissions(data, std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                         std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  prompt_.AnswerConfirm(mrYes);
  prompt_.AnswerOpenFiles({QString::fromStdString(data)});
  prompt_.AnswerMessage();
  EXPECT_TRUE(core_->Repair());
  ASSERT_EQ(prompt_.Asked().size(), 3u);
  EXPECT_NE(prompt_.Asked()[2].Text.indexOf(QStringLiteral("Access denied")), -1) << prompt_.Asked()[2].Text.toStdString();
  EXPECT_FALSE(core_->Log().join(QStringLiteral("\n")).contains(QStringLiteral("Reparatur abgeschlossen")));
  EXPECT_FALSE(core_->Log().join(QStringLiteral("\n")).contains(QStringLiteral("error fixed")));
  EXPECT_TRUE(core_->Log().back().startsWith(QStringLiteral("Tabelle: KUNDEN.DAT Reparatur fehlgeschlagen: ")))
      << core_->Log().back().toStdString();
  std::filesystem::permissions(data, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  EXPECT_FALSE(Verifies(other_.Path(), "Kunden"));
}

}  // namespace
}  // namespace tabmend::testing
