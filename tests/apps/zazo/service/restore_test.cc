// Restore as a crash, a full disk or another program meets it: a folder is
// replaced whole or not at all, nothing is written through a link, and the
// year stays held exclusively while its archive is written back.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "apps/zazo/data/data_root.h"
#include "apps/zazo/service/backup.h"
#include "apps/zazo/service/zip_archive.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"
#include "service_fixture.h"

namespace zazo::testing {
namespace {

using vedrix::qt::mrYes;

using TFiles = std::map<std::string, std::string>;

// An old and a new state of a folder of several files, the new one as an
// archive.
class RestoreFilesTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    target_ = scratch_ + "/ziel/2024/";
    archive_ = scratch_ + "/Daten.zip";
    std::vector<THandEntry> entries;
    for (int i = 0; i < 12; ++i) {
      const std::string name = "Y0000" + std::to_string(i % 10) + (i < 10 ? ".dat" : ".idx");
      old_[name] = std::string(20000 + i, static_cast<char>('a' + i));
      new_[name] = std::string(30000 + i, static_cast<char>('A' + i));
      entries.push_back({name, new_[name]});
    }
    old_["Bilder/Logo.png"] = "alt";
    new_["Bilder/Logo.png"] = "neu";
    entries.push_back({"Bilder/Logo.png", "neu"});
    // A file the archive does not know stays in both states.
    old_["Notiz.txt"] = new_["Notiz.txt"] = "bleibt";
    MakeZip(archive_, entries);
    WriteOld();
  }
  void WriteOld() {
    std::error_code ec;
    fs::remove_all(target_, ec);
    for (const auto& [name, bytes] : old_) WriteFile(target_ + name, bytes);
  }
  // The target's files, and the names beside it other than the target.
  TFiles Target() const { return Snapshot(target_); }

  std::string target_;
  std::string archive_;
  TFiles old_;
  TFiles new_;
};

TEST_F(RestoreFilesTest, AFolderIsReplacedWholeAndFilesItDoesNotHoldStay) {
  service::ExtractArchive(archive_, target_);
  EXPECT_EQ(Differences(Target(), new_), std::vector<std::string>{});
  // Nothing of the private folder stays beside the target.
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(scratch_ + "/ziel")) beside.push_back(entry.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"2024"});
}

// A disk that fills up half-way (a file size limit in a process of its
// own): the folder stays as it was, not a mix of old and restored files.
TEST_F(RestoreFilesTest, AFullDiskHalfWayLeavesTheOldFolderWhole) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{30005, 30005};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      service::ExtractArchive(archive_, target_);
    } catch (const service::EZipError& error) {
      ::_exit(std::string(error.what()).find("Der Datenträger ist voll.") != std::string::npos ? 0 : 2);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failure was not told";
  EXPECT_EQ(Differences(Target(), old_), std::vector<std::string>{});
}

// Links standing in the folder at any name the extraction might write are
// never written through.
TEST_F(RestoreFilesTest, NoLinkInTheFolderIsWrittenThrough) {
  const std::string outside = scratch_ + "/fremd.txt";
  WriteFile(outside, "fremd");
  for (const char* name : {"Y00001.dat.zztmp", "Y00002.dat.part", "Y00003.dat.tmp"}) {
    fs::create_symlink(outside, target_ + name);
  }
  service::ExtractArchive(archive_, target_);
  EXPECT_EQ(ReadFile(outside), "fremd");
  EXPECT_EQ(ReadFile(target_ + "Y00001.dat"), new_["Y00001.dat"]);
}

// kill -9 at any moment of an extraction (real processes, killed after a
// growing delay): the folder holds the old files or the restored ones,
// never a mix. ZAZO_RESTORE_KILL_ROUNDS sets the number of kills (default
// 30, a short run for CI).
TEST_F(RestoreFilesTest, AKillAtAnyPointLeavesTheOldOrTheRestoredFolderWhole) {
  const char* rounds_text = std::getenv("ZAZO_RESTORE_KILL_ROUNDS");
  const int rounds = rounds_text != nullptr ? std::max(1, std::atoi(rounds_text)) : 30;
  // How long one extraction takes here, to spread the kills over it.
  const auto start = std::chrono::steady_clock::now();
  service::ExtractArchive(archive_, target_);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  int old_seen = 0;
  int new_seen = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    WriteOld();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        service::ExtractArchive(archive_, target_);
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(0);
    }
    std::this_thread::sleep_for(span * (round + 1) / rounds);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const TFiles now = Target();
    const bool is_old = Differences(now, old_).empty();
    const bool is_new = Differences(now, new_).empty();
    EXPECT_TRUE(is_old || is_new) << "mixed: " << Differences(now, old_).size() << " files differ from the old";
    old_seen += is_old ? 1 : 0;
    new_seen += is_new ? 1 : 0;
    // The next restore clears what a killed one left beside the folder.
    service::ExtractArchive(archive_, target_);
    EXPECT_EQ(Differences(Target(), new_), std::vector<std::string>{});
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(scratch_ + "/ziel")) beside.push_back(entry.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{"2024"});
  }
  RecordProperty("old", old_seen);
  RecordProperty("restored", new_seen);
}

// Another program that tries to open the year while its archive is being
// written back is refused: the check's exclusive access is held until the
// extraction ends. The other program asks with the table password, so that
// only a held table can refuse it; it opens the year before the restore and
// again after it, so that a refusal shows the hold and nothing else.
TEST_F(ServiceTest, TheYearStaysHeldExclusivelyWhileItIsWrittenBack) {
  Build({.Employees = 2});
  const std::string year = YearFolder();
  globals_.reset();
  // Told 'o', the other program opens the employee table and a day table
  // and answers 'y' (both opened), 'n' (refused: another program holds the
  // file) or 'x' (any other failure, its text on stderr); told 'e', it ends.
  test::TChildProcess child([year](test::TChildChannel& parent) {
    TProcessSide side(year);
    vedrix::TVEDRIXSession& session = side.globals.Session();
    if (!session.Active()) session.Open();
    session.AddPassword(TablePassword());
    for (char command = parent.Receive(); command == 'o'; command = parent.Receive()) {
      char answer = 'y';
      try {
        for (const char* name : {"mitarbeiter", "Y00001"}) {
          vedrix::TVEDRIXTable table;
          side.OpenTable(table, name);
          table.Close();
        }
      } catch (const vedrix::EVEDRIXEngineError& error) {
        answer = error.ErrorCode() == vedrix::VEDRIX_OSEACCES ? 'n' : 'x';
        if (answer == 'x') std::fprintf(stderr, "%s\n", error.what());
      } catch (const std::exception& error) {
        answer = 'x';
        std::fprintf(stderr, "%s\n", error.what());
      }
      parent.Send(answer);
    }
    return 0;
  });
  globals_ = std::make_unique<vedrix::TVEDRIXGlobals>();
  ASSERT_EQ(StartOnRoot(), TStartResult::Running);
  const auto other_opens = [&child] {
    child.Send('o');
    return child.Receive();
  };
  const std::string base = scratch_ + "/sicherung/";
  fs::create_directories(base);
  prompt_.AnswerMessage();
  service::TBackup backup(Dm());
  ASSERT_TRUE(backup.BackUp(base, {.DB = true, .Lists = false, .Reports = false}));
  EXPECT_EQ(other_opens(), 'y') << "the other program cannot open the year at all";
  prompt_.AnswerConfirm(mrYes);
  prompt_.AnswerMessage();
  char during = 0;
  backup.OnExtract = [&](const std::string& archive) {
    if (archive == "Daten.zip") during = other_opens();
  };
  EXPECT_TRUE(backup.Restore(base + "MorvaneZazo15-03-2024/", {.DB = true, .Lists = false, .Reports = false}));
  EXPECT_EQ(during, 'n') << "the other program opened the year during the restore";
  EXPECT_EQ(other_opens(), 'y') << "the year stays held after the restore";
  child.Send('e');
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_TRUE(Dm().tblMA.Active());
}

}  // namespace
}  // namespace zazo::testing
