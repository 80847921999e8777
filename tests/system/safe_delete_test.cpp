/*
 * Exercises the tree-deletion helpers on real folders: DeleteTree and DeleteTreeNoFollow, the
 * shell-based DeleteFolderShell, and the rule functions ClassifyEntry and IsAcceptableTreeOwner.
 * MakeTree builds a three-level tree with a read-only file and a read-only folder, and each test
 * works inside a TempFolder. The boolean passed to DeleteTree and DeleteTreeNoFollow decides
 * whether the root itself goes: with false the root stays and its contents go, with true the root
 * is removed as well. Tests that depend on owners or junctions skip where the environment cannot
 * set them up.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <string>
#include <vector>

#include "system/file_util.h"
#include "system/safe_delete.h"
#include "system_test_util.h"

namespace {

using systest::Exists;
using systest::IsDir;
using systest::TempFolder;

// The read-only attributes are set last, after the files are written, so deletion has to cope with
// read-only entries at two levels.
void MakeTree(const std::wstring& root) {
  CreateDirectoryW(root.c_str(), nullptr);
  CreateDirectoryW((root + L"\\a").c_str(), nullptr);
  CreateDirectoryW((root + L"\\a\\b").c_str(), nullptr);
  systest::WriteBytes(root + L"\\top.txt", "1");
  systest::WriteBytes(root + L"\\a\\mid.txt", "2");
  systest::WriteBytes(root + L"\\a\\b\\deep.txt", "3");
  SetFileAttributesW((root + L"\\a\\b\\deep.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  SetFileAttributesW((root + L"\\a\\b").c_str(), FILE_ATTRIBUTE_READONLY);
}

// Copies the converted SID into a vector so the LocalFree buffer can be released at once and the
// bytes live as long as the vector. Text that cannot be parsed gives an empty vector.
std::vector<BYTE> SidFromText(const wchar_t* text) {
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(text, &sid)) return {};
  std::vector<BYTE> out(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid));
  LocalFree(sid);
  return out;
}

// A tree whose names lie outside the system code page: the narrow walk of
// old turned them into "?" and deleted nothing.
TEST(DeleteTreeNoFollow, NamesOutsideTheCodePage) {
  TempFolder root;
  const std::wstring tree = root / L"\x0394\x65E5\x0E01_tree";
  MakeTree(tree);
  ASSERT_TRUE(systest::WriteBytes(tree + L"\\\x0416\x4E2D.txt", "x"));
  // With false the root is kept and only its contents go. DeleteFolderShell, given the path with a
  // trailing backslash, then removes the emptied root.
  EXPECT_TRUE(DeleteTree(tree, false));
  EXPECT_TRUE(IsDir(tree));
  EXPECT_FALSE(Exists(tree + L"\\a"));
  EXPECT_FALSE(Exists(tree + L"\\\x0416\x4E2D.txt"));
  EXPECT_TRUE(DeleteFolderShell(tree + L"\\"));
  EXPECT_FALSE(Exists(tree));
}

TEST(DeleteTreeNoFollow, HeldAndReadOnlyEntriesGo) {
  TempFolder root;
  const std::wstring tree = root / L"held";
  MakeTree(tree);
  // Held by another handle that allows deletion but not reading: it goes
  // when that handle closes.
  HANDLE held = CreateFileW((tree + L"\\top.txt").c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The call succeeds even though the open handle keeps top.txt until CloseHandle.
  // FILE_SHARE_DELETE on that handle is what lets the delete be queued.
  EXPECT_TRUE(DeleteTreeNoFollow(tree, false));
  CloseHandle(held);
  EXPECT_FALSE(Exists(tree + L"\\top.txt"));
  EXPECT_FALSE(Exists(tree + L"\\a")) << "read-only entries go too";
  EXPECT_TRUE(IsDir(tree));
}

TEST(DeleteTreeNoFollow, RootsThatAreRefused) {
  TempFolder root;
  ASSERT_TRUE(systest::WriteBytes(root / L"file", "keep"));
  struct Case {
    std::wstring path;
    const char* why;
  } cases[] = {
      {L"", "empty"},
      {root / L"missing", "missing"},
      {root / L"file", "a file is no tree"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Each refusal must hold whether or not the root itself would be removed.
    EXPECT_FALSE(DeleteTreeNoFollow(c.path, true));
    EXPECT_FALSE(DeleteTreeNoFollow(c.path, false));
  }
  EXPECT_EQ(systest::ReadBytes(root / L"file"), "keep");
}

// The owner is read from the root's handle: a folder that another account
// owns is not ours to empty.
TEST(DeleteTreeNoFollow, RootOwnedByAnotherAccountIsLeftAlone) {
  TempFolder root;
  const std::wstring tree = root / L"foreign";
  MakeTree(tree);
  // A domain-style SID that is not the current user's. Setting it as owner may need rights the
  // test process lacks, hence the skip.
  std::vector<BYTE> other = SidFromText(L"S-1-5-21-1004336348-1177238915-682003330-1234");
  ASSERT_FALSE(other.empty());
  if (SetNamedSecurityInfoW(const_cast<LPWSTR>(tree.c_str()), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                            other.data(), nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    GTEST_SKIP() << "the owner of a folder cannot be set here";
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(tree.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                  nullptr, nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  // The owner is read back through the path, and the test goes on only if the foreign SID actually
  // stuck.
  bool kept = owner && EqualSid(owner, other.data());
  LocalFree(sd);
  if (!kept) GTEST_SKIP() << "needs Windows: a tree owned by another account is refused (owners are not kept here)";
  // With true the whole tree would go, so the intact mid.txt shows the refusal came before
  // anything was deleted.
  EXPECT_FALSE(DeleteTreeNoFollow(tree, true));
  EXPECT_EQ(systest::ReadBytes(tree + L"\\a\\mid.txt"), "2");
}

TEST(DeleteTreeNoFollow, EntryKinds) {
  struct Case {
    DWORD attributes;
    EntryKind kind;
  } cases[] = {
      {FILE_ATTRIBUTE_NORMAL, EntryKind::kFile},
      {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, EntryKind::kFile},
      {FILE_ATTRIBUTE_DIRECTORY, EntryKind::kFolder},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN, EntryKind::kFolder},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, EntryKind::kLink},  // junction
      {FILE_ATTRIBUTE_REPARSE_POINT, EntryKind::kLink},                             // file link
  };
  // Any reparse-point bit makes an entry a link, with or without the directory bit. Read-only,
  // archive and hidden bits do not change the kind.
  for (const Case& c : cases) EXPECT_EQ(ClassifyEntry(c.attributes), c.kind) << std::hex << c.attributes;
}

TEST(DeleteTreeNoFollow, Owners) {
  std::vector<BYTE> admins = SidFromText(L"S-1-5-32-544"), system = SidFromText(L"S-1-5-18"),
                    users = SidFromText(L"S-1-5-32-545"), everyone = SidFromText(L"S-1-1-0"),
                    me = SidFromText(L"S-1-5-21-1-2-3-1001"), other = SidFromText(L"S-1-5-21-1-2-3-1002");
  struct Case {
    PSID owner;
    PSID user;
    bool ok;
  } cases[] = {
      {admins.data(), me.data(), true},   {system.data(), me.data(), true},
      {me.data(), me.data(), true},       {other.data(), me.data(), false},
      {users.data(), me.data(), false},   {everyone.data(), me.data(), false},
      {me.data(), nullptr, false},        {nullptr, me.data(), true},
  };
  // Accepted owners are Administrators, LocalSystem or the user itself; another user, the Users
  // group and Everyone are refused. A null user is refused, while a null owner is accepted, as the
  // last two rows show.
  for (size_t i = 0; i < ARRAYSIZE(cases); ++i)
    EXPECT_EQ(IsAcceptableTreeOwner(cases[i].owner, cases[i].user), cases[i].ok) << "case " << i;
}

TEST(DeleteTreeNoFollow, JunctionsAtTheRootAndInsideAreNotFollowed) {
  if (systest::RunningUnderWine())
    GTEST_SKIP() << "needs Windows: a junction at the root is refused and one inside is unlinked, "
                    "its target untouched (Wine makes no junctions)";
  // outside holds the file that must survive, and both junctions point at it.
  TempFolder root, outside;
  ASSERT_TRUE(systest::WriteBytes(outside / L"precious.txt", "keep me"));
  const std::wstring planted = root / L"planted";
  ASSERT_TRUE(systest::MakeJunction(planted, outside.path()));
  // A root that is itself a junction is refused by both deleters, so nothing behind it is touched.
  EXPECT_FALSE(DeleteTree(planted, false));
  EXPECT_FALSE(DeleteFolderShell(planted + L"\\"));
  EXPECT_EQ(systest::ReadBytes(outside / L"precious.txt"), "keep me");

  const std::wstring tree = root / L"tree";
  MakeTree(tree);
  ASSERT_TRUE(systest::MakeJunction(tree + L"\\a\\swapped", outside.path()));
  // A junction inside the tree goes as a single entry: the whole tree is removed while the file
  // behind the junction stays.
  EXPECT_TRUE(DeleteTree(tree, true));
  EXPECT_FALSE(Exists(tree));
  EXPECT_EQ(systest::ReadBytes(outside / L"precious.txt"), "keep me");
}

}  // namespace
