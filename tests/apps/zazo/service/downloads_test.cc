// Downloads through libcurl against a server of the test on 127.0.0.1, the
// remote-maintenance command on them, and the version record and labels.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "apps/zazo/service/launcher.h"
#include "apps/zazo/service/remote_maintenance.h"
#include "apps/zazo/service/version.h"
#include "apps/zazo/data/process_side_fixture.h"
#include "loopback_http.h"
#include "service_fixture.h"

namespace zazo::testing {
namespace {

using namespace std::chrono_literals;
using service::TCurlHttp;

// The names in `folder`, sorted.
std::vector<std::string> Entries(const std::string& folder) {
  // A directory iterator gives its entries in no fixed order; sorting makes the list comparable.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(HttpTest, DownloadsSaveWholeAnswersAndNothingElse) {
  // Larger than the 16 KB that libcurl hands over at once by default, so a download that kept only
  // one block would be noticed.
  const std::string body(200000, 'w');
  // The third value of "/still" makes the server take the request and never answer; "/fehler"
  // answers with status 500. A path not listed here, such as "/fehlt", serves as the one not
  // found.
  TLoopbackHttp server({{"/wartung/wartung.exe", {body}}, {"/still", {"", 200, true}}, {"/fehler", {"", 500}}});
  TScratchDir dir;
  TCurlHttp http;
  EXPECT_TRUE(http.DownloadToFile(server.Url("/wartung/wartung.exe"), dir.File("a.exe"), 5s));
  EXPECT_EQ(ReadFile(dir.File("a.exe")), body);

  // Failures leave nothing behind, also no partial file.
  const struct {
    // The last three addresses must be refused for their form. That is the wrapper's task: libcurl
    // itself commonly handles ftp and file as well, and guesses a scheme where none is given.
    const char* Name;
    std::string Address;
  } failures[] = {{"not found", server.Url("/fehlt")},
                  {"server error", server.Url("/fehler")},
                  {"silent server", server.Url("/still")},
                  {"nobody listening", "http://127.0.0.1:1/x"},
                  {"ftp", "ftp://127.0.0.1/x"},
                  {"file", "file:///etc/passwd"},
                  {"no scheme", "127.0.0.1/x"}};
  for (const auto& f : failures) {
    SCOPED_TRACE(f.Name);
    // The steady clock is not moved when the system time is set, so the measured span stays true.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(http.DownloadToFile(f.Address, dir.File("b.exe"), 700ms));
    // Ends by its timeout (a silent server would otherwise hold it for
    // ever); the bound leaves a busy machine plenty of room.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    // The whole folder is compared instead of asking for b.exe alone, so a partial file under some
    // other name would show too. The earlier a.exe must survive.
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"a.exe"});
  }
  // Get hands the answer back in memory. It shares the rule of the file download that a silent
  // server ends in a failure after the given time.
  const service::THttpResult page = http.Get(server.Url("/wartung/wartung.exe"), 2s);
  EXPECT_TRUE(page.Ok);
  EXPECT_EQ(page.Body.size(), body.size());
  EXPECT_FALSE(http.Get(server.Url("/still"), 300ms).Ok);
}

// The progress is told while a download runs, also while the server keeps
// silent; answering false ends the download at once and leaves no file.
TEST(HttpTest, TheProgressIsToldAndCanEndTheDownload) {
  const std::string body(300000, 'p');
  TLoopbackHttp server({{"/gross", {body}}, {"/still", {"", 200, true}}});
  TScratchDir dir;
  TCurlHttp http;
  int calls = 0;
  std::int64_t received = -1;
  // The total may be -1, which stands for a size not known yet; otherwise it has to be the full
  // length. Returning true lets the download go on.
  const auto count = [&](std::int64_t got, std::int64_t total) {
    ++calls;
    received = got;
    EXPECT_TRUE(total == -1 || total == static_cast<std::int64_t>(body.size())) << total;
    return true;
  };
  EXPECT_TRUE(http.DownloadToFile(server.Url("/gross"), dir.File("a.exe"), 5s, count));
  EXPECT_EQ(ReadFile(dir.File("a.exe")), body);
  // How often progress is told depends on timing, so one call is enough. The last one may come
  // before the final bytes, hence "at most" the body's size and not equal to it.
  EXPECT_GE(calls, 1);
  EXPECT_LE(received, static_cast<std::int64_t>(body.size()));

  int silent_calls = 0;
  const auto start = std::chrono::steady_clock::now();
  // Calls 1 to 4 answer true and the fifth answers false. With a timeout of 60 s the callback is
  // what has to end this download.
  EXPECT_FALSE(http.DownloadToFile(server.Url("/still"), dir.File("b.exe"), 60s, [&](std::int64_t got, std::int64_t) {
    EXPECT_EQ(got, 0);
    return ++silent_calls < 5;
  }));
  // Exactly 5 also means that no further call follows once false was answered.
  EXPECT_EQ(silent_calls, 5);
  // Well before the download's own 60 s timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"a.exe"});
}

// Runs the command without a started program: a bare TApp with its folders, a launcher that only
// takes notes, and real downloads through libcurl. Tests lay their prompt answers ready and then
// call Run.
class RemoteMaintenanceTest : public ServiceTest {
 protected:
  // The base's SetUp has to be called by hand, as this one replaces it. The environment variable
  // is removed because it outranks the other sources of the address, and a value set outside would
  // change what is offered.
  void SetUp() override {
    ServiceTest::SetUp();
    app_.DirSysFile = root_;
    app_.DirHome = home_;
    fs::create_directories(root_);
    ::unsetenv("ZAZO_FERNWARTUNG_URL");
  }
  bool Run() {
    service::TRemoteMaintenance command(app_, prompt_, launcher_, http_);
    // Keeps the test with the silent server short. A new command is made for each Run, so nothing
    // but the files and the members below carries over between runs.
    command.Timeout = 700ms;
    return command.Run();
  }
  TApp app_;
  // Notes in Opened each folder it is asked to show; Answer is what it reports back, so false
  // plays a desktop that refuses.
  service::TRecordingLauncher launcher_;
  TCurlHttp http_;
};

// The program found has another name than the downloaded wartung.exe and its ending in capitals.
// It still counts as present, so no address is asked for and nothing is loaded.
TEST_F(RemoteMaintenanceTest, AnExistingProgramIsShownInItsFolder) {
  WriteFile(root_ + "FW/remotehost.EXE", "MZ");
  EXPECT_TRUE(Run());
  EXPECT_EQ(launcher_.Opened, std::vector<std::string>{root_ + "FW/"});
  EXPECT_TRUE(prompt_.Asked().empty());
}

TEST_F(RemoteMaintenanceTest, AFolderTheDesktopRefusesIsNamedInTheError) {
  WriteFile(root_ + "FW/remotehost.EXE", "MZ");
  // The program is there, so the refusal comes from the launcher alone, and its message is the
  // only prompt.
  launcher_.Answer = false;
  prompt_.AnswerMessage();
  EXPECT_FALSE(Run());
  ASSERT_EQ(Texts().size(), 1u);
  EXPECT_EQ(Texts()[0], "Der Ordner \"" + root_ + "FW/\" konnte nicht geöffnet werden. " +
                            std::string(service::SNoDesktop));
}

TEST_F(RemoteMaintenanceTest, TheDownloadIsStoredAndItsFolderShownNeverRun) {
  TLoopbackHttp server({{"/wartung/wartung.exe", {"MZ ein Programm"}}});
  // Run asks twice in this order: the address as an input, then the message about the outcome.
  // These are entries 0 and 1 below.
  prompt_.AnswerInput(QString::fromStdString(server.Url("/wartung/wartung.exe")));
  prompt_.AnswerMessage();
  EXPECT_TRUE(Run());
  EXPECT_EQ(prompt_.Asked()[0].Title, "Fernwartung");
  EXPECT_EQ(prompt_.Asked()[0].Text, "Adresse");
  EXPECT_EQ(Texts()[1], "Download erfolgreich!");
  EXPECT_EQ(ReadFile(root_ + "FW/wartung.exe"), "MZ ein Programm");
  // The folder is shown; the program is not started and not made runnable.
  EXPECT_EQ(launcher_.Opened, std::vector<std::string>{root_ + "FW/"});
  // Masking with owner_exec leaves that one bit; none means it is not set.
  EXPECT_EQ(fs::status(root_ + "FW/wartung.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(RemoteMaintenanceTest, RefusedAndFailedAddresses) {
  TLoopbackHttp server({{"/still", {"", 200, true}}});
  // The first two addresses are turned away by their scheme before a download is tried. The third
  // has a valid form and fails in the download, so its message names the address instead.
  const struct {
    const char* Address;
    std::string Message;
  } cases[] = {
      {"file:///etc/passwd", "Die Adresse muss mit http:// oder https:// beginnen. Es wurde nichts heruntergeladen."},
      {"ftp://127.0.0.1/wartung.exe",
       "Die Adresse muss mit http:// oder https:// beginnen. Es wurde nichts heruntergeladen."},
      {"http://127.0.0.1:1/wartung.exe", "Fehler beim Download von http://127.0.0.1:1/wartung.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Address);
    prompt_.AnswerInput(c.Address);
    prompt_.AnswerMessage();
    EXPECT_FALSE(Run());
    EXPECT_EQ(Texts().back(), c.Message);
  }
  // Kept out of the table, which holds literals, because server.Url builds this address while the
  // test runs.
  const std::string silent = server.Url("/still");
  prompt_.AnswerInput(QString::fromStdString(silent));
  prompt_.AnswerMessage();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Run());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);  // its 700 ms timeout, with room for a busy machine
  EXPECT_EQ(Texts().back(), "Fehler beim Download von " + silent);
  // A cancelled input ends the command with false and without a message, so no answer is laid
  // ready for one.
  prompt_.CancelInput();
  EXPECT_FALSE(Run());
  // Holds for all five runs above: no failure may open the folder or leave the program's file.
  EXPECT_TRUE(launcher_.Opened.empty());
  EXPECT_FALSE(fs::exists(root_ + "FW/wartung.exe"));
}

TEST_F(RemoteMaintenanceTest, TheOfferedAddress) {
  // Three sources in rising rank: the built-in address, the entry in the ini file, the environment
  // variable. Each step adds the next one while the lower ones stay in place.
  EXPECT_EQ(service::MaintenanceAddress(home_), "https://www.morvane.de/wartung/wartung.exe");
  WriteIni("[Fernwartung]\r\nAdresse=http://wartung.example/w.exe\r\n");
  EXPECT_EQ(service::MaintenanceAddress(home_), "http://wartung.example/w.exe");
  ::setenv("ZAZO_FERNWARTUNG_URL", "http://127.0.0.1:9/w.exe", 1);
  // The variable wins although the ini still has its entry. It belongs to the whole process, so it
  // is removed right after the check.
  EXPECT_EQ(service::MaintenanceAddress(home_), "http://127.0.0.1:9/w.exe");
  ::unsetenv("ZAZO_FERNWARTUNG_URL");
  prompt_.CancelInput();
  Run();
  // The input is the only prompt; cancelling it brings no message.
  EXPECT_EQ(prompt_.Asked().size(), 1u);
}

// On Linux this link leads to the file of the running program, here the test itself, which carries
// the version record linked into it.
std::string SelfPath() { return fs::read_symlink("/proc/self/exe").string(); }

TEST(VersionTest, TheRecordIsReadFromTheProgramFile) {
  // The left side reads the record out of the file, the right side formats the numbers compiled
  // in; both ways must agree.
  EXPECT_EQ(service::GetVersionString(SelfPath()), service::FormatVersion(service::ProgramVersion()));
  EXPECT_EQ(service::GetVersionString(SelfPath()), "3.1.0.1");

  // A copy with other numbers and flags in its record, one whose record is
  // damaged, a program without one and a file that is no program.
  TScratchDir dir;
  std::string bytes = ReadFile(SelfPath());
  // The record: the magic, 3.1.0.1, no flags.
  const std::string record_bytes("ZAZOVER1\x03\0\x01\0\0\0\x01\0\0\0\0\0", 20);
  // The compiler may keep a second copy of the record's bytes elsewhere in
  // the file: every copy is changed.
  std::vector<std::size_t> copies;
  // The searched bytes contain zeros, which is why they are built with an explicit length of 20: 8
  // for the magic and 12 for the record. Each search goes on one byte after the last hit.
  for (std::size_t at = bytes.find(record_bytes); at != std::string::npos; at = bytes.find(record_bytes, at + 1)) {
    copies.push_back(at);
  }
  ASSERT_FALSE(copies.empty());
  std::string patched = bytes, damaged = bytes;
  const unsigned char record[12] = {3, 0, 12, 0, 0, 0, 0, 0, 0x2B, 0, 0, 0};
  for (std::size_t at : copies) {
    // at + 8 skips the magic. The 12 bytes replace 12 others, so the file keeps its length and the
    // positions found earlier stay valid.
    patched.replace(at + 8, 12, reinterpret_cast<const char*>(record), 12);
    // One wrong letter in the magic is enough for the record not to be recognised any more.
    damaged[at] = 'X';
  }
  WriteFile(dir.File("patched"), patched);
  EXPECT_EQ(service::GetVersionString(dir.File("patched")), "3.12.0.0 debug beta private special");
  WriteFile(dir.File("damaged"), damaged);
  EXPECT_EQ(service::GetVersionString(dir.File("damaged")), "Keine VersionsInfo");
  // A real program without a record, a text file and a missing file all give the same answer, so
  // callers get a text to show in each case.
  EXPECT_EQ(service::GetVersionString("/bin/true"), "Keine VersionsInfo");
  WriteFile(dir.File("text"), "kein Programm");
  EXPECT_EQ(service::GetVersionString(dir.File("text")), "Keine VersionsInfo");
  EXPECT_EQ(service::GetVersionString(dir.File("fehlt")), "Keine VersionsInfo");
}

TEST(VersionTest, TheLabelsAndTheMarker) {
  // The version label takes the first three characters of its text, whatever they are, which is
  // why "Keine VersionsInfo" gives "Kei". The label for the build shows its text in full.
  EXPECT_EQ(service::VersionLabel("3.1.0.7"), "Version: 3.1");
  EXPECT_EQ(service::BuildLabel("3.1.0.7"), "Ausgabe: 3.1.0.7");
  EXPECT_EQ(service::VersionLabel("3.12.0.0"), "Version: 3.1");
  EXPECT_EQ(service::VersionLabel("Keine VersionsInfo"), "Version: Kei");
  const struct {
    const char* Page;
    const char* Found;
  } pages[] = {{"<p>tabmend #2.0# zazo Ausgabe #3.2.0.4# x</p>", "3.2.0.4"},
               {"zazo#3.3#", "3.3"},
               {"<p>keine Angabe</p>", ""},
               {"zazo ohne Raute", ""},
               {"zazo #offen", ""},
               {"#1.0# vor zazo", ""}};
  for (const auto& p : pages) EXPECT_EQ(service::ScanVersionPage(p.Page), p.Found) << p.Page;
  // With nothing found on the page the label stays with an empty end, so the empty result of the
  // scan can be passed on as it is.
  EXPECT_EQ(service::LatestVersionLabel(""), "Letzte offizielle Ausgabe: ");
}

}  // namespace
}  // namespace zazo::testing
