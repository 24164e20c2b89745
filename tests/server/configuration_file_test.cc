// The configuration file: what it holds, the backup, refusal of files that
// cannot be read (without replacing them by defaults), the password, the
// older generation, and saves killed part-way.
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "child_process.h"
#include "configuration_test_support.h"
#include "engine/lib/crypto/compression.h"
#include "engine/lib/fixed_codec.h"
#include "engine/server/server/configuration_file.h"
#include "engine/server/server/server_configuration.h"
#include "long_tests.h"

namespace vedrix::test {
namespace {

std::vector<std::uint8_t> FileBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Everything a file holds, with values that differ from the defaults.
void Populate(TConfiguration& config, const std::string& data_folder) {
  TServerSettings server;
  server.DenyNewLogins = true;
  server.MaxConnect = 17;
  server.ConnectTimeout = 61;
  server.DeadInterval = 7;
  server.DeadExpires = 9000;
  server.MaxDead = 3;
  server.TempDirectory = "/var/tmp/vedrix";
  server.AuthAddresses = {"10.*", "192.168.*"};
  server.BlockAddresses = {"10.0.0.66"};
  config.ModifyServer(server);
  config.AddUser("Admin", "QPOrelt", "admin", true, 100);
  config.AddUser("b\xF6rje", "p\x80\nw", "with high bytes", false, 2);
  bool directory_error = false;
  config.AddDatabase("Sales", "sales data", data_folder, directory_error);
  config.AddDatabaseUser("Sales", "*", RightBit(TDatabaseRight::drRead));
  config.AddDatabaseUser("Sales", "b*", kAllDatabaseRights);
  config.AddDatabase("Memo", "", "", directory_error);
  config.AddProcedure("Close", "month end");
  config.AddProcedureUser("Close", "*", RightBit(TProcedureRight::prExecute));
  config.AddEvent("Nightly", TEventSettings{.Description = "backup", .RunType = 2, .StartDate = 46000,
                                            .EndDate = 46365, .StartTime = 0.125, .EndTime = 0.5, .Interval = 300,
                                            .Days = {true, false, true, true, false, false, true}, .DayOfMonth = 36,
                                            .DayOfWeek = 6, .Months = {true, false, false, true}});
  config.ModifyEventInProgress("Nightly", true, 46010.25);
  config.ModifyEventLastRun("Nightly");
  config.ModifyEventInProgress("Nightly", false, 0);
}

class ConfigurationFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<TConfiguration> Open(const std::string& password = "brindlequay") {
    auto config = std::make_unique<TConfiguration>(file_, [this](const std::string& text) { log_.push_back(text); });
    config->ApplyPassword(password);
    return config;
  }

  TScratchFolder folder_;
  std::string file_ = folder_ / "quorve.scf";
  std::vector<std::string> log_;
};

TEST_F(ConfigurationFileTest, MissingFileGivesDefaultsAndIsNotWrittenUntilAChange) {
  auto config = Open();
  config->ReadFromFile();
  EXPECT_TRUE(config->CheckIPAddress("203.0.113.9"));
  EXPECT_TRUE(config->LoginUser("Admin", "QPOrelt"));
  EXPECT_FALSE(config->IsDirty());
  EXPECT_FALSE(std::filesystem::exists(file_));
  EXPECT_TRUE(log_.empty());

  ASSERT_TRUE(config->AddUser("bob", "pw", "", false, 1));
  const auto first = FileBytes(file_);
  ASSERT_GE(first.size(), 8u);
  EXPECT_EQ(DecodeInt64(first.data()), 43100);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "quorve.scb"));
  ASSERT_TRUE(config->DeleteUser("bob"));
  EXPECT_EQ(FileBytes(folder_ / "quorve.scb"), first);
  EXPECT_NE(FileBytes(file_), first);
  EXPECT_FALSE(std::filesystem::exists(file_ + ".tmp"));
}

TEST_F(ConfigurationFileTest, EverythingRoundTripsThroughTheFile) {
  auto config = Open("s3cret");
  config->ReadFromFile();
  Populate(*config, folder_ / "sales");
  EXPECT_FALSE(config->IsDirty());
  auto again = Open("s3cret");
  again->ReadFromFile();
  TConfigurationData expected = config->Snapshot();
  expected.Events.at("Nightly").StartRun = 0;  // the run's start moment is not stored
  EXPECT_EQ(again->Snapshot(), expected);
  const TConfigEvent event = again->Snapshot().Events.at("nightly");
  EXPECT_EQ(event.LastRun, 46010.25);
  EXPECT_FALSE(event.InProgress);
  EXPECT_TRUE(again->LoginUser("B\xD6RJE", "p\x80\nw"));
  std::string path;
  std::string description;
  ASSERT_TRUE(again->GetDatabase("sales", description, path));
  EXPECT_EQ(description, "sales data");
}

TEST_F(ConfigurationFileTest, WrongPasswordIsRefusedAndTheFileIsNeverReplaced) {
  {
    auto config = Open("alpha");
    config->ReadFromFile();
    Populate(*config, "");
  }
  const auto good = FileBytes(file_);
  const auto backup = FileBytes(folder_ / "quorve.scb");
  auto wrong = Open("beta");
  EXPECT_THROW(wrong->ReadFromFile(), EConfigurationFileError);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find("configuration password"), std::string::npos);
  // No defaults: the default administrator cannot log in, no address is allowed.
  EXPECT_FALSE(wrong->LoginUser("Admin", "QPOrelt"));
  EXPECT_FALSE(wrong->CheckIPAddress("10.0.0.1"));
  // A change is kept in memory but never written over the good file.
  EXPECT_TRUE(wrong->AddUser("intruder", "x", "", true, 1));
  EXPECT_TRUE(wrong->IsDirty());
  EXPECT_FALSE(wrong->WriteToFile());
  EXPECT_EQ(FileBytes(file_), good);
  EXPECT_EQ(FileBytes(folder_ / "quorve.scb"), backup);
  EXPECT_NE(log_.back().find(kConfigWriteFailedText), std::string::npos);

  // With the right password the same object reads the file again.
  wrong->ApplyPassword("alpha");
  wrong->ReadFromFile();
  EXPECT_TRUE(wrong->LoginUser("admin", "QPOrelt"));
  EXPECT_FALSE(wrong->LoginUser("intruder", "x"));
}

TEST_F(ConfigurationFileTest, APasswordThatDiffersOnlyInCaseIsAnotherKey) {
  {
    auto config = Open();
    config->ReadFromFile();
    config->ApplyPassword("BRINDLEQUAY");
    ASSERT_TRUE(config->AddUser("bob", "pw", "", false, 1));
  }
  auto lower = Open();
  EXPECT_THROW(lower->ReadFromFile(), EConfigurationFileError);
  auto upper = Open("BRINDLEQUAY");
  upper->ReadFromFile();
  EXPECT_TRUE(upper->LoginUser("bob", "pw"));
}

TEST_F(ConfigurationFileTest, DamagedFilesAreRefusedAndKept) {
  {
    auto config = Open();
    config->ReadFromFile();
    Populate(*config, "");
  }
  const auto good = FileBytes(file_);
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
  };
  const Case cases[] = {
      {"empty", [](auto& f) { f.clear(); }},
      {"version cut", [](auto& f) { f.resize(5); }},
      {"version only", [](auto& f) { f.resize(8); }},
      {"body cut in half", [](auto& f) { f.resize(8 + (f.size() - 8) / 2); }},
      {"body byte flipped", [](auto& f) { f[8 + (f.size() - 8) / 3] ^= 0x10; }},
      {"version before 4.00", [](auto& f) { EncodeInt64(f.data(), 39900); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto damaged = good;
    c.damage(damaged);
    WriteBytes(file_, damaged);
    auto config = Open();
    EXPECT_THROW(config->ReadFromFile(), EConfigurationFileError);
    config->AddUser("x", "y", "", false, 1);
    EXPECT_EQ(FileBytes(file_), damaged);
  }
}

// Bodies whose counts or lengths claim more than is there, or that carry
// bytes after the last section: refused, never read as zeros.
TEST_F(ConfigurationFileTest, ShortOrOverlongBodiesAreRefused) {
  TConfigurationData data;
  data.Server.AuthAddresses = {"*"};
  data.Users.emplace("u", TConfigUser{.Password = "p"});
  const std::vector<std::uint8_t> body = EncodeConfigurationBody(data);
  EXPECT_EQ(DecodeConfigurationBody(body, kConfigurationVersion), data);
  for (std::size_t cut = 0; cut < body.size(); ++cut) {
    EXPECT_THROW(DecodeConfigurationBody(std::span(body).first(cut), kConfigurationVersion), EConfigurationFileError)
        << "cut at " << cut;
  }
  auto longer = body;
  longer.push_back(0);
  EXPECT_THROW(DecodeConfigurationBody(longer, kConfigurationVersion), EConfigurationFileError);
  for (std::int32_t count : {-1, 0x7FFFFFFF, 1000}) {
    auto claims = body;
    EncodeInt32(claims.data(), count);  // the allowed-address count
    EXPECT_THROW(DecodeConfigurationBody(claims, kConfigurationVersion), EConfigurationFileError) << count;
  }
}

// A body of 4.03: no procedure section, no user connection limit, no
// database description; events as today.
TEST_F(ConfigurationFileTest, MiddleGenerationLoadsWithItsDefaults) {
  std::vector<std::uint8_t> body;
  const auto i32 = [&body](std::int32_t v) {
    std::uint8_t b[4];
    EncodeInt32(b, v);
    body.insert(body.end(), b, b + 4);
  };
  const auto str = [&](const std::string& s) {
    i32(static_cast<std::int32_t>(s.size()));
    body.insert(body.end(), s.begin(), s.end());
  };
  const auto word = [&body](std::uint16_t v) {
    body.push_back(static_cast<std::uint8_t>(v));
    body.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  i32(1), str("*");  // allowed
  i32(0);            // blocked
  body.push_back(0);
  word(5), word(300), word(30), word(43200), word(64);
  str("/tmp");
  i32(1), str("Admin"), str("Full"), str("pw"), str("desc"), body.push_back(1);
  i32(1), str("Sales"), str("C:\\data"), i32(1), str("*"), i32(1);
  i32(1), str("Ev"), str("evdesc"), body.push_back(1);
  for (int i = 0; i < 4; ++i) body.insert(body.end(), 8, 0);
  word(15), body.push_back(1), body.push_back(0);
  body.insert(body.end(), 7, 1);
  body.push_back(3), body.push_back(2);
  body.insert(body.end(), 12, 0);
  body.insert(body.end(), 8, 0);

  const TConfigurationData data = DecodeConfigurationBody(body, 40300);
  EXPECT_EQ(data.Users.at("admin").MaxConnections, 100);
  EXPECT_EQ(data.Users.at("admin").Password, "pw");
  EXPECT_EQ(data.Databases.at("sales").Description, "");
  EXPECT_EQ(data.Databases.at("sales").Path, "C:\\data");
  EXPECT_TRUE(data.Procedures.empty());
  EXPECT_EQ(data.Events.at("ev").Interval, 15);
  EXPECT_EQ(data.Events.at("ev").DayOfMonth, 3);
}

TEST_F(ConfigurationFileTest, EventIntervalCarriesSundayAndMondayInItsUpperBytes) {
  TConfigurationData data;
  TConfigEvent event;
  event.Interval = 0x1234;
  event.Days = {true, false, false, false, false, false, true};
  data.Events.emplace("e", event);
  std::vector<std::uint8_t> body = EncodeConfigurationBody(data);
  // From the end: last run 8, months 12, day of week 1, day of month 1,
  // days 7, then the 4 interval bytes.
  const std::size_t interval = body.size() - 8 - 12 - 1 - 1 - 7 - 4;
  EXPECT_EQ(DecodeFixed16(body.data() + interval), 0x1234);
  EXPECT_EQ(body[interval + 2], 1);
  EXPECT_EQ(body[interval + 3], 0);
  body[interval + 2] = 0xAA;
  body[interval + 3] = 0xBB;
  EXPECT_EQ(DecodeConfigurationBody(body, kConfigurationVersion), data);
}

TEST_F(ConfigurationFileTest, BackupName) {
  EXPECT_EQ(ConfigurationBackupName("quorve.scf"), "quorve.scb");
  EXPECT_EQ(ConfigurationBackupName("/srv/Q.SCF"), "/srv/Q.scb");
  EXPECT_EQ(ConfigurationBackupName("/srv/server.cfg"), "/srv/server.cfg.scb");
  EXPECT_EQ(ConfigurationBackupName("/srv.d/server"), "/srv.d/server.scb");
  // Saved under a name of another extension, the backup keeps the full name.
  TConfiguration config(folder_ / "server.cfg");
  config.ReadFromFile();
  config.AddUser("a", "", "", false, 1);
  config.AddUser("b", "", "", false, 1);
  EXPECT_TRUE(std::filesystem::exists(folder_ / "server.cfg.scb"));
}

// Random and mutated bodies and files through the same entry points as the
// fuzz target: each loads or is refused with EConfigurationFileError, and
// the sanitizers see no bad access (VEDRIX_LONG_TESTS=1 runs many more).
TEST_F(ConfigurationFileTest, RandomAndMutatedFilesLoadOrAreRefused) {
  const int rounds = vedrix::test::LongTestsWanted() ? 100000 : 3000;
  auto config = Open();
  config->ReadFromFile();
  Populate(*config, "");
  const TConfigurationData data = config->Snapshot();
  const std::vector<std::uint8_t> body = EncodeConfigurationBody(data);
  TWireCipher cipher;
  std::mt19937 random(99);
  const std::int32_t interesting[] = {0, -1, 1, 2, 8, 255, 0x7FFFFFFF, -0x7FFFFFFF - 1, 65536};
  int loaded = 0;
  int refused = 0;
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::uint8_t> mutated = body;
    switch (random() % 3) {
      case 0:
        for (int i = 0, n = 1 + static_cast<int>(random() % 3); i < n; ++i) {
          mutated[random() % mutated.size()] = static_cast<std::uint8_t>(random());
        }
        break;
      case 1:
        EncodeInt32(mutated.data() + random() % (mutated.size() - 3), interesting[random() % std::size(interesting)]);
        break;
      default:
        mutated.resize(random() % (mutated.size() + 8));
        break;
    }
    // Half the rounds go through the whole file: compressed and enciphered
    // as a writer would, sometimes damaged after that.
    try {
      if (round % 2 == 0) {
        DecodeConfigurationBody(mutated, kConfigurationVersion - (random() % 2) * 3000);
      } else {
        std::vector<std::uint8_t> file(8);
        EncodeInt64(file.data(), kConfigurationVersion);
        std::vector<std::uint8_t> stream = CompressBuffer(mutated.data(), mutated.size(), 9);
        cipher.EncipherBuffer(stream.data(), stream.size());
        file.insert(file.end(), stream.begin(), stream.end());
        if (random() % 4 == 0) file[random() % file.size()] ^= 0x01;
        DecodeConfigurationFile(file, cipher);
      }
      ++loaded;
    } catch (const EConfigurationFileError&) {
      ++refused;
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(loaded, 0);
}

// A save killed at any moment leaves the old file or the new one, never a
// torn one: the child saves one change after another until it is killed;
// the file it leaves reads back as a complete run of its changes.
TEST_F(ConfigurationFileTest, KilledSaveLeavesTheOldFileOrTheNew) {
  const int rounds = vedrix::test::LongTestsWanted() ? 300 : 30;
  std::mt19937 random(7);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove(file_);
    TChildProcess child([this](TChildChannel& channel) {
      TConfiguration config(file_);
      config.ReadFromFile();
      // Descriptions that do not compress make every save a long write.
      std::mt19937 bytes(11);
      for (int i = 0;; ++i) {
        std::string description(8000, ' ');
        for (char& c : description) c = static_cast<char>(bytes());
        config.AddUser("user" + std::to_string(i), "pw", description, false, 1);
        if (i == 0) channel.Send('s');
      }
      return 0;
    });
    ASSERT_EQ(child.Receive(), 's');
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 50000));
    child.Kill();
    child.Wait();
    ASSERT_EQ(child.TermSignal(), SIGKILL);
    TConfiguration config(file_);
    ASSERT_NO_THROW(config.ReadFromFile());
    std::vector<std::string> users;
    config.GetUserList(users);
    // Admin and user0 .. userN, with no gap.
    ASSERT_GE(users.size(), 2u);
    for (std::size_t i = 0; i + 1 < users.size(); ++i) {
      EXPECT_TRUE(config.LoginUser("user" + std::to_string(i), "pw")) << i;
    }
  }
}

}  // namespace
}  // namespace vedrix::test
