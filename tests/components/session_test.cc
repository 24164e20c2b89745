/*
 * Runs session components inside the local engine: Open starts the engine and the default session,
 * then hands the component's settings to an engine session, whose handle shows what arrived.
 * Further tests cover the names, which must be present and unique and which auto-sessions build
 * from the component name and a number. The password tests share an enciphered table made in SetUp
 * and write to it through fresh sessions. A missing password is asked for through the session's
 * OnPassword or, when that is not set, through the prompt registered in Globals().
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component_test_util.h"
#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/core/data_session.h"
#include "engine/lib/engine_error.h"
#include "platform/exceptions.h"

namespace vedrix {
namespace {

using testing_components::ComponentTest;
using testing_components::ErrorText;
using testing_components::TScratchDir;

TEST_F(ComponentTest, SessionStartsTheEngineAndPushesItsSettings) {
  TVEDRIXSession session("Work");
  session.SetLockRetryCount(4);
  session.SetLockWaitTime(250);
  session.SetLockProtocol(TLockProtocol::lpOptimistic);
  session.SetStrictChangeDetection(true);
  session.SetForceBufferFlush(true);
  session.SetProgressSteps(10);
  // An out-of-range value is dropped, not cut down to a limit: the 10 stays.
  session.SetProgressSteps(150);  // ignored
  EXPECT_EQ(session.ProgressSteps(), 10);
  std::vector<std::string> calls;
  session.OnStartup = [&](TVEDRIXSession&) { calls.push_back("startup"); };
  session.Open();
  EXPECT_TRUE(Instance().Active());
  EXPECT_TRUE(Globals().Session().Active());  // the default session first
  TLocalDataSession* handle = session.Handle();
  // The engine session's name is the session name plus a number, -1 for a session without
  // automatic naming.
  EXPECT_EQ(handle->Name(), "Work_-1");
  EXPECT_EQ(Globals().Session().Handle()->Name(), "Default_-1");
  EXPECT_EQ(handle->LockRetries(), 4);
  EXPECT_EQ(handle->LockWait(), 250);
  EXPECT_EQ(handle->LockProtocol(), lpOptimistic);
  EXPECT_TRUE(handle->StrictChangeDetection());
  EXPECT_TRUE(handle->ForceBufferFlush());
  EXPECT_EQ(handle->Progress(), 10);
  // "Any time" settings reach an active engine session at once.
  session.SetLockWaitTime(20);
  EXPECT_EQ(handle->LockWait(), 20);
  // "Only while inactive" settings refuse a change.
  EXPECT_EQ(ErrorText([&] { session.SetSessionName("Other"); }),
            "Cannot perform this operation on an active session");
  EXPECT_EQ(ErrorText([&] { session.SetSessionType(TSessionType::stRemote); }),
            "Cannot perform this operation on an active session");
  EXPECT_EQ(calls, std::vector<std::string>{"startup"});
  session.Close();
  EXPECT_FALSE(session.Active());
  EXPECT_EQ(ErrorText([&] { session.AddPassword("x"); }),
            "Cannot perform this operation on an inactive session");
}

TEST_F(ComponentTest, SessionNamesAreCheckedBeforeStart) {
  TVEDRIXSession unnamed;
  bool started = false;
  unnamed.OnStartup = [&](TVEDRIXSession&) { started = true; };
  EXPECT_EQ(ErrorText([&] { unnamed.Open(); }), "Session name is missing");
  // OnStartup ran although the open failed, so the handler comes before the name check.
  EXPECT_TRUE(started);
  EXPECT_FALSE(unnamed.Active());
  TVEDRIXSession first("Name");
  // Names are compared without regard to case, and the constructor already refuses the duplicate.
  EXPECT_EQ(ErrorText([&] { TVEDRIXSession second("NAME"); }), "Session name 'NAME' already exists");
  TVEDRIXSession remote("R");
  remote.SetSessionType(TSessionType::stRemote);
  Instance().SetActive(false);
  Instance().SetEngineType(TEngineType::etServer);
  EXPECT_EQ(ErrorText([&] { remote.Open(); }),
            "Cannot activate a remote session with the server engine");
  // The refusal comes before the engine is started, so it stays inactive.
  EXPECT_FALSE(Instance().Active());
}

TEST_F(ComponentTest, AutoSessionNameFollowsTheComponentName) {
  TVEDRIXSession holder("Holder");
  holder.SetComponentName("H");
  holder.SetAutoSessionName(true);  // takes number 0
  TVEDRIXSession session;
  session.SetComponentName("S");
  session.SetAutoSessionName(true);
  // The holder has number 0 and this session number 1. The visible name counts from one, giving
  // "S_2"; the handle below appends the number itself, giving "S_2_1".
  EXPECT_EQ(session.SessionName(), "S_2");
  EXPECT_EQ(ErrorText([&] { session.SetSessionName("Manual"); }),
            "Cannot perform this operation on the active auto-session");
  session.Open();
  EXPECT_EQ(session.Handle()->Name(), "S_2_1");
  session.Close();
  // The number stays with the session over close and rename, so only the front part of the name
  // changes.
  session.SetComponentName("T");
  EXPECT_EQ(session.SessionName(), "T_2");
}

// A program's password dialog answering from a script.
class TScriptedPrompt : public IPasswordPrompt {
 public:
  explicit TScriptedPrompt(std::vector<std::string> answers) : answers_(std::move(answers)) {}
  // Hands out one answer per call and says no once the script is used up. The call is counted
  // first, so a refusal counts too: an empty script ends with asked at 1.
  bool AskPassword(TVEDRIXSession& session) override {
    ++asked;
    if (next_ >= answers_.size()) return false;
    session.AddPassword(answers_[next_++]);
    return true;
  }
  int asked = 0;

 private:
  std::vector<std::string> answers_;
  std::size_t next_ = 0;
};

class PasswordTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    // Without a session argument this database runs on the default session, which is closed at the
    // end of SetUp; the tests then use sessions of their own.
    TVEDRIXDatabase setup;
    setup.SetDatabaseName("Setup");
    setup.SetDirectory(dir_.Path());
    setup.Execute("CREATE TABLE secret (id INTEGER, PRIMARY KEY (id) ENCRYPTED WITH 'pw')");
    setup.Execute("INSERT INTO secret (id) VALUES (1)");
    setup.Close();
    Globals().Session().Close();
  }
  // Reads the encrypted table through a new session; the error code or 0.
  int ReadSecret(TVEDRIXSession& session) {
    TVEDRIXDatabase db(&session);
    db.SetDatabaseName("Db");
    db.SetDirectory(dir_.Path());
    try {
      db.Execute("UPDATE secret SET id = id + 1");
    } catch (const EVEDRIXEngineError& e) {
      return e.ErrorCode();
    }
    return 0;
  }
  TScratchDir dir_;
};

TEST_F(PasswordTest, TablePasswordsBelongToTheirSession) {
  TVEDRIXSession a("A"), b("B");
  // Opened by hand because AddPassword refuses an inactive session; b can be left to ReadSecret.
  a.Open();
  a.AddPassword("pw");
  EXPECT_EQ(ReadSecret(a), 0);
  EXPECT_EQ(ReadSecret(b), 10498);  // no handler, no prompt: the engine's error
  a.RemovePassword("pw");
  EXPECT_EQ(ReadSecret(a), 10498);
}

TEST_F(PasswordTest, OnPasswordAddsAPasswordAndIsAskedAgainUntilOneFits) {
  TVEDRIXSession session("S");
  std::vector<std::string> offered = {"wrong", "pw"};
  int asked = 0;
  session.OnPassword = [&](TVEDRIXSession& s, bool& next) {
    // at() throws on a third question, so asking on after the password has fitted would fail the
    // test.
    s.AddPassword(offered.at(static_cast<std::size_t>(asked++)));
    next = true;
  };
  EXPECT_EQ(ReadSecret(session), 0);
  EXPECT_EQ(asked, 2);
}

TEST_F(PasswordTest, AHandlerThatSaysYesWithoutAPasswordEndsInThePasswordError) {
  TVEDRIXSession session("S");
  int asked = 0;
  session.OnPassword = [&](TVEDRIXSession&, bool& next) {
    ++asked;
    next = true;
  };
  EXPECT_EQ(ReadSecret(session), 10498);
  // A yes is not checked for a new password, so the retry limit is what ends the questions.
  EXPECT_EQ(asked, kMaxPasswordRetries);
}

TEST_F(PasswordTest, ThePromptInterfaceAnswersWhenNoHandlerIsSet) {
  TScriptedPrompt prompt({"nope", "pw"});
  Globals().SetPasswordPrompt(&prompt);
  TVEDRIXSession session("S");
  EXPECT_EQ(ReadSecret(session), 0);
  EXPECT_EQ(prompt.asked, 2);
  TScriptedPrompt refusing({});
  Globals().SetPasswordPrompt(&refusing);
  TVEDRIXSession other("O");
  EXPECT_EQ(ReadSecret(other), 10498);
  EXPECT_EQ(refusing.asked, 1);
  // The prompts are locals of this test, and Globals() was given their addresses, so the pointer
  // is cleared before they go.
  Globals().SetPasswordPrompt(nullptr);
}

}  // namespace
}  // namespace vedrix
