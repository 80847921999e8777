// The staging folder of a new installation and its commit, on real files in
// a temporary folder: an earlier installation in the install folder, a new
// one unpacked beside it, and the endings in between (a discard, a commit, a
// held old file, a run killed during the commit, a leftover).
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "base/closure.h"
#include "base/message_loop.h"
#include "base/thread.h"
#include "installer/staging/staged_install.h"
#include "system/data_flush.h"
#include "log/log.h"
#include "system/admin_folder.h"
#include "system/folder_access.h"
#include "tests/system/acl_test_util.h"
#include "tests/system/system_test_util.h"

namespace {

using systest::Exists;
using systest::IsDir;
using systest::Sddl;
using systest::TempFolder;

// Relative path -> contents.
using Tree = std::map<std::wstring, std::string>;

const std::vector<std::string> kLockedFiles = {"PlovexCommon.dll", "plovex.rcc", "Plovex.exe"};

// The installation that is there before, and the one the package brings.
const Tree kOld = {
    {L"bin\\Plovex.exe", "old player"},   {L"bin\\PlovexCommon.dll", "old common"},
    {L"plovex.rcc", "old resources"},     {L"bin\\old_only.dll", "code the package no longer carries"},
    {L"bin\\old_notes.txt", "data the package no longer carries"},
    {L"user\\settings.ini", "the user's"},
};
const Tree kNew = {
    {L"bin\\Plovex.exe", "new player"},   {L"bin\\PlovexCommon.dll", "new common"},
    {L"plovex.rcc", "new resources"},     {L"engine\\engine7.exe", "new engine"},
    {L"engine\\deep\\er\\data.bin", std::string(70000, 'd')},
};

// The install folder after a whole commit: the new files over the old ones;
// of the old files the package does not carry, data stays, and code in the
// program folders goes to the quarantine.
Tree Committed() {
  Tree t = kOld;
  t.erase(L"bin\\old_only.dll");
  for (const auto& f : kNew) t[f.first] = f.second;
  return t;
}

bool WriteTree(const std::wstring& root, const Tree& tree) {
  for (const auto& f : tree) {
    const std::wstring path = root + L"\\" + f.first;
    for (size_t slash = path.find(L'\\', root.size() + 1); slash != std::wstring::npos;
         slash = path.find(L'\\', slash + 1))
      CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
    if (!systest::WriteBytes(path, f.second)) return false;
  }
  return true;
}

// Every file below `root`, skipping the names in `skip` at the top.
void ReadTreeInto(const std::wstring& root, const std::wstring& relative, Tree* tree,
                  const std::vector<std::wstring>& skip) {
  WIN32_FIND_DATAW data;
  const std::wstring folder = relative.empty() ? root : root + L"\\" + relative;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    bool skipped = false;
    for (const auto& s : skip) skipped = skipped || (relative.empty() && _wcsicmp(s.c_str(), name.c_str()) == 0);
    if (skipped) continue;
    const std::wstring rel = relative.empty() ? name : relative + L"\\" + name;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      ReadTreeInto(root, rel, tree, skip);
    else
      (*tree)[rel] = systest::ReadBytes(root + L"\\" + rel);
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

Tree ReadTree(const std::wstring& root, const std::vector<std::wstring>& skip = {}) {
  Tree tree;
  ReadTreeInto(root, std::wstring(), &tree, skip);
  return tree;
}

std::string Show(const Tree& tree) {
  std::string text;
  for (const auto& f : tree) text += systest::Narrow(f.first) + "=" + f.second.substr(0, 24) + "\n";
  return text;
}

// The file's identity on its volume: a rename keeps it, a copy makes a new one.
ULONGLONG FileIdOf(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info = {};
  GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  return (ULONGLONG(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// An old file in use by a running product: open without delete sharing.
class HeldFile {
 public:
  explicit HeldFile(const std::wstring& path, DWORD share = FILE_SHARE_READ)
      : h_(CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~HeldFile() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

class StagedInstallTest : public testing::Test {
 protected:
  void SetUp() override {
    install_ = tmp_ / L"Games\\Plovex";
    staging_ = StagingFolderOf(install_);
    mark_ = CommitMarkOf(install_);
    std::wstring refused;
    ASSERT_EQ(HoldInstallFolders(install_, true, &refused), AdminFolderStatus::kHeld) << systest::Narrow(refused);
    ASSERT_TRUE(WriteTree(install_, kOld));
  }
  void TearDown() override {
    DeleteFileW(mark_.c_str());
    DiscardStaging(install_);
    ReleaseInstallFolders();
  }

  // The install folder holding exactly the old installation again.
  void ResetInstall() {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((install_ + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") systest::RemoveTree(install_ + L"\\" + name);
      } while (FindNextFileW(find, &data));
      FindClose(find);
    }
    ASSERT_TRUE(WriteTree(install_, kOld));
  }

  // A prepared staging folder holding `tree`.
  void Stage(const Tree& tree) {
    std::wstring why;
    ASSERT_EQ(PrepareStaging(install_, kLockedFiles, &why), StagingStatus::kReady) << systest::Narrow(why);
    ASSERT_TRUE(WriteTree(staging_, tree));
  }

  // The install folder without the staging machinery.
  Tree Installed() { return ReadTree(install_, {L"~staging", L"~staging.commit"}); }

  void ExpectNoStaging() {
    EXPECT_FALSE(Exists(staging_)) << "staging folder left";
    EXPECT_FALSE(Exists(mark_)) << "commit mark left";
  }

  TempFolder tmp_{L"plovex_stage_"};
  std::wstring install_, staging_, mark_;
};

TEST_F(StagedInstallTest, StagingFolderIsOneFixedNameInsideTheInstallFolder) {
  EXPECT_EQ(StagingFolderOf(L"D:\\Games\\Plovex"), L"D:\\Games\\Plovex\\~staging");
  EXPECT_EQ(StagingFolderOf(L"D:\\Games\\Plovex\\"), L"D:\\Games\\Plovex\\~staging");
  EXPECT_EQ(CommitMarkOf(L"D:\\Games\\Plovex\\"), L"D:\\Games\\Plovex\\~staging.commit");

  Stage({});
  EXPECT_TRUE(IsDir(staging_));
  EXPECT_FALSE(Exists(mark_));
  EXPECT_EQ(Installed(), kOld);
}

// Whether the stored list lets nobody but Administrators and SYSTEM write,
// and (with `want_protected`) inherits nothing.
bool AdminOnlyList(const std::wstring& path, bool want_protected) {
  PACL acl = nullptr;
  std::vector<BYTE> storage;
  bool is_protected = systest::IsProtectedFolder(path, &acl, &storage);
  return acl && !AclLetsOthersWrite(acl) && (is_protected || !want_protected);
}

// The staging folder's list is its own: an install folder that others may
// write (its list opened after its check) hands nothing down to it, and what
// is unpacked into it, and then moved, is as closed.
TEST_F(StagedInstallTest, StagingFolderHasItsOwnProtectedList) {
  PSECURITY_DESCRIPTOR open = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;AU)",
                                                                   SDDL_REVISION_1, &open, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL open_acl = nullptr;
  GetSecurityDescriptorDacl(open, &present, &open_acl, &defaulted);
  DWORD set = SetNamedSecurityInfoW(const_cast<LPWSTR>(install_.c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, open_acl, nullptr);
  LocalFree(open);
  ASSERT_EQ(set, static_cast<DWORD>(ERROR_SUCCESS));
  if (Sddl(install_).find("AU") == std::string::npos)
    GTEST_SKIP() << "needs Windows: the staging folder keeps its own protected list (access lists are not kept here)";

  Stage({{L"bin\\new.dll", "new"}});
  EXPECT_TRUE(AdminOnlyList(staging_, true)) << Sddl(staging_);
  EXPECT_TRUE(AdminOnlyList(staging_ + L"\\bin\\new.dll", false)) << Sddl(staging_ + L"\\bin\\new.dll");
  ASSERT_TRUE(CommitStaging(install_, kLockedFiles).success);
  EXPECT_TRUE(AdminOnlyList(install_ + L"\\bin\\new.dll", false)) << Sddl(install_ + L"\\bin\\new.dll");
}

// A mismatch, a failure or a close before the commit: the staging folder goes,
// whatever it holds, and the previous installation is as it was.
TEST_F(StagedInstallTest, EndingsBeforeTheCommitLeaveThePreviousInstallation) {
  struct Case {
    const char* ending;
    Tree staged;
    const wchar_t* read_only;  // a staged file the extractor marked read-only
  } cases[] = {
      {"MD5 mismatch after the whole package was unpacked", kNew, L"engine\\deep\\er\\data.bin"},
      {"decoder failure half way", {{L"bin\\Plovex.exe", "new player"}, {L"engine\\deep\\er\\data.bin", "half"}},
       nullptr},
      {"window closed before the first file", {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ending);
    Stage(c.staged);
    if (c.read_only) SetFileAttributesW((staging_ + L"\\" + c.read_only).c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(DiscardStaging(install_));
    ExpectNoStaging();
    EXPECT_EQ(Installed(), kOld) << Show(Installed());
    EXPECT_TRUE(DiscardStaging(install_)) << "nothing left is nothing to do";
  }
}

TEST_F(StagedInstallTest, CommitReplacesAddsKeepsAndRemovesTheStagingFolder) {
  Stage(kNew);
  const ULONGLONG staged_id = FileIdOf(staging_ + L"\\engine\\deep\\er\\data.bin");
  ASSERT_NE(staged_id, 0u);

  CommitOutcome outcome = CommitStaging(install_, kLockedFiles);
  EXPECT_TRUE(outcome.success) << systest::Narrow(outcome.failedPath);
  EXPECT_TRUE(outcome.begun);
  EXPECT_EQ(outcome.movedFiles, static_cast<int>(kNew.size()));
  EXPECT_EQ(outcome.heldFiles, "");
  EXPECT_FALSE(outcome.lockedHit);
  EXPECT_EQ(Installed(), Committed()) << Show(Installed());
  ExpectNoStaging();
  EXPECT_EQ(FileIdOf(install_ + L"\\engine\\deep\\er\\data.bin"), staged_id) << "moved by rename, not copied";
}

// An old data file in use stays as it was and is named; the rest is
// committed. Old code in use by anyone but a product process that was asked
// to stop fails the commit after its mark: the next run finishes it.
TEST_F(StagedInstallTest, HeldOldFilesStayOrFailTheCommitByKind) {
  struct Case {
    const wchar_t* held;       // old file held open, or null
    const wchar_t* read_only;  // old file marked read-only, or null
    bool committed;            // the commit went through
    std::string held_files;
    bool locked_hit;
  } cases[] = {
      {L"plovex.rcc", nullptr, true, "plovex.rcc,", true},
      {L"user\\settings.ini", nullptr, true, "", false},  // not carried: nothing to replace
      {nullptr, L"plovex.rcc", true, "", false},           // read-only is not in use
      {nullptr, L"bin\\Plovex.exe", true, "", false},
      {L"bin\\PlovexCommon.dll", nullptr, false, "", false},
      {L"engine\\engine7.exe", nullptr, false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held ? systest::Narrow(c.held) : "read-only " + systest::Narrow(c.read_only));
    ResetInstall();
    if (c.held && !Exists(install_ + L"\\" + c.held)) {
      ASSERT_TRUE(WriteTree(install_, {{c.held, "old one, in use"}}));
    }
    if (c.read_only) SetFileAttributesW((install_ + L"\\" + c.read_only).c_str(), FILE_ATTRIBUTE_READONLY);
    Tree before = Installed();
    Stage(kNew);

    CommitOutcome outcome;
    {
      HeldFile hold(c.held ? install_ + L"\\" + c.held : std::wstring());
      ASSERT_EQ(hold.ok(), c.held != nullptr);
      outcome = CommitStaging(install_, kLockedFiles);
    }
    EXPECT_EQ(outcome.success, c.committed) << systest::Narrow(outcome.failedPath);
    EXPECT_TRUE(outcome.begun);
    EXPECT_EQ(outcome.heldFiles, c.held_files);
    EXPECT_EQ(outcome.lockedHit, c.locked_hit);
    if (!c.committed) {
      EXPECT_EQ(outcome.failedPath, install_ + L"\\" + c.held);
      EXPECT_TRUE(Exists(mark_)) << "the mark stays for the next run";
      EXPECT_EQ(RecoverStaging(install_, kLockedFiles), RecoveryResult::kRolledForward) << "once it is let go";
      EXPECT_EQ(Installed(), Committed()) << Show(Installed());
      ExpectNoStaging();
      continue;
    }
    Tree expected = before;
    expected.erase(L"bin\\old_only.dll");
    for (const auto& f : kNew) expected[f.first] = f.second;
    if (!c.held_files.empty()) expected[c.held] = before[c.held];  // stayed as it was
    EXPECT_EQ(Installed(), expected) << Show(Installed());
    EXPECT_EQ(outcome.movedFiles, static_cast<int>(kNew.size()) - (c.held_files.empty() ? 0 : 1));
    ExpectNoStaging();
  }
}

// A staged copy that another program keeps open is not an old file in use:
// the old file must not be kept in its place. The commit fails (its mark
// stays) and the next run finishes it. (This reader lets others write the
// file, so that its data can be flushed before the mark.)
TEST_F(StagedInstallTest, StagedCopyInUseIsNotTakenForAHeldOldFile) {
  Stage(kNew);
  CommitOutcome outcome;
  {
    HeldFile scanner(staging_ + L"\\bin\\PlovexCommon.dll", FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(scanner.ok());
    outcome = CommitStaging(install_, kLockedFiles);
  }
  EXPECT_FALSE(outcome.success);
  EXPECT_TRUE(outcome.begun);
  EXPECT_EQ(outcome.heldFiles, "");
  EXPECT_EQ(outcome.failedPath, staging_ + L"\\bin\\PlovexCommon.dll");
  EXPECT_EQ(RecoverStaging(install_, kLockedFiles), RecoveryResult::kRolledForward);
  ExpectNoStaging();
  EXPECT_EQ(Installed(), Committed()) << Show(Installed());
}

// The staged files' data is on the disk before the mark says the commit is
// to be finished: a staged file whose data cannot be flushed (another
// program holds it against writers) stops the commit before its mark, and
// the earlier installation stays as it was.
TEST_F(StagedInstallTest, StagedDataThatCannotBeFlushedStopsTheCommitBeforeItsMark) {
  Stage(kNew);
  std::wstring unflushed;
  EXPECT_TRUE(FlushFilesUnder(staging_, &unflushed));
  CommitOutcome outcome;
  {
    HeldFile reader(staging_ + L"\\engine\\engine7.exe", FILE_SHARE_READ);
    ASSERT_TRUE(reader.ok());
    EXPECT_FALSE(FlushFilesUnder(staging_, &unflushed));
    EXPECT_EQ(unflushed, staging_ + L"\\engine\\engine7.exe");
    if (FlushVolumeOf(install_)) GTEST_SKIP() << "the volume itself can be flushed here: no file is flushed alone";
    outcome = CommitStaging(install_, kLockedFiles);
  }
  EXPECT_FALSE(outcome.success);
  EXPECT_FALSE(outcome.begun);
  EXPECT_EQ(outcome.failedPath, staging_ + L"\\engine\\engine7.exe");
  EXPECT_EQ(GetFileAttributesW((install_ + L"\\~staging.commit").c_str()), INVALID_FILE_ATTRIBUTES) << "no mark";
  EXPECT_EQ(Installed(), kOld) << Show(Installed());
  EXPECT_EQ(RecoverStaging(install_, kLockedFiles), RecoveryResult::kDiscarded);
  ExpectNoStaging();
  EXPECT_EQ(Installed(), kOld) << Show(Installed());
}

// A run killed during its commit leaves the mark; whatever point it reached,
// the next run's recovery (or preparation) finishes the commit, and nothing
// but finishing it is allowed.
TEST_F(StagedInstallTest, CommitKilledHalfWayIsRolledForward) {
  enum Finisher { kRecover, kPrepare };
  struct Case {
    const char* killed;
    std::vector<std::wstring> moved_by_hand;
    bool staging_gone;
    Finisher finisher;
    RecoveryResult result;
  } cases[] = {
      {"right after the mark", {}, false, kRecover, RecoveryResult::kRolledForward},
      {"after some renames", {L"bin\\Plovex.exe", L"engine\\deep\\er\\data.bin"}, false, kRecover,
       RecoveryResult::kRolledForward},
      {"after some renames, next run prepares", {L"plovex.rcc"}, false, kPrepare, RecoveryResult::kRolledForward},
      {"after every rename",
       {L"bin\\Plovex.exe", L"bin\\PlovexCommon.dll", L"plovex.rcc", L"engine\\engine7.exe",
        L"engine\\deep\\er\\data.bin"},
       false, kRecover, RecoveryResult::kRolledForward},
      {"after the staging folder was removed", {}, true, kRecover, RecoveryResult::kNothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.killed);
    ResetInstall();
    Stage(kNew);
    ASSERT_TRUE(WriteCommitMark(install_));
    ASSERT_TRUE(Exists(mark_));
    for (const std::wstring& rel : c.moved_by_hand) {
      CreateDirectoryW((install_ + L"\\engine").c_str(), nullptr);
      CreateDirectoryW((install_ + L"\\engine\\deep").c_str(), nullptr);
      CreateDirectoryW((install_ + L"\\engine\\deep\\er").c_str(), nullptr);
      ASSERT_TRUE(MoveFileExW((staging_ + L"\\" + rel).c_str(), (install_ + L"\\" + rel).c_str(),
                              MOVEFILE_REPLACE_EXISTING));
    }
    if (c.staging_gone) {
      // The whole commit was done; only the mark's removal was missed.
      ASSERT_TRUE(CommitStaging(install_, kLockedFiles).success);
      ASSERT_TRUE(WriteCommitMark(install_));
    } else {
      EXPECT_FALSE(DiscardStaging(install_)) << "a begun commit is never undone";
      EXPECT_TRUE(IsDir(staging_));
    }

    if (c.finisher == kRecover) {
      EXPECT_EQ(RecoverStaging(install_, kLockedFiles), c.result);
      ExpectNoStaging();
    } else {
      std::wstring why;
      EXPECT_EQ(PrepareStaging(install_, kLockedFiles, &why), StagingStatus::kReady) << systest::Narrow(why);
      EXPECT_TRUE(IsDir(staging_));
      EXPECT_EQ(ReadTree(staging_), Tree()) << "a fresh, empty staging folder";
      EXPECT_FALSE(Exists(mark_));
      EXPECT_TRUE(DiscardStaging(install_));
    }
    EXPECT_EQ(Installed(), Committed()) << Show(Installed());
  }
}

// The same with a real kill: a second process of this program unpacks and
// commits a large tree and is ended as soon as its mark appears.
const wchar_t kChildInstallVariable[] = L"PLOVEX_STAGING_CHILD_INSTALL";

Tree Bulk() {
  Tree t = kNew;
  for (int i = 0; i < 1000; i++) t[L"bulk\\f" + std::to_wstring(i)] = "bulk " + std::to_string(i);
  return t;
}

// Run only as the child of the test below.
TEST(StagedInstallChild, DISABLED_CommitUntilKilled) {
  wchar_t install[MAX_PATH] = {};
  ASSERT_NE(GetEnvironmentVariableW(kChildInstallVariable, install, MAX_PATH), 0u);
  std::wstring refused, why;
  ASSERT_EQ(HoldInstallFolders(install, false, &refused), AdminFolderStatus::kHeld);
  ASSERT_EQ(PrepareStaging(install, kLockedFiles, &why), StagingStatus::kReady);
  ASSERT_TRUE(WriteTree(StagingFolderOf(install), Bulk()));
  CommitStaging(install, kLockedFiles);
}

TEST_F(StagedInstallTest, CommitOfAKilledProcessIsRolledForward) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = systest::Quote(self) +
                      L" --gtest_also_run_disabled_tests --gtest_filter=StagedInstallChild.DISABLED_CommitUntilKilled";
  // The earlier installation has the bulk's folder too: its files move one
  // rename at a time, not in one, so the commit is caught half way.
  ASSERT_TRUE(WriteTree(install_, {{L"bulk\\old", "old bulk"}}));
  SetEnvironmentVariableW(kChildInstallVariable, install_.c_str());
  HANDLE changes = FindFirstChangeNotificationW(install_.c_str(), TRUE,
                                                FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME);
  ASSERT_NE(changes, INVALID_HANDLE_VALUE);
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  std::vector<wchar_t> writable(line.begin(), line.end());
  writable.push_back(0);
  ASSERT_TRUE(CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                             &si, &pi));
  SetEnvironmentVariableW(kChildInstallVariable, nullptr);
  CloseHandle(pi.hThread);
  // Ended once its mark is there and the first staged files have arrived.
  // Only names are looked at: a file this test opened while the child moved
  // a staged copy onto it would be an old file in use, kept by the commit.
  auto some_moved = [this] {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((install_ + L"\\bulk\\f*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) FindClose(find);
    return find != INVALID_HANDLE_VALUE;
  };
  bool marked = false, moving = false;
  HANDLE waits[] = {changes, pi.hProcess};
  while (!moving && WaitForMultipleObjects(2, waits, FALSE, 60000) == WAIT_OBJECT_0) {
    marked = marked || Exists(mark_);
    moving = marked && some_moved();
    FindNextChangeNotification(changes);
  }
  TerminateProcess(pi.hProcess, 9);
  WaitForSingleObject(pi.hProcess, 30000);
  CloseHandle(pi.hProcess);
  FindCloseChangeNotification(changes);
  ASSERT_TRUE(moving) << "the child ended before its commit was under way";
  ASSERT_TRUE(IsDir(staging_)) << "the child finished its commit before it was ended";

  EXPECT_FALSE(DiscardStaging(install_));
  EXPECT_EQ(RecoverStaging(install_, kLockedFiles), RecoveryResult::kRolledForward);
  ExpectNoStaging();
  Tree expected = kOld;
  expected.erase(L"bin\\old_only.dll");
  expected[L"bulk\\old"] = "old bulk";
  for (const auto& f : Bulk()) expected[f.first] = f.second;
  EXPECT_EQ(Installed(), expected);
}

// A commit that fails after its mark (a file of the old installation where
// the package has a folder) is not undone either: once the obstacle is gone,
// the next run finishes it.
TEST_F(StagedInstallTest, FailedCommitKeepsItsMarkForTheNextRun) {
  ASSERT_TRUE(systest::WriteBytes(install_ + L"\\engine", "a file where a folder belongs"));
  Stage(kNew);
  CommitOutcome outcome = CommitStaging(install_, kLockedFiles);
  EXPECT_FALSE(outcome.success);
  EXPECT_TRUE(outcome.begun);
  EXPECT_EQ(outcome.failedPath, install_ + L"\\engine");
  EXPECT_TRUE(Exists(mark_));
  EXPECT_TRUE(IsDir(staging_));
  EXPECT_EQ(RecoverStaging(install_, kLockedFiles), RecoveryResult::kFailed) << "still in the way";
  EXPECT_TRUE(Exists(mark_));

  ASSERT_TRUE(DeleteFileW((install_ + L"\\engine").c_str()));
  EXPECT_EQ(RecoverStaging(install_, kLockedFiles), RecoveryResult::kRolledForward);
  ExpectNoStaging();
  EXPECT_EQ(Installed(), Committed()) << Show(Installed());
}

// A staging folder left without the mark holds bytes of a package that never
// proved itself: it is deleted, and nothing of it reaches the install folder.
TEST_F(StagedInstallTest, LeftoverWithoutMarkIsDeleted) {
  enum Finisher { kRecover, kPrepare };
  struct Case {
    const char* leftover;
    Finisher finisher;
    bool staging_is_file;
  } cases[] = {
      {"unpacked tree, next run recovers", kRecover, false},
      {"unpacked tree, next run prepares", kPrepare, false},
      {"a file in the staging folder's place", kRecover, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leftover);
    if (c.staging_is_file) {
      ASSERT_TRUE(systest::WriteBytes(staging_, "not a folder"));
    } else {
      Stage(kNew);
    }
    if (c.finisher == kRecover) {
      EXPECT_EQ(RecoverStaging(install_, kLockedFiles), RecoveryResult::kDiscarded);
      ExpectNoStaging();
    } else {
      std::wstring why;
      EXPECT_EQ(PrepareStaging(install_, kLockedFiles, &why), StagingStatus::kReady) << systest::Narrow(why);
      EXPECT_EQ(ReadTree(staging_), Tree()) << "a fresh, empty staging folder";
      EXPECT_TRUE(DiscardStaging(install_));
    }
    EXPECT_EQ(Installed(), kOld) << Show(Installed());
  }
  EXPECT_EQ(RecoverStaging(install_, kLockedFiles), RecoveryResult::kNothing);
}

// The staging folder adds its name to every path: a file whose path fits
// the old limit in the install folder may exceed it in the staging folder.
TEST_F(StagedInstallTest, PathsBeyondTheOldLimitAreCommitted) {
  std::wstring folder = L"engine";
  while (install_.size() + folder.size() < MAX_PATH - 40) folder += L"\\abcdefghij";
  // 255 characters in the install folder, 264 in the staging folder.
  const std::wstring file = folder + L"\\" + std::wstring(255 - install_.size() - 2 - folder.size(), L'n');
  ASSERT_LT((install_ + L"\\" + file).size(), size_t(MAX_PATH));
  ASSERT_GT((staging_ + L"\\" + file).size(), size_t(MAX_PATH)) << "the staged path is past the limit";
  Stage({});
  // Written as the extractor would, through the long form.
  ASSERT_TRUE(WriteTree(L"\\\\?\\" + staging_, {{file, "deep"}}));

  CommitOutcome outcome = CommitStaging(install_, kLockedFiles);
  EXPECT_TRUE(outcome.success) << systest::Narrow(outcome.failedPath);
  EXPECT_EQ(outcome.movedFiles, 1);
  EXPECT_EQ(systest::ReadBytes(L"\\\\?\\" + install_ + L"\\" + file), "deep");
  ExpectNoStaging();
}

// Names the commit refuses before it writes its mark: nothing is moved, and
// the staging folder can be discarded.
TEST_F(StagedInstallTest, RefusedTreesMoveNothing) {
  struct Case {
    const wchar_t* name;
  } cases[] = {
      {L"~staging.commit"},  // would stand for the mark of a begun commit
      {L"~STAGING"},         // would land on the staging folder itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(systest::Narrow(c.name));
    Tree staged = kNew;
    staged[c.name] = "planted";
    Stage(staged);
    CommitOutcome outcome = CommitStaging(install_, kLockedFiles);
    EXPECT_FALSE(outcome.success);
    EXPECT_FALSE(outcome.begun);
    EXPECT_EQ(outcome.movedFiles, 0);
    EXPECT_EQ(outcome.failedPath, staging_ + L"\\" + c.name);
    EXPECT_FALSE(Exists(mark_)) << "no mark written";
    EXPECT_TRUE(DiscardStaging(install_));
    ExpectNoStaging();
    EXPECT_EQ(Installed(), kOld) << Show(Installed());
  }
}

TEST_F(StagedInstallTest, NothingWithoutTheInstallFolderHeld) {
  Stage(kNew);
  ReleaseInstallFolders();
  std::wstring why;
  EXPECT_EQ(PrepareStaging(install_, kLockedFiles, &why), StagingStatus::kRefused);
  EXPECT_FALSE(why.empty());
  CommitOutcome outcome = CommitStaging(install_, kLockedFiles);
  EXPECT_FALSE(outcome.success);
  EXPECT_FALSE(outcome.begun);
  EXPECT_EQ(RecoverStaging(install_, kLockedFiles), RecoveryResult::kFailed);
  EXPECT_EQ(Installed(), kOld);
  EXPECT_FALSE(Exists(mark_));
}

// The lines readers of the log match, written while the staging work runs
// on the file thread, as it does in the program.
class StagedInstallLogTest : public StagedInstallTest {
 protected:
  void SetUp() override {
    loop_ = new base::MessageLoop(base::MessageLoop::TYPE_UI);
    base::RegisterThreadLoop(base::THREAD_UI, loop_);
    base::StartWorkerThreads();
    // The process-wide log starts once, into a folder of its own.
    static const std::wstring folder = [] {
      wchar_t tmp[MAX_PATH] = {};
      GetTempPathW(MAX_PATH, tmp);
      const std::wstring dir = std::wstring(tmp) + L"plovex_staginglog_" + std::to_wstring(GetCurrentProcessId());
      systest::RemoveTree(dir);
      CreateDirectoryW(dir.c_str(), nullptr);
      simlog::GetLog().SetFilePrefix("StagingLog");
      simlog::GetLog().Start(3, dir);
      return dir;
    }();
    log_file_ = folder + L"\\StagingLog0.log";
    SIMLOG_ALWAYS("test", "---- staging");
    StagedInstallTest::SetUp();
  }
  void TearDown() override {
    StagedInstallTest::TearDown();
    base::RegisterThreadLoop(base::THREAD_UI, nullptr);
    delete loop_;
  }

  // Runs `work` on the file thread and waits for it.
  void OnFileThread(std::function<void()> work) {
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    base::PostToThread(base::THREAD_FILE, base::MakeLambdaClosure([work, done] {
                         work();
                         SetEvent(done);
                       }));
    ASSERT_EQ(WaitForSingleObject(done, 60000), WAIT_OBJECT_0);
    CloseHandle(done);
  }

  // The log since this test began: the lines wait on the UI loop, then on
  // the log thread.
  std::string Log() {
    loop_->PostQuit();
    loop_->Run();
    HANDLE written = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    base::LogThread()->GetLoop()->PostTask(base::MakeLambdaClosure([written] { SetEvent(written); }));
    WaitForSingleObject(written, 10000);
    CloseHandle(written);
    std::string text = systest::ReadBytes(log_file_);
    size_t at = text.rfind("---- staging");
    return at == std::string::npos ? std::string() : text.substr(at);
  }

  base::MessageLoop* loop_ = nullptr;
  std::wstring log_file_;
};

TEST_F(StagedInstallLogTest, EachStepIsLogged) {
  CommitOutcome held;
  RecoveryResult discarded = RecoveryResult::kFailed, rolled = RecoveryResult::kFailed;
  const std::wstring install = install_, staging = staging_;
  OnFileThread([&] {
    std::wstring why;
    // A commit with a data file in use, a leftover without the mark, one with it.
    if (PrepareStaging(install, kLockedFiles, &why) == StagingStatus::kReady && WriteTree(staging, kNew)) {
      HeldFile hold(install + L"\\plovex.rcc");
      held = CommitStaging(install, kLockedFiles);
    }
    if (PrepareStaging(install, kLockedFiles, &why) == StagingStatus::kReady && WriteTree(staging, kNew))
      discarded = RecoverStaging(install, kLockedFiles);
    if (PrepareStaging(install, kLockedFiles, &why) == StagingStatus::kReady && WriteTree(staging, kNew) &&
        WriteCommitMark(install))
      rolled = RecoverStaging(install, kLockedFiles);
  });
  EXPECT_TRUE(held.success);
  EXPECT_EQ(discarded, RecoveryResult::kDiscarded);
  EXPECT_EQ(rolled, RecoveryResult::kRolledForward);
  const std::string log = Log();
  size_t at = 0;
  for (const char* line : {"Commit staged files", "Can not delete:plovex.rcc,", "quarantined: ", "old_only.dll -> ",
                           "Commit staged files end: 4 moved",
                           "staging folder discarded", "Commit staged files", "Commit staged files end: 5 moved",
                           "staging folder rolled forward"}) {
    size_t found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << log;
    if (found != std::string::npos) at = found + strlen(line);
  }
}

// The decisions on their own, as only real Windows shows them on disk.
TEST(StagedInstallDecisions, LinksAreNeverEnteredNorMoved) {
  struct Case {
    DWORD attributes;
    StagedEntry kind;
  } cases[] = {
      {FILE_ATTRIBUTE_NORMAL, StagedEntry::kFile},
      {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, StagedEntry::kFile},
      {FILE_ATTRIBUTE_DIRECTORY, StagedEntry::kFolder},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, StagedEntry::kLink},  // junction
      {FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE, StagedEntry::kLink},    // file link
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyStagedEntry(c.attributes), c.kind) << std::hex << c.attributes;
}

TEST(StagedInstallDecisions, OnlyAnOldFileInUseIsHeld) {
  struct Case {
    DWORD error;
    DWORD target;
    bool staged_free;
    bool held;
  } cases[] = {
      {ERROR_SHARING_VIOLATION, FILE_ATTRIBUTE_ARCHIVE, true, true},
      {ERROR_ACCESS_DENIED, FILE_ATTRIBUTE_ARCHIVE, true, true},  // a running program's image
      {ERROR_USER_MAPPED_FILE, FILE_ATTRIBUTE_NORMAL, true, true},
      {ERROR_LOCK_VIOLATION, FILE_ATTRIBUTE_NORMAL, true, true},
      {ERROR_SHARING_VIOLATION, FILE_ATTRIBUTE_ARCHIVE, false, false},  // the staged copy is the one taken
      {ERROR_ACCESS_DENIED, INVALID_FILE_ATTRIBUTES, true, false},     // nothing there to be in use
      {ERROR_ACCESS_DENIED, FILE_ATTRIBUTE_DIRECTORY, true, false},
      {ERROR_SHARING_VIOLATION, FILE_ATTRIBUTE_REPARSE_POINT, true, false},
      {ERROR_DISK_FULL, FILE_ATTRIBUTE_ARCHIVE, true, false},
      {ERROR_PATH_NOT_FOUND, FILE_ATTRIBUTE_ARCHIVE, true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsHeldTarget(c.error, c.target, c.staged_free), c.held) << c.error << " " << c.target << " "
                                                                       << c.staged_free;
}

TEST_F(StagedInstallTest, JunctionInTheStagingFolderIsNeverFollowed) {
  if (systest::RunningUnderWine())
    GTEST_SKIP() << "needs Windows: a junction in the staging folder refuses the commit and is unlinked by the "
                    "discard, its target untouched (Wine makes no junctions)";
  TempFolder outside(L"plovex_outside_");
  ASSERT_TRUE(systest::WriteBytes(outside / L"precious.txt", "keep me"));
  Stage(kNew);
  const std::wstring planted = staging_ + L"\\engine\\planted";
  ASSERT_TRUE(systest::MakeJunction(planted, outside.path()));
  CommitOutcome outcome = CommitStaging(install_, kLockedFiles);
  EXPECT_FALSE(outcome.success);
  EXPECT_FALSE(outcome.begun);
  EXPECT_EQ(outcome.failedPath, planted);
  EXPECT_EQ(Installed(), kOld) << Show(Installed());
  EXPECT_TRUE(DiscardStaging(install_));
  ExpectNoStaging();
  EXPECT_EQ(ReadTree(outside.path()), Tree({{L"precious.txt", "keep me"}}));
}

}  // namespace
