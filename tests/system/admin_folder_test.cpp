// Folders the elevated installation writes into and runs from: who must own
// them, what their list may allow, and the hold from check to use.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <string>

#include "system/admin_folder.h"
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

// The process-stop tool runs only from a product folder that is there as a
// folder, reached by its own name; owners are judged where they tell.
TEST(AdminFolder, ProgramChecksByKind) {
  TempFolder tmp(L"admint");
  ASSERT_TRUE(CreateDirectoryW((tmp / L"Plovex").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((tmp / L"Plovex\\bin").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((tmp / L"Plovex\\bin\\folder.exe").c_str(), nullptr));
  EXPECT_FALSE(IsAdminControlledProgram(tmp / L"Plovex\\bin\\missing.exe"));
  EXPECT_FALSE(IsAdminControlledProgram(tmp / L"Plovex\\bin\\folder.exe"));
  EXPECT_FALSE(IsAdminControlledProgram(L"drvctl32.exe"));
}

// Owners written and read back as given exist on Windows (NTFS) only; Wine
// keeps no owners, and a folder is used there as it is.
TEST(AdminFolder, WindowsOnlyAFolderOfAnotherAccountIsRefusedAndAnOpenOneRepaired) {
  TempFolder tmp(L"admino");
  if (!OwnersTellWhoMade(tmp.path()))
    GTEST_SKIP() << "owners tell nothing here (Wine keeps none): a user's install folder and its tool are refused, "
                    "an administrator's open folder is repaired, only on Windows";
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
  EXPECT_FALSE(IsAdminControlledProgram(planted + L"\\bin\\drvctl32.exe"));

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
  made = CAdminFolder::Hold(open, false, &status);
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
