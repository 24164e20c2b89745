// Share modes: an exclusive open, a create, a delete and a rename fail with
// the sharing violation while the file is open elsewhere (in this process or
// another) and leave it intact; shared opens coexist; names that differ only
// in case reach one file; a rename never replaces a file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/file_names.h"
#include "platform/file_ops.h"
#include "platform/os_error.h"
#include "platform_test_helper.h"

namespace vedrix {
namespace {

using test::RunInChild;
using test::TChildChannel;
using test::TChildProcess;
using test::TScratchFolder;

// Checks which file operations may run together, using handles of this process and of forked
// children. One table of operations that need the whole file runs against different holders; each
// must fail with the sharing violation and leave the contents below unchanged. Parent and child
// take turns by sending single characters, so that an attempt happens while the other side is
// known to hold or to have released the file. Later tests cover name lookup without regard to
// case, renames and the codes for missing files.
constexpr char kContents[] = "record data that must survive";

// An operation closes any handle it opens before it returns, so a success leaves nothing open that
// would block the next one.
struct NamedOperation {
  const char* name;
  std::function<bool(const TScratchFolder&)> run;  // true on success
};

// Each operation works on "table.dat"; a success is undone by the caller's
// check that the file is intact (so every operation is a fresh attempt).
const NamedOperation kOperations[] = {
    {"exclusive open",
     [](const TScratchFolder& f) {
       const TOSHandle h = OpenFileHandle(f.File("table.dat"), false, true, false, false);
       if (h == INVALID_OS_HANDLE) return false;
       CloseFileHandle(h);
       return true;
     }},
    {"exclusive read-only open",
     [](const TScratchFolder& f) {
       const TOSHandle h = OpenFileHandle(f.File("table.dat"), true, true, false, false);
       if (h == INVALID_OS_HANDLE) return false;
       CloseFileHandle(h);
       return true;
     }},
    {"create",
     [](const TScratchFolder& f) {
       // A create empties an existing file, so the share check has to come before the truncation;
       // otherwise the call would fail and the contents would be lost all the same.
       const TOSHandle h = CreateFileHandle(f.File("table.dat"), false, false);
       if (h == INVALID_OS_HANDLE) return false;
       CloseFileHandle(h);
       return true;
     }},
    {"delete", [](const TScratchFolder& f) { return DeleteFileByName(f.File("table.dat")); }},
    {"rename",
     [](const TScratchFolder& f) {
       // The rename takes table.dat away, so it must stay last for the check for renamed.dat after
       // the second loop of the two-process test.
       return RenameFileByName(f.File("table.dat"), f.File("renamed.dat"));
     }},
};

class ShareModeTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_.WriteFile("table.dat", kContents); }

  // Looking for renamed.dat as well catches a rename that reported failure but left a file under
  // the new name.
  bool Intact() const {
    return folder_.ReadFile("table.dat") == kContents && !folder_.Exists("renamed.dat");
  }

  TScratchFolder folder_;
};

TEST_F(ShareModeTest, OperationsNeedingTheWholeFileFailWhileThisProcessHoldsItOpen) {
  // A holder that only reads must block these operations just as a writer does.
  for (const bool holder_read_only : {false, true}) {
    const TOSHandle holder =
        OpenFileHandle(folder_.File("table.dat"), holder_read_only, false, false, false);
    ASSERT_NE(holder, INVALID_OS_HANDLE);
    for (const NamedOperation& op : kOperations) {
      SCOPED_TRACE(testing::Message() << op.name << (holder_read_only ? " (reader)" : ""));
      // Clearing the error first ensures that the violation seen below comes from this operation
      // and not from the previous one.
      SetLastOSError(0);
      EXPECT_FALSE(op.run(folder_));
      EXPECT_EQ(GetLastOSError(), OS_SHARING_VIOLATION);
      EXPECT_EQ(OSErrorToEngineCode(GetLastOSError()), 11013);
      EXPECT_TRUE(Intact());
    }
    ASSERT_TRUE(CloseFileHandle(holder));
  }
}

TEST_F(ShareModeTest, OperationsNeedingTheWholeFileFailWhileAnotherProcessHoldsItOpen) {
  const std::string name = folder_.File("table.dat");
  TChildProcess child([&](TChildChannel& channel) {
    const TOSHandle holder = OpenFileHandle(name, false, false, false, false);
    if (holder == INVALID_OS_HANDLE) return 1;
    // The child reports only once it holds the file. If its open fails it returns without sending,
    // and the parent stops at its first check instead of testing against a file nobody holds.
    channel.Send('h');
    channel.Receive();  // hold until the parent is done
    CloseFileHandle(holder);
    return 0;
  });
  ASSERT_EQ(child.Receive(), 'h');
  for (const NamedOperation& op : kOperations) {
    SCOPED_TRACE(op.name);
    EXPECT_FALSE(op.run(folder_));
    EXPECT_EQ(OSErrorToEngineCode(GetLastOSError()), 11013);
    EXPECT_TRUE(Intact());
  }
  child.Send('x');
  // Waiting for the child to exit, and not merely sending the signal, guarantees that its handle
  // is gone before the operations are tried again.
  EXPECT_EQ(child.Wait(), 0);

  // with the holder gone every operation succeeds (the rename last)
  for (const NamedOperation& op : kOperations) {
    SCOPED_TRACE(op.name);
    // The file is written anew each time because the create empties it and the delete removes it.
    folder_.WriteFile("table.dat", kContents);
    EXPECT_TRUE(op.run(folder_));
  }
  EXPECT_TRUE(folder_.Exists("renamed.dat"));
}

TEST_F(ShareModeTest, AnExclusiveHolderKeepsOutSharedOpenersInAndOutOfProcess) {
  const std::string name = folder_.File("table.dat");
  const TOSHandle exclusive = OpenFileHandle(name, false, true, false, false);
  ASSERT_NE(exclusive, INVALID_OS_HANDLE);
  EXPECT_EQ(OpenFileHandle(name, false, false, false, false), INVALID_OS_HANDLE);
  EXPECT_EQ(GetLastOSError(), OS_SHARING_VIOLATION);
  EXPECT_EQ(OpenFileHandle(name, true, false, false, false), INVALID_OS_HANDLE);
  // The child answers through its exit code, since a failed expectation inside a forked process
  // would be recorded only in its own copy of the test state.
  EXPECT_EQ(RunInChild([&] {
              return OpenFileHandle(name, true, false, false, false) == INVALID_OS_HANDLE &&
                             GetLastOSError() == OS_SHARING_VIOLATION
                         ? 0
                         : 1;
            }),
            0);
  ASSERT_TRUE(CloseFileHandle(exclusive));
  // Closing the exclusive handle must release its claim at once, so that the next shared open in
  // the same process succeeds.
  const TOSHandle shared = OpenFileHandle(name, false, false, false, false);
  EXPECT_NE(shared, INVALID_OS_HANDLE);
  CloseFileHandle(shared);
}

TEST_F(ShareModeTest, ExclusiveOpenOfAFileTheProcessMayNotWrite) {
  // The opener cannot take the exclusive (write) share lock on a file it
  // may not write; it must still fail while anybody else holds the file and,
  // once open, keep out exclusive openers and deleters.
  const std::string name = folder_.File("table.dat");
  // mkdtemp makes the folder accessible to its owner only; a child that has given up root could
  // not reach the file without this.
  ASSERT_EQ(::chmod(folder_.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
  TChildProcess child([&](TChildChannel& channel) {
    // Only the child changes its user, so the parent keeps the rights it needs to remove the
    // folder. The distinct return values name the step that failed, because Wait hands them to the
    // parent.
    if (::geteuid() == 0 && ::setuid(65534) != 0) return 20;  // root may write anything
    channel.Receive();  // parent holds the file open
    // First half: a shared reader in the parent must be enough to refuse the exclusive open, even
    // though both sides only read.
    if (OpenFileHandle(name, true, true, false, false) != INVALID_OS_HANDLE) return 21;
    if (GetLastOSError() != OS_SHARING_VIOLATION) return 22;
    channel.Send('r');
    channel.Receive();  // parent closed it
    // Second half: the same call must succeed once the parent has closed its handle, and the child
    // then holds the file for the parent's attempts.
    const TOSHandle h = OpenFileHandle(name, true, true, false, false);
    if (h == INVALID_OS_HANDLE) return 23;
    channel.Send('o');
    channel.Receive();
    CloseFileHandle(h);
    return 0;
  });
  const TOSHandle shared = OpenFileHandle(name, true, false, false, false);
  ASSERT_NE(shared, INVALID_OS_HANDLE);
  child.Send('g');
  EXPECT_EQ(child.Receive(), 'r');
  CloseFileHandle(shared);
  child.Send('g');
  EXPECT_EQ(child.Receive(), 'o');
  // Now the roles are swapped: the parent's exclusive open and delete must both meet the child's
  // claim, although the child could open the file for reading only.
  EXPECT_EQ(OpenFileHandle(name, true, true, false, false), INVALID_OS_HANDLE);
  EXPECT_EQ(GetLastOSError(), OS_SHARING_VIOLATION);
  EXPECT_FALSE(DeleteFileByName(name));
  EXPECT_EQ(GetLastOSError(), OS_SHARING_VIOLATION);
  child.Send('x');
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(folder_.ReadFile("table.dat"), kContents);
}

TEST_F(ShareModeTest, RenameOfAFileTheProcessMayNotWrite) {
  // A rename changes the folder, not the file: a file this process may not
  // write is renamed once nobody holds it open, and refused while somebody
  // does. Deleting it stays refused, as for any file marked read-only.
  const std::string name = folder_.File("table.dat");
  // Renaming needs write permission on the folder, so the child's unprivileged user gets it here;
  // the file itself stays read-only for everyone.
  ASSERT_EQ(::chmod(folder_.Path().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
  TChildProcess child([&](TChildChannel& channel) {
    if (::geteuid() == 0 && ::setuid(65534) != 0) return 20;  // root may write anything
    channel.Receive();  // parent holds the file open
    if (RenameFileByName(name, folder_.File("renamed.dat"))) return 21;
    if (GetLastOSError() != OS_SHARING_VIOLATION) return 22;
    channel.Send('r');
    channel.Receive();  // parent closed it
    // The same rename that was refused a moment ago must pass now, which shows that the open
    // handle was the obstacle and not the file's mode.
    if (!RenameFileByName(name, folder_.File("renamed.dat"))) return 23;
    // The folder's rights would allow this delete, so the refusal has to come from the read-only
    // mode of the file.
    if (DeleteFileByName(folder_.File("renamed.dat"))) return 24;
    if (OSErrorToEngineCode(GetLastOSError()) != 11013) return 25;
    return 0;
  });
  const TOSHandle shared = OpenFileHandle(name, true, false, false, false);
  ASSERT_NE(shared, INVALID_OS_HANDLE);
  child.Send('g');
  EXPECT_EQ(child.Receive(), 'r');
  EXPECT_TRUE(Intact());
  CloseFileHandle(shared);
  child.Send('g');
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(folder_.ReadFile("renamed.dat"), kContents);
  EXPECT_FALSE(folder_.Exists("table.dat"));
}

TEST_F(ShareModeTest, SharedOpenersCoexistAcrossProcesses) {
  const std::string name = folder_.File("table.dat");
  const TOSHandle mine = OpenFileHandle(name, false, false, false, false);
  ASSERT_NE(mine, INVALID_OS_HANDLE);
  // A reader joins a writer here, and the child below adds a second writer, so neither mode
  // excludes the other among shared opens.
  const TOSHandle second = OpenFileHandle(name, true, false, false, false);
  EXPECT_NE(second, INVALID_OS_HANDLE);
  EXPECT_EQ(RunInChild([&] {
              const TOSHandle h = OpenFileHandle(name, false, false, false, false);
              return h != INVALID_OS_HANDLE && CloseFileHandle(h) ? 0 : 1;
            }),
            0);
  CloseFileHandle(second);
  CloseFileHandle(mine);
}

TEST_F(ShareModeTest, CreateEmptiesAFileNobodyHoldsAndMakesAMissingOne) {
  const TOSHandle existing = CreateFileHandle(folder_.File("table.dat"), false, false);
  ASSERT_NE(existing, INVALID_OS_HANDLE);
  // ReadFile goes through a plain stream that does not consult share modes, so it can look into
  // the file while the handle holds it exclusively.
  EXPECT_EQ(folder_.ReadFile("table.dat"), "");
  EXPECT_EQ(OpenFileHandle(folder_.File("table.dat"), true, false, false, false), INVALID_OS_HANDLE)
      << "a created file is open exclusively";
  CloseFileHandle(existing);

  const TOSHandle fresh = CreateFileHandle(folder_.File("New.dat"), false, false);
  ASSERT_NE(fresh, INVALID_OS_HANDLE);
  EXPECT_EQ(WriteFileHandle(fresh, "abc", 3), 3);
  CloseFileHandle(fresh);
  EXPECT_EQ(folder_.ReadFile("New.dat"), "abc");
}

TEST_F(ShareModeTest, NamesDifferingOnlyInCaseReachOneFile) {
  folder_.WriteFile("Y00001.DAT", "stored upper");
  ASSERT_EQ(::mkdir(folder_.File("Data").c_str(), 0755), 0);
  folder_.WriteFile("Data/Y00002.DAT", "in a folder");

  const std::string upper = folder_.File("Y00001.DAT");
  const std::string lower = folder_.File("Y00001.dat");
  // Both spellings must lead to the name as stored on disk, since conflicts are only noticed when
  // two openers arrive at the same file.
  EXPECT_EQ(ResolveFileName(lower), ResolveFileName(upper));
  EXPECT_EQ(ResolveFileName(lower), upper);
  // Folder names are matched without regard to case too, and a backslash counts as a folder
  // separator.
  EXPECT_EQ(ResolveFileName(folder_.File("dATA\\y00002.dat")), folder_.File("Data/Y00002.DAT"));

  const TOSHandle by_lower = OpenFileHandle(lower, false, false, false, false);
  ASSERT_NE(by_lower, INVALID_OS_HANDLE) << "Y00001.dat did not open Y00001.DAT";
  char buffer[32] = {};
  EXPECT_EQ(ReadFileHandle(by_lower, buffer, sizeof buffer), 12);
  EXPECT_EQ(std::string(buffer, 12), "stored upper");
  // the same file: an exclusive open through the other name conflicts, and
  // so does a lock on the same byte
  EXPECT_EQ(OpenFileHandle(upper, false, true, false, false), INVALID_OS_HANDLE);
  const TOSHandle by_upper = OpenFileHandle(upper, false, false, false, false);
  ASSERT_TRUE(LockFileRegion(by_lower, 0, 1));
  // Two handles of one process must conflict on the same byte, although they were opened through
  // different spellings.
  EXPECT_FALSE(LockFileRegion(by_upper, 0, 1));
  CloseFileHandle(by_upper);
  CloseFileHandle(by_lower);
  // This check uses the exact spelling, so on a file system that distinguishes case it would
  // reveal a second file beside Y00001.DAT.
  EXPECT_FALSE(folder_.Exists("Y00001.dat")) << "opening must not create a second file";

  const TOSHandle in_folder =
      OpenFileHandle(folder_.File("data/y00002.dat"), true, false, false, false);
  EXPECT_NE(in_folder, INVALID_OS_HANDLE);
  CloseFileHandle(in_folder);
}

TEST_F(ShareModeTest, RenameNeverReplacesAnExistingFile) {
  folder_.WriteFile("target.dat", "target");
  folder_.WriteFile("Other.DAT", "other");
  // The targets cover the exact name, a stored lower-case name asked for in upper case, and the
  // reverse. Without the lookup that ignores case, the last two would succeed and leave two files
  // differing only in case.
  for (const char* to : {"target.dat", "TARGET.DAT", "other.dat"}) {
    SCOPED_TRACE(to);
    EXPECT_FALSE(RenameFileByName(folder_.File("table.dat"), folder_.File(to)));
    // The refusal is reported as an existing file and not as a sharing violation, although both
    // give engine code 11013.
    EXPECT_EQ(GetLastOSError(), EEXIST);
    EXPECT_EQ(OSErrorToEngineCode(GetLastOSError()), 11013);
  }
  EXPECT_EQ(folder_.ReadFile("table.dat"), kContents);
  EXPECT_EQ(folder_.ReadFile("target.dat"), "target");
  EXPECT_EQ(folder_.ReadFile("Other.DAT"), "other");
}

TEST_F(ShareModeTest, RenameChangesCaseAndMovesBetweenFolders) {
  // The new name finds the source itself when case is ignored, so the rule against replacing a
  // file must not count the source as a target in the way.
  ASSERT_TRUE(RenameFileByName(folder_.File("table.dat"), folder_.File("Table.DAT")));
  EXPECT_EQ(folder_.ReadFile("Table.DAT"), kContents);
  EXPECT_FALSE(folder_.Exists("table.dat"));

  ASSERT_EQ(::mkdir(folder_.File("Backup").c_str(), 0755), 0);
  // source found in another case, target folder named in another case
  ASSERT_TRUE(RenameFileByName(folder_.File("TABLE.dat"), folder_.File("backup\\Saved.dat")));
  EXPECT_EQ(folder_.ReadFile("Backup/Saved.dat"), kContents);
  EXPECT_FALSE(folder_.Exists("Table.DAT"));
}

// The last row uses a file as if it were a folder, which gives ENOTDIR; it must reach the same
// engine code as a missing file. The exact errno is pinned for the open only, while delete and
// rename are checked by engine code.
TEST_F(ShareModeTest, MissingFilesAndFoldersMapToTheNotFoundCode) {
  struct Case {
    const char* name;
    int error;
  };
  const Case cases[] = {
      {"missing.dat", ENOENT},
      {"nofolder/missing.dat", ENOENT},
      {"table.dat/inside", ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OpenFileHandle(folder_.File(c.name), false, false, false, false), INVALID_OS_HANDLE);
    EXPECT_EQ(GetLastOSError(), c.error);
    EXPECT_EQ(OSErrorToEngineCode(GetLastOSError()), 11010);
    EXPECT_FALSE(DeleteFileByName(folder_.File(c.name)));
    EXPECT_EQ(OSErrorToEngineCode(GetLastOSError()), 11010);
    EXPECT_FALSE(RenameFileByName(folder_.File(c.name), folder_.File("x.dat")));
    EXPECT_EQ(OSErrorToEngineCode(GetLastOSError()), 11010);
  }
  // a folder is not a file
  ASSERT_EQ(::mkdir(folder_.File("sub").c_str(), 0755), 0);
  // A folder exists, so opening or creating over it must give the access code 11013 and not the
  // not-found code 11010, even for a read-only open.
  EXPECT_EQ(OpenFileHandle(folder_.File("sub"), true, false, false, false), INVALID_OS_HANDLE);
  EXPECT_EQ(OSErrorToEngineCode(GetLastOSError()), 11013);
  EXPECT_EQ(CreateFileHandle(folder_.File("sub"), false, false), INVALID_OS_HANDLE);
  EXPECT_EQ(OSErrorToEngineCode(GetLastOSError()), 11013);
}

}  // namespace
}  // namespace vedrix
