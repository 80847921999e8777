/*
 * Checks the access lists built and applied by the folder_access functions. It covers the grant
 * merged into a fresh folder's list, the fixed list for an install folder, the check of whether a
 * list lets other accounts write, and the repair and enforcement of that list on real folders.
 * EntriesFor sums the explicit allow and deny entries of one well-known group, so each test can
 * compare masks and inheritance flags. MakeAcl builds lists from entry tables for the write check.
 * The fixture reads a new temporary folder's list first, because the merge starts from it.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <string>
#include <vector>

#include "system/folder_access.h"
#include "acl_test_util.h"
#include "system_test_util.h"

namespace {

using systest::IsProtectedFolder;
using systest::Sddl;
using systest::TempFolder;

// Only explicit entries are summed, so an inherited entry cannot make a group look granted.
struct Grant {
  DWORD allowed = 0;  // union of the allowing entries' masks
  DWORD denied = 0;
  // This is the OR of the flags, so an inherit bit shows if any allow entry of the group carries
  // it.
  BYTE flags = 0;     // inheritance flags of the allowing entries
  int entries = 0;
};

// The explicit (not inherited) entries of `acl` for one well-known group.
Grant EntriesFor(PACL acl, WELL_KNOWN_SID_TYPE group) {
  Grant g;
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(sid);
  // The SID goes into a stack buffer of the largest SID size.
  CreateWellKnownSid(group, nullptr, sid, &size);
  // A null acl skips the loop and returns an empty Grant.
  for (DWORD i = 0; acl && i < acl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(acl, i, reinterpret_cast<void**>(&header))) continue;
    if (header->AceFlags & INHERITED_ACE) continue;
    // Only plain allow and deny entries are read; entries of any other type are passed over.
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
      auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
      if (!EqualSid(&ace->SidStart, sid)) continue;
      g.allowed |= ace->Mask;
      g.flags |= header->AceFlags;
      ++g.entries;
    } else if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
      auto* ace = reinterpret_cast<ACCESS_DENIED_ACE*>(header);
      // Deny entries only add to denied; they are not counted in entries, and their flags are
      // ignored.
      if (EqualSid(&ace->SidStart, sid)) g.denied |= ace->Mask;
    }
  }
  return g;
}

// The real list of a fresh folder, as the merges start from it.
class FolderAclTest : public testing::Test {
 protected:
  void SetUp() override {
    // current_ points into descriptor_, so TearDown frees only the descriptor, and current_ is
    // invalid after that.
    ASSERT_EQ(GetNamedSecurityInfoW(dir_.path().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &current_, nullptr, &descriptor_),
              static_cast<DWORD>(ERROR_SUCCESS));
  }
  void TearDown() override { LocalFree(descriptor_); }
  TempFolder dir_;
  PACL current_ = nullptr;
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

const BYTE kInherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
const DWORD kReadExecute = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;

TEST_F(FolderAclTest, GrantGivesFullControlToThreeGroups) {
  // The merged list is a new allocation and is freed with LocalFree.
  PACL merged = MergeGrantEntries(current_);
  ASSERT_NE(merged, nullptr);
  for (WELL_KNOWN_SID_TYPE group : {WinWorldSid, WinBuiltinAdministratorsSid, WinBuiltinUsersSid}) {
    SCOPED_TRACE(group);
    Grant g = EntriesFor(merged, group);
    // Only the FILE_ALL_ACCESS bits are compared, so extra rights in the mask do not fail the
    // check.
    EXPECT_EQ(g.allowed & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
    // Both object and container inheritance must be set, so that files and subfolders receive the
    // entry.
    EXPECT_EQ(g.flags & kInherited, kInherited);
  }
  LocalFree(merged);
}

TEST(InstallFolderAcl, ClosedToEveryoneAndUsersCanOnlyReadAndRun) {
  PACL secured = BuildInstallFolderAcl();
  ASSERT_NE(secured, nullptr);
  Grant admins = EntriesFor(secured, WinBuiltinAdministratorsSid);
  EXPECT_EQ(admins.allowed & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
  EXPECT_EQ(admins.flags & kInherited, kInherited);
  Grant system = EntriesFor(secured, WinLocalSystemSid);
  EXPECT_EQ(system.allowed & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
  EXPECT_EQ(system.flags & kInherited, kInherited);

  Grant users = EntriesFor(secured, WinBuiltinUsersSid);
  // Users are compared for equality, so any right beyond read and execute fails.
  EXPECT_EQ(users.allowed, kReadExecute);
  EXPECT_EQ(users.allowed & (FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC | WRITE_OWNER), 0u);
  EXPECT_EQ(users.flags & kInherited, kInherited);

  // Exactly three entries means there is no group beyond administrators, system and users.
  EXPECT_EQ(secured->AceCount, 3) << "nothing else, explicit or inherited";
  EXPECT_FALSE(AclLetsOthersWrite(secured));
  LocalFree(secured);
}

// A list built from entries: (group, rights, ACE flags, allow or deny).
struct Entry {
  WELL_KNOWN_SID_TYPE group;
  DWORD rights;
  BYTE flags;
  bool allow;
};

std::vector<BYTE> MakeAcl(std::initializer_list<Entry> entries) {
  // The ACL header sits at the start of the 1024-byte buffer, so the returned vector is the list
  // itself.
  std::vector<BYTE> buffer(1024);
  PACL acl = reinterpret_cast<PACL>(buffer.data());
  InitializeAcl(acl, static_cast<DWORD>(buffer.size()), ACL_REVISION);
  for (const Entry& e : entries) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(sid);
    CreateWellKnownSid(e.group, nullptr, sid, &size);
    // Entries are added in the order given, each with its row's flags. INHERITED_ACE is among
    // them, so a list can pose as inherited.
    if (e.allow)
      AddAccessAllowedAceEx(acl, ACL_REVISION, e.flags, e.rights, sid);
    else
      AddAccessDeniedAceEx(acl, ACL_REVISION, e.flags, e.rights, sid);
  }
  return buffer;
}

// Read, write, execute and delete together, the rights of the Modify entry these cases mimic.
const DWORD kModify = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;

// The list a folder under a drive root inherits carries "Authenticated
// Users: Modify"; merging our entries into it kept that entry.
TEST(InstallFolderAcl, WhoMayWrite) {
  struct Case {
    const char* name;
    std::vector<BYTE> acl;
    bool others_write;
  } cases[] = {
      {"drive root inheritance",
       MakeAcl({{WinBuiltinAdministratorsSid, FILE_ALL_ACCESS, INHERITED_ACE | kInherited, true},
                {WinLocalSystemSid, FILE_ALL_ACCESS, INHERITED_ACE | kInherited, true},
                {WinBuiltinUsersSid, kReadExecute, INHERITED_ACE | kInherited, true},
                {WinAuthenticatedUserSid, kModify, INHERITED_ACE | kInherited, true}}),
       true},
      {"admins and system only",
       MakeAcl({{WinBuiltinAdministratorsSid, FILE_ALL_ACCESS, kInherited, true},
                {WinLocalSystemSid, FILE_ALL_ACCESS, kInherited, true}}),
       false},
      {"users read and run", MakeAcl({{WinBuiltinUsersSid, kReadExecute, kInherited, true}}), false},
      {"users may add files", MakeAcl({{WinBuiltinUsersSid, FILE_ADD_FILE, 0, true}}), true},
      {"children writable", MakeAcl({{WinBuiltinUsersSid, FILE_WRITE_DATA, INHERIT_ONLY_ACE | kInherited, true}}),
       true},
      {"everyone may change rights", MakeAcl({{WinWorldSid, WRITE_DAC, 0, true}}), true},
      {"everyone may delete", MakeAcl({{WinWorldSid, DELETE, 0, true}}), true},
      {"generic write", MakeAcl({{WinAuthenticatedUserSid, GENERIC_WRITE, 0, true}}), true},
      {"creator owner", MakeAcl({{WinCreatorOwnerSid, FILE_ALL_ACCESS, INHERIT_ONLY_ACE | kInherited, true}}), true},
      {"denied only", MakeAcl({{WinWorldSid, FILE_ALL_ACCESS, 0, false}}), false},
  };
  // A list lets others write when a group other than administrators or system is allowed any right
  // that writes, inherited or not. Adding files, writing to children only, changing rights,
  // deleting and generic write all count, and so does a creator-owner entry. Deny entries alone
  // never count.
  for (const Case& c : cases)
    EXPECT_EQ(AclLetsOthersWrite(reinterpret_cast<PACL>(const_cast<BYTE*>(c.acl.data()))), c.others_write)
        << c.name;
  // A null list imposes no restriction, so it is treated as letting everyone write.
  EXPECT_TRUE(AclLetsOthersWrite(nullptr)) << "no list grants everything";
}

// A folder that grants "Authenticated Users: Modify", as one under a drive
// root inherits it:
// before extraction it gets the protected list, whatever it had.
TEST(InstallFolderAcl, ExistingOpenFolderIsRepaired) {
  TempFolder parent;
  std::vector<BYTE> open = MakeAcl({{WinBuiltinAdministratorsSid, FILE_ALL_ACCESS, kInherited, true},
                                    {WinAuthenticatedUserSid, kModify, kInherited, true}});
  // The parent gets the open list too, so the folder receives the open entry both explicitly and
  // by inheritance.
  ASSERT_EQ(SetNamedSecurityInfoW(const_cast<LPWSTR>(parent.path().c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  reinterpret_cast<PACL>(open.data()), nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  const std::wstring folder = parent / L"Plovex";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_EQ(SetNamedSecurityInfoW(const_cast<LPWSTR>(folder.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, reinterpret_cast<PACL>(open.data()), nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  // AU is the SDDL name of Authenticated Users. If it is absent, the system did not keep the list
  // as set, and the repair cannot be shown here.
  if (Sddl(folder).find("AU") == std::string::npos)
    GTEST_SKIP() << "needs Windows: an install folder that lets Authenticated Users modify is repaired "
                    "(access lists are not kept here)";

  EXPECT_TRUE(ProtectInstallFolder(folder));
  PACL stored = nullptr;
  std::vector<BYTE> storage;
  // IsProtectedFolder hands back the stored list through stored, backed by storage, for the checks
  // that follow.
  EXPECT_TRUE(IsProtectedFolder(folder, &stored, &storage)) << Sddl(folder);
  EXPECT_FALSE(AclLetsOthersWrite(stored)) << Sddl(folder);
  EXPECT_EQ(EntriesFor(stored, WinBuiltinUsersSid).allowed, kReadExecute);
  // A second call on a folder that is already protected still succeeds.
  EXPECT_TRUE(ProtectInstallFolder(folder)) << "a sound folder stays as it is";
}

// The stored list is enforced: Wine keeps lists but does not check them.
TEST(InstallFolderAcl, UsersCannotWriteTheProtectedFolder) {
  if (systest::RunningUnderWine())
    GTEST_SKIP() << "needs Windows: a token without Administrators cannot add a file to the protected folder";
  TempFolder parent;
  const std::wstring folder = parent / L"Plovex";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(SecureInstallFolder(folder));
  HANDLE process_token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &process_token));
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(admins);
  CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size);
  // Listing Administrators for disabling turns that group into a deny-only group in the new token,
  // so it can no longer grant access.
  SID_AND_ATTRIBUTES deny = {admins, 0};
  HANDLE restricted = nullptr;
  // DISABLE_MAX_PRIVILEGE drops the token's privileges as well, so the outcome rests on the list.
  ASSERT_TRUE(CreateRestrictedToken(process_token, DISABLE_MAX_PRIVILEGE, 1, &deny, 0, nullptr, 0, nullptr,
                                    &restricted));
  ASSERT_TRUE(ImpersonateLoggedOnUser(restricted));
  HANDLE file = CreateFileW((folder + L"\\planted.exe").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  // The error is read before RevertToSelf, which could change it.
  DWORD error = GetLastError();
  // Reverting comes before any expectation, so the rest of the test runs with the process's own
  // token.
  RevertToSelf();
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  EXPECT_EQ(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(restricted);
  CloseHandle(process_token);
}

TEST(FolderAccess, OnlyExistingFoldersAreChanged) {
  TempFolder dir;
  std::wstring file = dir / L"file.txt";
  ASSERT_TRUE(systest::WriteBytes(file, "x"));
  std::string before = Sddl(file);
  // A file fails both calls, and the Sddl comparison below shows that its list was not changed.
  EXPECT_FALSE(GrantFolderAccess(file));
  EXPECT_FALSE(SecureInstallFolder(file));
  EXPECT_EQ(Sddl(file), before) << "a file is left untouched";
  EXPECT_FALSE(GrantFolderAccess(dir / L"missing"));
  EXPECT_FALSE(GrantFolderAccess(L""));
  EXPECT_FALSE(EnsureInstallFolderSecurity(dir / L"missing"));

  EXPECT_TRUE(GrantFolderAccess(dir.path()));
  EXPECT_TRUE(SecureInstallFolder(dir.path()));
  EXPECT_TRUE(EnsureInstallFolderSecurity(dir.path()));
}

}  // namespace
