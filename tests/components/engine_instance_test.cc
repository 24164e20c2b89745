/*
 * Checks the engine instance component: its settings, its start and stop, its list of sessions and
 * the lifetime of the globals that own it. Settings are written through Instance() and read back
 * both there and from Core(), because the two hold separate copies that must agree while the
 * engine is stopped. Once the engine is active the core keeps the settings it started with, so the
 * tests change settings before SetActive(true) or expect a refusal. The GlobalsTest cases create
 * TVEDRIXGlobals themselves, while the others take theirs from the ComponentTest fixture.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "component_test_util.h"
#include "engine/components/session.h"
#include "platform/exceptions.h"

namespace vedrix {
namespace {

using testing_components::ComponentTest;
using testing_components::ErrorText;
using testing_components::TScratchDir;
using E = TVEDRIXEngineInstance::TExtension;

// One setting: change it through the component, then read the component's
// value and the engine core's value.
struct TSettingCase {
  // The name appears in the trace of a failing case, since all cases run through the same few
  // checks.
  const char* name;
  std::function<void(TVEDRIXEngineInstance&)> set;
  // Both readers return text so that numbers, flags and strings fit in one table and are compared
  // with one expected value.
  std::function<std::string(TVEDRIXEngineInstance&)> component;
  std::function<std::string(TDataEngine&)> core;
  const char* expected;
};

// Flags pass through here as well and come out as 1 or 0, which is why their expected values are
// written that way.
std::string S(long long v) { return std::to_string(v); }

std::vector<TSettingCase> SettingCases() {
  using I = TVEDRIXEngineInstance;
  // Cases named floor give a value under the minimum and expect the minimum, for example 10
  // becomes 8192 and 3 becomes 16. Two cases set a valid value and then an unacceptable one, which
  // must leave the first in place: 40 followed by 150 stays 40, and 50 followed by 0 stays 50.
  std::vector<TSettingCase> cases = {
      {"EngineType", [](I& i) { i.SetEngineType(TEngineType::etServer); },
       [](I& i) { return S(static_cast<int>(i.EngineType())); },
       [](TDataEngine& c) { return S(c.IsServer()); }, "1"},
      {"EngineSignature", [](I& i) { i.SetEngineSignature("MY_SIG"); },
       [](I& i) { return i.EngineSignature(); }, [](TDataEngine& c) { return c.Signature(); }, "MY_SIG"},
      {"LargeFileSupport", [](I& i) { i.SetLargeFileSupport(true); },
       [](I& i) { return S(i.LargeFileSupport()); }, [](TDataEngine& c) { return S(c.Settings()->LargeFileSupport); }, "1"},
      {"MaxTableDataBufferSize", [](I& i) { i.SetMaxTableDataBufferSize(100000); },
       [](I& i) { return S(i.MaxTableDataBufferSize()); },
       [](TDataEngine& c) { return S(c.Settings()->MaxDataBufferSize); }, "100000"},
      {"MaxTableDataBufferSize floor", [](I& i) { i.SetMaxTableDataBufferSize(10); },
       [](I& i) { return S(i.MaxTableDataBufferSize()); },
       [](TDataEngine& c) { return S(c.Settings()->MaxDataBufferSize); }, "8192"},
      {"MaxTableDataBufferCount floor", [](I& i) { i.SetMaxTableDataBufferCount(3); },
       [](I& i) { return S(i.MaxTableDataBufferCount()); },
       [](TDataEngine& c) { return S(c.Settings()->MaxDataBufferCount); }, "16"},
      {"MaxTableIndexBufferSize floor", [](I& i) { i.SetMaxTableIndexBufferSize(1000); },
       [](I& i) { return S(i.MaxTableIndexBufferSize()); },
       [](TDataEngine& c) { return S(c.Settings()->MaxIndexBufferSize); }, "32768"},
      {"MaxTableIndexBufferCount", [](I& i) { i.SetMaxTableIndexBufferCount(9); },
       [](I& i) { return S(i.MaxTableIndexBufferCount()); },
       [](TDataEngine& c) { return S(c.Settings()->MaxIndexBufferCount); }, "9"},
      {"MaxTableBlobBufferSize", [](I& i) { i.SetMaxTableBlobBufferSize(9000); },
       [](I& i) { return S(i.MaxTableBlobBufferSize()); },
       [](TDataEngine& c) { return S(c.Settings()->MaxBlobBufferSize); }, "9000"},
      {"MaxTableBlobBufferCount floor", [](I& i) { i.SetMaxTableBlobBufferCount(5); },
       [](I& i) { return S(i.MaxTableBlobBufferCount()); },
       [](TDataEngine& c) { return S(c.Settings()->MaxBlobBufferCount); }, "32"},
      {"CreateTempTablesInDatabase", [](I& i) { i.SetCreateTempTablesInDatabase(true); },
       [](I& i) { return S(i.CreateTempTablesInDatabase()); },
       [](TDataEngine& c) { return S(c.Settings()->TempTablesInDataDirectory); }, "1"},
      {"TableFilterIndexThreshhold", [](I& i) { i.SetTableFilterIndexThreshhold(100); },
       [](I& i) { return S(i.TableFilterIndexThreshhold()); },
       [](TDataEngine& c) { return S(c.Settings()->FilterIndexThreshhold); }, "100"},
      {"TableFilterIndexThreshhold above 100 keeps",
       [](I& i) { i.SetTableFilterIndexThreshhold(40); i.SetTableFilterIndexThreshhold(150); },
       [](I& i) { return S(i.TableFilterIndexThreshhold()); },
       [](TDataEngine& c) { return S(c.Settings()->FilterIndexThreshhold); }, "40"},
      {"TableReadLockWaitTime", [](I& i) { i.SetTableReadLockWaitTime(7); },
       [](I& i) { return S(i.TableReadLockWaitTime()); },
       [](TDataEngine& c) { return S(c.Settings()->ReadLockWaitTime); }, "7"},
      {"TableReadLockRetryCount", [](I& i) { i.SetTableReadLockRetryCount(11); },
       [](I& i) { return S(i.TableReadLockRetryCount()); },
       [](TDataEngine& c) { return S(c.Settings()->ReadLockRetries); }, "11"},
      {"TableWriteLockWaitTime", [](I& i) { i.SetTableWriteLockWaitTime(8); },
       [](I& i) { return S(i.TableWriteLockWaitTime()); },
       [](TDataEngine& c) { return S(c.Settings()->WriteLockWaitTime); }, "8"},
      {"TableWriteLockRetryCount", [](I& i) { i.SetTableWriteLockRetryCount(12); },
       [](I& i) { return S(i.TableWriteLockRetryCount()); },
       [](TDataEngine& c) { return S(c.Settings()->WriteLockRetries); }, "12"},
      {"TableTransLockWaitTime", [](I& i) { i.SetTableTransLockWaitTime(9); },
       [](I& i) { return S(i.TableTransLockWaitTime()); },
       [](TDataEngine& c) { return S(c.Settings()->TransLockWaitTime); }, "9"},
      {"TableTransLockRetryCount", [](I& i) { i.SetTableTransLockRetryCount(13); },
       [](I& i) { return S(i.TableTransLockRetryCount()); },
       [](TDataEngine& c) { return S(c.Settings()->TransLockRetries); }, "13"},
      {"TableMaxReadLockCount", [](I& i) { i.SetTableMaxReadLockCount(50); },
       [](I& i) { return S(i.TableMaxReadLockCount()); },
       [](TDataEngine& c) { return S(c.Settings()->MaxReadLockCount); }, "50"},
      {"TableMaxReadLockCount zero ignored",
       [](I& i) { i.SetTableMaxReadLockCount(50); i.SetTableMaxReadLockCount(0); },
       [](I& i) { return S(i.TableMaxReadLockCount()); },
       [](TDataEngine& c) { return S(c.Settings()->MaxReadLockCount); }, "50"},
  };
  // The twelve extensions, one with and one without the leading dot.
  const std::pair<E, std::string TEngineSettings::*> extensions[] = {
      {E::Data, &TEngineSettings::DataExtension},
      {E::Index, &TEngineSettings::IndexExtension},
      {E::Blob, &TEngineSettings::BlobExtension},
      {E::DataBackup, &TEngineSettings::DataBackupExtension},
      {E::IndexBackup, &TEngineSettings::IndexBackupExtension},
      {E::BlobBackup, &TEngineSettings::BlobBackupExtension},
      {E::DataUpgrade, &TEngineSettings::DataUpgradeExtension},
      {E::IndexUpgrade, &TEngineSettings::IndexUpgradeExtension},
      {E::BlobUpgrade, &TEngineSettings::BlobUpgradeExtension},
      {E::DataTemp, &TEngineSettings::DataTempExtension},
      {E::IndexTemp, &TEngineSettings::IndexTempExtension},
      {E::BlobTemp, &TEngineSettings::BlobTempExtension},
  };
  // The counter alternates the spelling: the first extension is set as .x1, the second as x1, and
  // so on. Both forms must be stored as .x1.
  int n = 0;
  for (const auto& extension : extensions) {
    const auto which = extension.first;
    const auto member = extension.second;
    const bool dotted = (n++ % 2) == 0;
    // The lambdas capture copies, because they are called after this function has returned and its
    // locals are gone.
    cases.push_back({"extension", [which, dotted](I& i) { i.SetExtension(which, dotted ? ".x1" : "x1"); },
                     [which](I& i) { return i.Extension(which); },
                     [member](TDataEngine& c) { return (*c.Settings()).*member; }, ".x1"});
  }
  return cases;
}

TEST_F(ComponentTest, EverySettingReachesTheEngineCoreAndReadsBack) {
  for (const TSettingCase& c : SettingCases()) {
    SCOPED_TRACE(c.name);
    // Every case starts from the defaults, so a value left by the case before it cannot make a
    // check pass or fail.
    Instance().ResetDefaults();
    c.set(Instance());
    EXPECT_EQ(c.component(Instance()), c.expected);
    // Reading the component alone would not notice a setter that stores the value but does not
    // hand it on to the core.
    EXPECT_EQ(c.core(Core()), c.expected);
  }
}

// A reset leaves the engine core with the values the component reports,
// so that setting a default again afterwards is no change for either.
TEST_F(ComponentTest, ResetDefaultsLeavesTheEngineCoreAtTheDefaults) {
  for (const TSettingCase& c : SettingCases()) {
    SCOPED_TRACE(c.name);
    Instance().ResetDefaults();
    // The default is read from the component instead of being written down here, so the check
    // holds for each setting without a second table. The core is then compared with the same text.
    const std::string default_value = c.component(Instance());
    c.set(Instance());
    Instance().ResetDefaults();
    EXPECT_EQ(c.component(Instance()), default_value);
    EXPECT_EQ(c.core(Core()), default_value);
  }
  // Here 65536 is the default. If the reset had changed the component alone, setting 65536 would
  // look like no change there and the core would be left at 100000.
  Instance().SetMaxTableIndexBufferSize(100000);
  Instance().ResetDefaults();
  Instance().SetMaxTableIndexBufferSize(65536);
  EXPECT_EQ(Core().Settings()->MaxIndexBufferSize, 65536);
}

// A running engine core keeps its settings; a reset while it runs reaches
// it at the next start.
TEST_F(ComponentTest, ResetDefaultsWhileActiveReachesTheEngineCoreAtTheNextStart) {
  // Both values are set before the start, so the core is running with them when the reset comes.
  Instance().SetTableDataExtension(".x1");
  Instance().SetMaxTableIndexBufferSize(100000);
  Instance().SetActive(true);
  Instance().ResetDefaults();
  // The component shows the default at once, while the running core still uses the extension and
  // buffer size it was started with.
  EXPECT_EQ(Instance().TableDataExtension(), ".dat");
  EXPECT_EQ(Core().Settings()->DataExtension, ".x1");
  EXPECT_EQ(Core().Settings()->MaxIndexBufferSize, 100000);
  // Stopping and starting again is what carries the reset values over to the core.
  Instance().SetActive(false);
  Instance().SetActive(true);
  EXPECT_EQ(Core().Settings()->DataExtension, ".dat");
  EXPECT_EQ(Core().Settings()->MaxIndexBufferSize, 65536);
  Instance().SetActive(false);
}

TEST_F(ComponentTest, DefaultsAgreeWithTheEngineCore) {
  TVEDRIXEngineInstance& i = Instance();
  // These values are compared between the two sides with no setting made in this test, so a
  // default changed on one side alone is caught.
  EXPECT_EQ(i.EngineSignature(), Core().Signature());
  EXPECT_EQ(i.MaxTableIndexBufferSize(), Core().Settings()->MaxIndexBufferSize);
  EXPECT_EQ(i.TableReadLockRetryCount(), Core().Settings()->ReadLockRetries);
  EXPECT_EQ(i.TableMaxReadLockCount(), Core().Settings()->MaxReadLockCount);
  EXPECT_EQ(i.LockFileName(), Core().Settings()->LockFileName);
  // The loop turns 0 to 11 into the twelve extension kinds and asks merely that each has some
  // default.
  for (int e = 0; e < 12; ++e) EXPECT_FALSE(i.Extension(static_cast<E>(e)).empty());
  EXPECT_EQ(i.ServerParams().ServerConfigFileName, "quorve.scf");
  EXPECT_EQ(i.ServerParams().ServerMainPort, 12005);
  EXPECT_EQ(i.EngineVersion(), "4.31 Build 3");
  EXPECT_TRUE(i.FilterRecordCounts());
}

TEST_F(ComponentTest, SettingsRefuseChangesWhileActiveButAcceptEqualValues) {
  Instance().SetActive(true);
  // 32768 and .dat are the values already stored, so setting them is no change and is allowed
  // while the engine runs.
  EXPECT_NO_THROW(Instance().SetMaxTableDataBufferSize(32768));
  EXPECT_NO_THROW(Instance().SetTableDataExtension(".dat"));
  try {
    Instance().SetMaxTableDataBufferSize(65536);
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Cannot perform this operation when the engine is active");
  }
  EXPECT_THROW(Instance().SetServerName("X"), EDatabaseError);
  // The refused change must not have reached the core either.
  EXPECT_EQ(Core().Settings()->MaxDataBufferSize, 32768);
  // FilterRecordCounts is read by datasets only and may change any time.
  EXPECT_NO_THROW(Instance().SetFilterRecordCounts(false));
}

// The given value is compared with the stored one, not what it would be
// stored as: a value that differs is a change, refused while the engine
// runs, even when it would be stored as the value already there.
TEST_F(ComponentTest, AValueThatWouldBeStoredAsTheCurrentOneIsAChangeWhileActive) {
  using I = TVEDRIXEngineInstance;
  // The stored values are chosen so that each change below would be stored as what is already
  // there: 1000 would be raised to 32768, 5 raised to 32, and 150 would leave 100 in place.
  Instance().SetMaxTableIndexBufferSize(32768);
  Instance().SetMaxTableBlobBufferCount(32);
  Instance().SetTableFilterIndexThreshhold(100);
  Instance().SetActive(true);
  const std::pair<const char*, std::function<void(I&)>> changes[] = {
      {"MaxTableIndexBufferSize 1000", [](I& i) { i.SetMaxTableIndexBufferSize(1000); }},
      {"MaxTableBlobBufferCount 5", [](I& i) { i.SetMaxTableBlobBufferCount(5); }},
      {"TableDataExtension dat", [](I& i) { i.SetTableDataExtension("dat"); }},
      {"TableFilterIndexThreshhold 150", [](I& i) { i.SetTableFilterIndexThreshhold(150); }},
      {"TableMaxReadLockCount 0", [](I& i) { i.SetTableMaxReadLockCount(0); }},
      {"ServerConfigFileName quorve", [](I& i) { i.SetServerConfigFileName("quorve"); }}};
  for (const auto& change : changes) {
    SCOPED_TRACE(change.first);
    // The comparison comes before any adjusting of the value, so dat differs from .dat and is
    // refused even though it would end up the same.
    EXPECT_EQ(ErrorText([&] { change.second(Instance()); }), "Cannot perform this operation when the engine is active");
  }
  // The stored values themselves are no change.
  EXPECT_NO_THROW(Instance().SetMaxTableIndexBufferSize(32768));
  EXPECT_NO_THROW(Instance().SetTableDataExtension(".dat"));
  EXPECT_NO_THROW(Instance().SetServerConfigFileName("quorve.scf"));
  Instance().SetActive(false);
  // Inactive, the same values are taken and stored normalised.
  Instance().SetMaxTableIndexBufferSize(1000);
  // The engine is stopped now, so the value is accepted and raised to the minimum instead of being
  // refused.
  EXPECT_EQ(Instance().MaxTableIndexBufferSize(), 32768);
  Instance().SetTableDataExtension("dat");
  EXPECT_EQ(Instance().TableDataExtension(), ".dat");
  Instance().SetTableFilterIndexThreshhold(150);
  EXPECT_EQ(Instance().TableFilterIndexThreshhold(), 100);
  Instance().SetTableMaxReadLockCount(0);
  // Zero is ignored without an error and the count keeps the value it had.
  EXPECT_EQ(Instance().TableMaxReadLockCount(), 100);
}

TEST_F(ComponentTest, ServerConfigFileNameGetsItsExtension) {
  // An extension that is already there is replaced, and a name without one gets .scf added.
  Instance().SetServerConfigFileName("other.cfg");
  EXPECT_EQ(Instance().ServerParams().ServerConfigFileName, "other.scf");
  Instance().SetServerConfigFileName("plain");
  EXPECT_EQ(Instance().ServerParams().ServerConfigFileName, "plain.scf");
}

TEST_F(ComponentTest, ActivationRunsStartupOnceAndShutdownAfterReset) {
  std::vector<std::string> calls;
  Instance().OnStartup = [&](TVEDRIXEngineInstance&) { calls.push_back("startup"); };
  Instance().OnShutdown = [&](TVEDRIXEngineInstance&) {
    // The entry records whether the core is still initialized when the handler runs. The plain
    // word expected below means the core has already been stopped by then.
    calls.push_back(Core().Initialized() ? "shutdown-active" : "shutdown");
  };
  Instance().SetActive(true);
  // The repeated calls must do nothing, so each handler is expected once in the list.
  Instance().SetActive(true);
  EXPECT_TRUE(Instance().Active());
  EXPECT_TRUE(Core().Initialized());
  Instance().SetActive(false);
  Instance().SetActive(false);
  EXPECT_EQ(calls, (std::vector<std::string>{"startup", "shutdown"}));
  // A raising startup handler prevents the start.
  Instance().OnStartup = [](TVEDRIXEngineInstance&) { throw EDatabaseError("no"); };
  // The handler's exception reaches the caller of SetActive, and the engine must not be left half
  // started.
  EXPECT_THROW(Instance().SetActive(true), EDatabaseError);
  EXPECT_FALSE(Instance().Active());
}

TEST_F(ComponentTest, DeactivationStopsSessionsLastFirst) {
  std::vector<std::string> order;
  TVEDRIXSession a("A"), b("B");
  // The default session gets the handler too, although it is never opened here by hand; opening
  // the first session starts it.
  for (TVEDRIXSession* s : {&Globals().Session(), &a, &b})
    s->OnShutdown = [&order](TVEDRIXSession& sender) { order.push_back(sender.SessionName()); };
  a.Open();
  b.Open();
  EXPECT_TRUE(Globals().Session().Active());  // the default session starts first
  Instance().SetActive(false);
  // The sessions started as Default, A, B and must stop in the reverse order, so the default
  // session is the last to go.
  EXPECT_EQ(order, (std::vector<std::string>{"B", "A", "Default"}));
  EXPECT_FALSE(a.Active());
}

TEST_F(ComponentTest, SessionRegistryAndNumbers) {
  TVEDRIXSession other("Other");
  // An empty name stands for the default session, and names are compared without regard to case.
  // FindSession answers an unknown name with a null pointer, while GetSessionByName raises.
  EXPECT_EQ(Instance().FindSession(""), &Globals().Session());
  EXPECT_EQ(Instance().FindSession("oTHER"), &other);
  EXPECT_EQ(Instance().FindSession("none"), nullptr);
  try {
    Instance().GetSessionByName("none");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Session name 'none' is not valid");
  }
  std::vector<std::string> names;
  Instance().GetSessionNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Default", "Other"}));
  EXPECT_EQ(Instance().AcquireSessionNumber(), 0);
  EXPECT_EQ(Instance().AcquireSessionNumber(), 1);
  EXPECT_EQ(Instance().AcquireSessionNumber(), 2);
  // Releasing 1 makes it the lowest free number, so it is handed out next instead of 3. The
  // release of -4 must have no effect on the numbers that follow.
  Instance().ReleaseSessionNumber(1);
  Instance().ReleaseSessionNumber(-4);
  EXPECT_EQ(Instance().AcquireSessionNumber(), 1);
}

TEST(GlobalsTest, CreatedAndDestroyedRepeatedlyAndOnlyOnceAtATime) {
  EXPECT_FALSE(TVEDRIXGlobals::Exists());
  // A session needs the globals to exist, so creating one before them raises.
  EXPECT_THROW(TVEDRIXSession("early"), EDatabaseError);
  for (int round = 0; round < 3; ++round) {
    TVEDRIXGlobals globals;
    // A second set of globals is refused while the first is alive, and the failed attempt must
    // leave the first one usable, as the lines after it show.
    EXPECT_THROW(TVEDRIXGlobals(), EDatabaseError);
    EXPECT_EQ(globals.Session().SessionName(), "Default");
    globals.Session().Open();
    EXPECT_TRUE(globals.Engine().Active());
    // The count is 1 in each round, so no session of an earlier round is left registered.
    EXPECT_EQ(globals.Engine().SessionCount(), 1);
  }
  EXPECT_FALSE(TVEDRIXGlobals::Exists());
}

TEST(GlobalsTest, ASecondEngineComponentSharesTheInstanceAndTheLastOneStopsIt) {
  TVEDRIXGlobals globals;
  // The changed lock file name serves as a mark: if creating or destroying the second component
  // reset the shared instance, the name would be lost.
  globals.EngineInstance().SetLockFileName("other.lck");
  {
    TVEDRIXEngine second;
    EXPECT_EQ(&second.Instance(), &globals.EngineInstance());
    second.SetActive(true);
  }
  // The second component started the engine and is gone by now, yet the engine keeps running
  // because the component in the globals still uses it.
  EXPECT_TRUE(globals.Engine().Active());
  EXPECT_EQ(globals.EngineInstance().LockFileName(), "other.lck");
}

TEST(GlobalsTest, ASessionOutlivingTheGlobalsIsLetGo) {
  // Both objects are held by pointers so that the globals can be destroyed before the session, the
  // reverse of what scopes would normally do.
  auto globals = std::make_unique<TVEDRIXGlobals>();
  auto session = std::make_unique<TVEDRIXSession>("Late");
  session->Open();
  globals.reset();
  // Destroying the globals has to close the open session and detach it, because the session object
  // itself lives on.
  EXPECT_FALSE(session->Active());
  session.reset();  // must not touch the freed instance (ASan watches)
}

TEST_F(ComponentTest, AMissingOrUnwritablePrivateFolderLeavesTheEngineInactive) {
  TScratchDir dir;
  const std::string file = dir.File("plain");
  // This creates an empty ordinary file, which exists but cannot serve as a folder.
  std::fclose(std::fopen(file.c_str(), "w"));
  const std::string read_only = dir.File("ro");
  // Mode 0500 lets the owner read and enter the folder but not create files in it.
  mkdir(read_only.c_str(), 0500);
  std::vector<std::string> folders = {dir.File("missing"), file};
  if (geteuid() != 0) folders.push_back(read_only);  // root writes everywhere
  TVEDRIXSession session("S");
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    session.SetPrivateDir(folder);
    try {
      // Opening the session also starts the engine, so a bad private folder must stop both, as the
      // two checks after the catch confirm.
      session.Open();
      ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(std::string(e.what()),
                "The private directory '" + folder + "' does not exist or cannot be written");
    }
    EXPECT_FALSE(session.Active());
    EXPECT_FALSE(Instance().Active());
  }
  // The same session is used again with a good folder, which shows that the failed attempts left
  // nothing behind that blocks a later start.
  session.SetPrivateDir(dir.Path());
  session.Open();
  EXPECT_TRUE(session.Active());
}

}  // namespace
}  // namespace vedrix
