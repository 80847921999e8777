#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <string>

#include "system/folder_access.h"
#include "system_test_util.h"

namespace {

using systest::TempFolder;

struct Grant {
  DWORD allowed = 0;  // union of the allowing entries' masks
  DWORD denied = 0;
  BYTE flags = 0;     // inheritance flags of the allowing entries
  int entries = 0;
};

// The explicit (not inherited) entries of `acl` for one well-known group.
Grant EntriesFor(PACL acl, WELL_KNOWN_SID_TYPE group) {
  Grant g;
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(sid);
  CreateWellKnownSid(group, nullptr, sid, &size);
  for (DWORD i = 0; acl && i < acl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(acl, i, reinterpret_cast<void**>(&header))) continue;
    if (header->AceFlags & INHERITED_ACE) continue;
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
      auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
      if (!EqualSid(&ace->SidStart, sid)) continue;
      g.allowed |= ace->Mask;
      g.flags |= header->AceFlags;
      ++g.entries;
    } else if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
      auto* ace = reinterpret_cast<ACCESS_DENIED_ACE*>(header);
      if (EqualSid(&ace->SidStart, sid)) g.denied |= ace->Mask;
    }
  }
  return g;
}

std::string Sddl(const std::wstring& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL acl = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &acl, nullptr, &sd) != ERROR_SUCCESS)
    return "?";
  char* text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorA(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                       &text, nullptr);
  std::string s = text ? text : "";
  LocalFree(text);
  LocalFree(sd);
  return s;
}

// The real list of a fresh folder, as the merges start from it.
class FolderAclTest : public testing::Test {
 protected:
  void SetUp() override {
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
  PACL merged = MergeGrantEntries(current_);
  ASSERT_NE(merged, nullptr);
  for (WELL_KNOWN_SID_TYPE group : {WinWorldSid, WinBuiltinAdministratorsSid, WinBuiltinUsersSid}) {
    SCOPED_TRACE(group);
    Grant g = EntriesFor(merged, group);
    EXPECT_EQ(g.allowed & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
    EXPECT_EQ(g.flags & kInherited, kInherited);
  }
  LocalFree(merged);
}

TEST_F(FolderAclTest, InstallFolderIsClosedToEveryoneAndUsersCanOnlyReadAndRun) {
  // Start from a folder opened up for everybody (as an earlier installation
  // may have left it), then secure it.
  PACL open = MergeGrantEntries(current_);
  ASSERT_NE(open, nullptr);
  PACL secured = MergeSecureEntries(open);
  ASSERT_NE(secured, nullptr);

  Grant admins = EntriesFor(secured, WinBuiltinAdministratorsSid);
  EXPECT_EQ(admins.allowed & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
  EXPECT_EQ(admins.flags & kInherited, kInherited);
  Grant system = EntriesFor(secured, WinLocalSystemSid);
  EXPECT_EQ(system.allowed & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
  EXPECT_EQ(system.flags & kInherited, kInherited);

  Grant users = EntriesFor(secured, WinBuiltinUsersSid);
  EXPECT_EQ(users.allowed, kReadExecute);
  EXPECT_EQ(users.allowed & (FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC | WRITE_OWNER), 0u);
  EXPECT_EQ(users.flags & kInherited, kInherited);

  EXPECT_EQ(EntriesFor(secured, WinWorldSid).entries, 0) << "no explicit entry for Everyone";
  LocalFree(secured);
  LocalFree(open);

  // Straight from a fresh folder the result is the same for Users.
  secured = MergeSecureEntries(current_);
  ASSERT_NE(secured, nullptr);
  EXPECT_EQ(EntriesFor(secured, WinBuiltinUsersSid).allowed, kReadExecute);
  LocalFree(secured);
}

TEST(FolderAccess, OnlyExistingFoldersAreChanged) {
  TempFolder dir;
  std::wstring file = dir / L"file.txt";
  ASSERT_TRUE(systest::WriteBytes(file, "x"));
  std::string before = Sddl(file);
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
