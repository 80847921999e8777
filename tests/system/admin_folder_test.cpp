// Folders the elevated installation writes into and runs from: who must own
// them, what their list may allow, and the hold from check to use.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <string>

#include "system/admin_folder.h"
#include "system/volume_security.h"
#include "acl_test_util.h"
#include "system_test_util.h"

namespace {

using systest::TempFolder;

const wchar_t kUserSid[] = L"S-1-5-21-1-2-3-1001";

FolderControl ControlOfSddl(const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
    ADD_FAILURE() << "bad SDDL";
    return FolderControl::kForeignOwner;
  }
  FolderControl control = JudgeFolderSecurity(sd);
  LocalFree(sd);
  return control;
}

TEST(AdminFolder, OwnersAndLists) {
  const std::wstring user = kUserSid;
  const std::wstring ti = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
  struct Case {
    std::wstring sddl;
    FolderControl control;
  } cases[] = {
      {L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)", FolderControl::kAdminOnly},
      {L"O:SYD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", FolderControl::kAdminOnly},
      {L"O:" + ti + L"D:(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)", FolderControl::kAdminOnly},
      {L"O:BAD:(A;OICI;FA;;;BA)(D;OICI;FA;;;WD)", FolderControl::kAdminOnly},  // a deny entry takes nothing
      // An administrator's folder that others may write: repaired, not refused.
      {L"O:BAD:(A;OICI;FA;;;BA)(A;OICIID;0x1301bf;;;AU)", FolderControl::kAdminOpenList},
      {L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;WD)", FolderControl::kAdminOpenList},
      {L"O:BAD:P(A;OICI;FA;;;BA)(A;CIOI;0x100116;;;BU)", FolderControl::kAdminOpenList},  // create and delete
      {L"O:BAD:P(A;OICI;FA;;;BA)(A;;WD;;;" + user + L")", FolderControl::kAdminOpenList},  // may change rights
      // Anyone else's folder: its owner may change its list and contents at any time.
      {L"O:" + user + L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", FolderControl::kForeignOwner},
      {L"O:BUD:P(A;OICI;FA;;;BA)", FolderControl::kForeignOwner},
      {L"O:AUD:P(A;OICI;FA;;;BA)", FolderControl::kForeignOwner},
      {L"O:WDD:P(A;OICI;FA;;;BA)", FolderControl::kForeignOwner},
      {L"D:P(A;OICI;FA;;;BA)", FolderControl::kForeignOwner},  // no owner to read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(systest::Narrow(c.sddl));
    EXPECT_EQ(ControlOfSddl(c.sddl), c.control);
  }
  // No list at all lets everyone do everything.
  SECURITY_DESCRIPTOR open;
  InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION);
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(admins);
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size));
  SetSecurityDescriptorOwner(&open, admins, FALSE);
  SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE);
  EXPECT_EQ(JudgeFolderSecurity(&open), FolderControl::kAdminOpenList);
  EXPECT_EQ(JudgeFolderSecurity(nullptr), FolderControl::kForeignOwner);
}

TEST(AdminFolder, EngineFolderIsBesideTheInstallFolder) {
  EXPECT_EQ(EngineFolderBeside(L"D:\\Games\\Plovex"), L"D:\\Games\\ZODaziri");
  EXPECT_EQ(EngineFolderBeside(L"D:\\Games\\Plovex\\"), L"D:\\Games\\ZODaziri");
  EXPECT_EQ(EngineFolderBeside(L"C:\\Plovex"), L"C:\\ZODaziri");
}

// What is made is made whole, parents first; what must exist is never made;
// what is not a folder is never taken for one.
TEST(AdminFolder, MadeMissingOrRefusedByKind) {
  TempFolder tmp(L"adminf");
  AdminFolderStatus status = AdminFolderStatus::kHeld;
  EXPECT_EQ(CAdminFolder::Hold(tmp / L"absent", false, &status), nullptr);
  EXPECT_EQ(status, AdminFolderStatus::kMissing);
  EXPECT_EQ(GetFileAttributesW((tmp / L"absent").c_str()), INVALID_FILE_ATTRIBUTES) << "not made";

  std::unique_ptr<CAdminFolder> made = CAdminFolder::Hold(tmp / L"a\\b\\Plovex", true, &status);
  ASSERT_NE(made, nullptr) << AdminFolderStatusText(status);
  EXPECT_TRUE(made->StillInPlace());
  EXPECT_TRUE(systest::IsDir(tmp / L"a\\b\\Plovex"));

  ASSERT_TRUE(systest::WriteBytes(tmp / L"file", "x"));
  EXPECT_EQ(CAdminFolder::Hold(tmp / L"file", true, &status), nullptr);
  EXPECT_EQ(status, AdminFolderStatus::kNotAFolder);

  for (const wchar_t* odd : {L"relative\\Plovex", L"\\\\server\\share\\Plovex", L""}) {
    EXPECT_EQ(CAdminFolder::Hold(odd, true, &status), nullptr) << systest::Narrow(odd);
    EXPECT_EQ(status, AdminFolderStatus::kCannotOpen);
  }
  made.reset();
}

TEST(AdminFolder, InstallFoldersAreHeldTogetherAndLetGo) {
  TempFolder tmp(L"adminh");
  const std::wstring install = tmp / L"Games\\Plovex";
  std::wstring refused;
  ASSERT_EQ(HoldInstallFolders(install, true, &refused), AdminFolderStatus::kHeld) << systest::Narrow(refused);
  EXPECT_TRUE(systest::IsDir(tmp / L"Games\\ZODaziri")) << "the engine's folder is made beside it";
  EXPECT_TRUE(InstallFoldersHeld(install));
  EXPECT_TRUE(InstallFoldersHeld(install + L"\\"));
  EXPECT_FALSE(InstallFoldersHeld(tmp / L"Games\\Other"));
  ReleaseInstallFolders();
  EXPECT_FALSE(InstallFoldersHeld(install));

  // A file where the engine's folder belongs: nothing is held.
  ASSERT_TRUE(RemoveDirectoryW((tmp / L"Games\\ZODaziri").c_str()));
  ASSERT_TRUE(systest::WriteBytes(tmp / L"Games\\ZODaziri", "planted"));
  EXPECT_EQ(HoldInstallFolders(install, true, &refused), AdminFolderStatus::kNotAFolder);
  EXPECT_EQ(refused, tmp / L"Games\\ZODaziri");
  EXPECT_FALSE(InstallFoldersHeld(install));
}

bool AncestorOf(const std::wstring& self, const std::wstring& parent, bool owners_tell, PSID own = nullptr) {
  PSECURITY_DESCRIPTOR a = nullptr, b = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(self.c_str(), SDDL_REVISION_1, &a, nullptr) ||
      !ConvertStringSecurityDescriptorToSecurityDescriptorW(parent.c_str(), SDDL_REVISION_1, &b, nullptr)) {
    ADD_FAILURE() << "bad SDDL";
    return false;
  }
  bool safe = IsAncestorAdminOnly(a, b, owners_tell, own);
  LocalFree(a);
  LocalFree(b);
  return safe;
}

// A folder above the install folder must be one that only administrators can
// rename or replace: judged from its owner, its own list (rights that act on
// itself) and its parent's (rights over what the parent holds).
TEST(AdminFolder, FoldersAboveByOwnerAndLists) {
  const std::wstring user = kUserSid;
  const std::wstring ti = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
  // A drive root as Windows makes it: users may add folders, nothing more.
  const std::wstring root = L"O:SYD:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;;0x4;;;AU)(A;OICIIO;SDGXGWGR;;;AU)"
                            L"(A;OICI;0x1200a9;;;BU)";
  const std::wstring program_files = L"O:" + ti + L"D:P(A;CIIO;GA;;;CO)(A;;FA;;;" + ti +
                                     L")(A;;0x1301bf;;;SY)(A;;0x1301bf;;;BA)(A;;0x1200a9;;;BU)";
  struct Case {
    const char* what;
    std::wstring self;
    std::wstring parent;
    bool owners_tell;
    bool safe;
  } cases[] = {
      {"Program Files under the root", program_files, root, true, true},
      {"an administrator's folder, inheriting from the root", L"O:BAD:(A;ID;FA;;;BA)(A;OICIIOID;SDGXGWGR;;;AU)",
       root, true, true},
      {"a folder a user made at the root", L"O:" + user + L"D:(A;;FA;;;" + user + L")", root, true, false},
      {"users may delete it", L"O:BAD:(A;;FA;;;BA)(A;;SD;;;BU)", root, true, false},
      {"users may change its list", L"O:BAD:(A;;FA;;;BA)(A;;WD;;;" + user + L")", root, true, false},
      {"everyone has full control", L"O:BAD:(A;OICI;FA;;;WD)", root, true, false},
      {"its parent lets users delete what it holds", L"O:BAD:(A;;FA;;;BA)", L"D:(A;;FA;;;BA)(A;;0x40;;;BU)", true,
       false},
      {"its parent lets users change its list", L"O:BAD:(A;;FA;;;BA)", L"D:(A;;FA;;;BA)(A;;WD;;;BU)", true, false},
      {"a right only for what it holds", L"O:BAD:(A;;FA;;;BA)(A;OICIIO;SD;;;BU)", root, true, true},
      {"no list at all", L"O:BA", root, true, false},
      // Where owners tell nothing (Wine) only the lists judge, and the
      // account we run as stands for the administrator.
      {"any owner where owners tell nothing", L"O:" + user + L"D:(A;;FA;;;BA)", root, false, true},
      {"everyone may write, even so", L"O:" + user + L"D:(A;;FA;;;WD)", root, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AncestorOf(c.self, c.parent, c.owners_tell), c.safe);
  }
  PSID own = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(kUserSid, &own));
  const std::wstring mine = L"O:" + user + L"D:(A;;FA;;;" + user + L")";
  EXPECT_TRUE(AncestorOf(mine, root, false, own)) << "our own account, where owners tell nothing";
  EXPECT_FALSE(AncestorOf(mine, root, true, own)) << "our own account is a user's where owners tell";
  LocalFree(own);
}

// The volume must store access lists; a drive that cannot be asked is left
// to the folder's own checks.
TEST(AdminFolder, VolumesByTheirFlags) {
  EXPECT_EQ(JudgeVolume(true, FILE_PERSISTENT_ACLS | FILE_UNICODE_ON_DISK), VolumeVerdict::kKeepsAccessLists);
  EXPECT_EQ(JudgeVolume(true, FILE_UNICODE_ON_DISK | FILE_CASE_PRESERVED_NAMES), VolumeVerdict::kNoAccessLists);
  EXPECT_EQ(JudgeVolume(false, FILE_PERSISTENT_ACLS), VolumeVerdict::kUnknown);
  for (const wchar_t* name : {L"NTFS", L"ReFS", L"ntfs"}) EXPECT_TRUE(IsAccessListFileSystemName(name));
  for (const wchar_t* name : {L"FAT", L"FAT32", L"exFAT", L"UDF", L""}) EXPECT_FALSE(IsAccessListFileSystemName(name));
  EXPECT_EQ(JudgeVolumeOf(L"C:\\Program Files"), VolumeVerdict::kKeepsAccessLists) << "the system drive";
}

// Only real Windows has FAT and exFAT volumes to try: the install folder is
// refused on one.
TEST(AdminFolder, WindowsOnlyADriveWithoutAccessListsIsRefused) {
  if (systest::RunningUnderWine())
    GTEST_SKIP() << "needs Windows with a FAT or exFAT volume: the install folder is refused there (Wine shows "
                    "its drives as NTFS)";
  wchar_t drives[512] = {};
  GetLogicalDriveStringsW(ARRAYSIZE(drives), drives);
  for (const wchar_t* root = drives; *root; root += wcslen(root) + 1) {
    if (GetDriveTypeW(root) != DRIVE_FIXED && GetDriveTypeW(root) != DRIVE_REMOVABLE) continue;
    if (JudgeVolumeOf(root) != VolumeVerdict::kNoAccessLists) continue;
    AdminFolderStatus status = AdminFolderStatus::kHeld;
    std::wstring culprit;
    EXPECT_EQ(CAdminFolder::Hold(std::wstring(root) + L"PlovexTest\\Plovex", true, &status, false, &culprit),
              nullptr);
    EXPECT_EQ(status, AdminFolderStatus::kNoAccessLists);
    EXPECT_FALSE(systest::Exists(std::wstring(root) + L"PlovexTest")) << "nothing is made there";
    return;
  }
  GTEST_SKIP() << "no FAT or exFAT volume on this machine";
}

// Sets the stored list of `path` from SDDL text.
bool SetList(const std::wstring& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr)) return false;
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted);
  DWORD rc = SetNamedSecurityInfoW(const_cast<LPWSTR>(path.c_str()), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                   acl, nullptr);
  LocalFree(sd);
  return rc == ERROR_SUCCESS;
}

bool ListLetsEveryoneWrite(const std::wstring& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL acl = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl, nullptr,
                            &sd) != ERROR_SUCCESS)
    return true;
  BYTE world[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(world);
  CreateWellKnownSid(WinWorldSid, nullptr, world, &size);
  bool open = false;
  for (DWORD i = 0; acl && i < acl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (GetAce(acl, i, reinterpret_cast<void**>(&header)) && header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
      auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
      if (EqualSid(&ace->SidStart, world) && (ace->Mask & FILE_WRITE_DATA)) open = true;
    }
  }
  LocalFree(sd);
  return open;
}

const wchar_t kEveryoneFull[] = L"D:P(A;OICI;FA;;;WD)(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

// A folder above the install folder that everyone may change refuses the
// install folder, naming that folder; missing folders above are made with
// the protected list.
TEST(AdminFolder, AFolderAboveThatOthersMayChangeIsRefused) {
  TempFolder tmp(L"admina");
  std::wstring culprit;
  AdminFolderStatus status = AdminFolderStatus::kHeld;
  std::unique_ptr<CAdminFolder> made = CAdminFolder::Hold(tmp / L"New\\Deeper\\Plovex", true, &status, false, &culprit);
  ASSERT_NE(made, nullptr) << AdminFolderStatusText(status);
  EXPECT_TRUE(made->madeNow());
  for (const wchar_t* above : {L"New", L"New\\Deeper"}) {
    SCOPED_TRACE(systest::Narrow(above));
    EXPECT_FALSE(ListLetsEveryoneWrite(tmp / above));
    EXPECT_EQ(systest::Sddl(tmp / above), systest::Sddl(tmp / L"New\\Deeper\\Plovex")) << "the protected list";
  }
  made.reset();

  ASSERT_TRUE(CreateDirectoryW((tmp / L"Open").c_str(), nullptr));
  ASSERT_TRUE(SetList(tmp / L"Open", kEveryoneFull));
  ASSERT_TRUE(ListLetsEveryoneWrite(tmp / L"Open")) << "the list reads back as set";
  EXPECT_EQ(CAdminFolder::Hold(tmp / L"Open\\Games\\Plovex", true, &status, true, &culprit), nullptr);
  EXPECT_EQ(status, AdminFolderStatus::kAncestorOpen);
  EXPECT_EQ(culprit, tmp / L"Open");
  EXPECT_FALSE(systest::Exists(tmp / L"Open\\Games")) << "nothing is made below it";
  std::wstring refused;
  EXPECT_EQ(HoldInstallFolders(tmp / L"Open\\Plovex", true, &refused), AdminFolderStatus::kAncestorOpen);
  EXPECT_EQ(refused, tmp / L"Open");
}

// A folder that others could write is repaired only when the records name
// it: its list and the lists of what it holds are closed, the code in it
// goes to the quarantine, and its contents count as untrusted, also for a
// run that finds the repair cut short. Anyone else's is refused.
TEST(AdminFolder, AnOpenFolderIsRepairedOnlyWhenRecorded) {
  TempFolder tmp(L"adminr");
  const std::wstring install = tmp / L"Plovex";
  ASSERT_TRUE(CreateDirectoryW(install.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((install + L"\\engine").c_str(), nullptr));
  ASSERT_TRUE(systest::WriteBytes(install + L"\\engine\\version.dll", "MZ planted"));
  ASSERT_TRUE(systest::WriteBytes(install + L"\\engine\\notes.txt", "data"));
  ASSERT_TRUE(SetList(install, kEveryoneFull));
  ASSERT_TRUE(SetList(install + L"\\engine\\notes.txt", kEveryoneFull));

  AdminFolderStatus status = AdminFolderStatus::kHeld;
  std::wstring culprit;
  EXPECT_EQ(CAdminFolder::Hold(install, false, &status, false, &culprit), nullptr);
  EXPECT_EQ(status, AdminFolderStatus::kNotOurs);
  EXPECT_TRUE(ListLetsEveryoneWrite(install)) << "a stranger's list is not rewritten";
  EXPECT_TRUE(systest::Exists(install + L"\\engine\\version.dll"));

  std::unique_ptr<CAdminFolder> held = CAdminFolder::Hold(install, false, &status, true, &culprit);
  ASSERT_NE(held, nullptr) << AdminFolderStatusText(status);
  EXPECT_TRUE(held->foundOpen());
  EXPECT_FALSE(held->madeNow());
  EXPECT_FALSE(ListLetsEveryoneWrite(install));
  EXPECT_FALSE(ListLetsEveryoneWrite(install + L"\\engine\\notes.txt")) << "what it holds is reset too";
  EXPECT_FALSE(systest::Exists(install + L"\\engine\\version.dll")) << "the planted code is put away";
  EXPECT_EQ(systest::ReadBytes(install + L"\\engine\\notes.txt"), "data") << "data stays";
  EXPECT_TRUE(systest::Exists(install + L"\\" + kRepairPendingName));
  held.reset();

  // A later run finds the list closed but the repair unfinished: still untrusted.
  ASSERT_TRUE(systest::WriteBytes(install + L"\\engine\\late.dll", "MZ"));
  held = CAdminFolder::Hold(install, false, &status, true, &culprit);
  ASSERT_NE(held, nullptr) << AdminFolderStatusText(status);
  EXPECT_TRUE(held->foundOpen());
  EXPECT_FALSE(systest::Exists(install + L"\\engine\\late.dll"));
  held.reset();
  ASSERT_TRUE(DeleteFileW((install + L"\\" + kRepairPendingName).c_str()));
  held = CAdminFolder::Hold(install, false, &status, false, &culprit);
  ASSERT_NE(held, nullptr) << AdminFolderStatusText(status);
  EXPECT_FALSE(held->foundOpen()) << "closed, and no repair pending: trusted";
}

// Owners written and read back as given exist on Windows (NTFS) only; Wine
// keeps no owners, and a folder is used there as it is.
TEST(AdminFolder, WindowsOnlyAFolderOfAnotherAccountIsRefusedAndAnOpenOneRepaired) {
  TempFolder tmp(L"admino");
  if (!OwnersTellWhoMade(tmp.path()))
    GTEST_SKIP() << "owners tell nothing here (Wine keeps none): a user's install folder is refused, an "
                    "administrator's open folder is repaired when recorded, only on Windows";
  // A folder whose owner is another account, as an unelevated user leaves it.
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"O:BUD:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &sd, nullptr));
  const std::wstring planted = tmp / L"Plovex";
  ASSERT_TRUE(CreateDirectoryW(planted.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((planted + L"\\bin").c_str(), nullptr));
  ASSERT_TRUE(systest::WriteBytes(planted + L"\\bin\\drvctl32.exe", "MZ"));
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  GetSecurityDescriptorOwner(sd, &owner, &defaulted);
  ASSERT_EQ(SetNamedSecurityInfoW(const_cast<LPWSTR>(planted.c_str()), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                  owner, nullptr, nullptr, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  LocalFree(sd);
  AdminFolderStatus status = AdminFolderStatus::kHeld;
  EXPECT_EQ(CAdminFolder::Hold(planted, true, &status), nullptr);
  EXPECT_EQ(status, AdminFolderStatus::kForeignOwner);

  // Our own folder with an open list is closed and then held; while held it
  // cannot be renamed away.
  const std::wstring open = tmp / L"Open";
  std::unique_ptr<CAdminFolder> made = CAdminFolder::Hold(open, true, &status);
  ASSERT_NE(made, nullptr);
  made.reset();
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &sd,
                                                                   nullptr));
  BOOL present = FALSE;
  PACL everyone = nullptr;
  GetSecurityDescriptorDacl(sd, &present, &everyone, &defaulted);
  ASSERT_EQ(SetNamedSecurityInfoW(const_cast<LPWSTR>(open.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, everyone, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  LocalFree(sd);
  EXPECT_EQ(CAdminFolder::Hold(open, false, &status), nullptr) << "not recorded as ours";
  EXPECT_EQ(status, AdminFolderStatus::kNotOurs);
  made = CAdminFolder::Hold(open, false, &status, true);
  ASSERT_NE(made, nullptr) << AdminFolderStatusText(status);
  EXPECT_FALSE(MoveFileW(open.c_str(), (tmp / L"Moved").c_str())) << "a held folder keeps its name";
}

// A junction above the install folder (in a parent the user owns) would let
// its owner point the path elsewhere: such a folder is refused, and so is a
// junction in the folder's own place.
TEST(AdminFolder, WindowsOnlyAFolderReachedThroughAJunctionIsRefused) {
  if (systest::RunningUnderWine())
    GTEST_SKIP() << "needs Windows: an install folder reached through a junction, or one that is a junction, is "
                    "refused (Wine makes no junctions)";
  TempFolder tmp(L"adminj");
  ASSERT_TRUE(CreateDirectoryW((tmp / L"elsewhere").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((tmp / L"elsewhere\\Plovex").c_str(), nullptr));
  std::wstring line = L"cmd.exe /c mklink /J \"" + tmp / L"Games" + L"\" \"" + tmp / L"elsewhere" + L"\"";
  STARTUPINFOW si = {sizeof(si)};
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  ASSERT_NE(GetFileAttributesW((tmp / L"Games").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  AdminFolderStatus status = AdminFolderStatus::kHeld;
  EXPECT_EQ(CAdminFolder::Hold(tmp / L"Games\\Plovex", true, &status), nullptr);
  EXPECT_EQ(status, AdminFolderStatus::kLink);
  EXPECT_EQ(CAdminFolder::Hold(tmp / L"Games", true, &status), nullptr);
  EXPECT_EQ(status, AdminFolderStatus::kLink);
  RemoveDirectoryW((tmp / L"Games").c_str());  // the junction itself, not what it points at
}

}  // namespace
