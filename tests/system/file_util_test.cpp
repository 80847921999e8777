/*
 * Runs the file helpers against real temporary folders: making folders and parents, making empty
 * files, parent and canonical path text, extension matching, reading sizes, forced deletion, tree
 * and shell deletion, package removal and special folder lookup. Each test makes its own
 * TempFolder, so no state carries from one test to the next. TakeScheduledDeletion reads and
 * rewrites the system's pending rename list. The forced-deletion tests use it to confirm that a
 * restart-time deletion was scheduled and to leave no such entry behind. MakeTree and
 * IsEmptyFolder give the deletion tests a fixed tree, with a read-only file at its deepest level,
 * and a way to check that a kept root was emptied.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>
#include <string>
#include <vector>

#include "app/global.h"
#include "system/file_util.h"
#include "system_test_util.h"

namespace {

using systest::Exists;
using systest::IsDir;
using systest::Quote;
using systest::TempFolder;

TEST(Folders, CreateFolderAndParents) {
  TempFolder root;
  // An empty path is refused rather than taken as the current folder.
  EXPECT_FALSE(CreateFolder(L""));
  EXPECT_TRUE(CreateFolder(root / L"new"));
  EXPECT_TRUE(CreateFolder(root / L"new")) << "an existing folder counts as created";
  ASSERT_TRUE(systest::WriteBytes(root / L"afile", "x"));
  EXPECT_FALSE(CreateFolder(root / L"afile")) << "a file of that name is no folder";

  // Each case lists folders that must exist after CreateParentFolders and paths that must not.
  // Only the folders above the last name are made: a final file.txt is never created, while a
  // trailing separator, as in c\\d\\, makes d a folder too.
  struct Case {
    std::wstring path;
    bool result;
    std::vector<std::wstring> folders;      // made
    std::vector<std::wstring> not_created;  // not made
  } cases[] = {
      {root / L"a\\b\\file.txt", true, {root / L"a", root / L"a\\b"}, {root / L"a\\b\\file.txt"}},
      {root / L"c\\d\\", true, {root / L"c", root / L"c\\d"}, {}},
      {root / L"e/f/g.txt", true, {root / L"e", root / L"e\\f"}, {root / L"e\\f\\g.txt"}},
      {root / L"h/i\\j/k.txt", true, {root / L"h", root / L"h\\i", root / L"h\\i\\j"}, {}},
      {root / L"new\\file.txt", true, {}, {}},
      {L"C:\\", true, {}, {}},
      {L"", false, {}, {}},
      {L"file.txt", false, {}, {}},
      {root / (std::wstring(260, L'x') + L"\\y"), false, {}, {}},
      {L"Q:\\no\\such\\drive\\f.txt", false, {}, {}},
  };
  // The new\\file.txt case relies on the folder made by the CreateFolder calls above, so it
  // succeeds with nothing to create. Forward and mixed slashes are split like backslashes. A drive
  // root gives true, while a bare name, a 260-character component and a drive that does not exist
  // give false.
  for (const Case& c : cases) {
    // The trace keeps the first 80 characters, enough to tell the cases apart without printing the
    // whole 260-character name.
    SCOPED_TRACE(systest::Narrow(c.path.substr(0, 80)));
    EXPECT_EQ(CreateParentFolders(c.path), c.result);
    // IsDir is used, so a file standing at a folder's name fails the case.
    for (const std::wstring& f : c.folders) EXPECT_TRUE(IsDir(f)) << systest::Narrow(f);
    for (const std::wstring& f : c.not_created) EXPECT_FALSE(Exists(f)) << systest::Narrow(f);
  }
}

TEST(Files, CreateEmptyFileMakesFoldersAndTruncates) {
  TempFolder root;
  std::wstring path = root / L"p\\q\\empty.bin";
  // The parents p and q do not exist yet, so they must be made first.
  EXPECT_TRUE(CreateEmptyFile(path));
  EXPECT_EQ(GetFileSize32(path), 0);
  ASSERT_TRUE(systest::WriteBytes(path, "some content"));
  // An existing file is truncated to zero bytes rather than refused.
  EXPECT_TRUE(CreateEmptyFile(path));
  EXPECT_EQ(GetFileSize32(path), 0);
  EXPECT_FALSE(CreateEmptyFile(L""));
  // p was made as a parent by the first call, so this asks for a file where a folder already
  // stands.
  EXPECT_FALSE(CreateEmptyFile(root / L"p")) << "a folder cannot become a file";
}

TEST(Paths, ParentFolderAndCanonicalForm) {
  struct Parent {
    const wchar_t* in;
    const wchar_t* out;
  } parents[] = {
      {L"C:\\a\\b.txt", L"C:\\a\\"}, {L"C:/a/b.txt", L"C:/a/"}, {L"C:\\a/b\\c", L"C:\\a/b\\"},
      {L"b.txt", L""},               {L"", L""},                {L"C:\\", L"C:\\"},
  };
  // ParentFolderOf keeps the text up to and including the last separator of either kind, in the
  // style it was written, so C:\\a/b\\c gives C:\\a/b\\. A name without a separator gives an empty
  // string, and a drive root is its own parent.
  for (const Parent& p : parents) EXPECT_EQ(ParentFolderOf(p.in), p.out) << systest::Narrow(p.in);

  struct Canon {
    const wchar_t* in;
    const wchar_t* out;
  } canons[] = {
      {L"C:/a/./b/../c.txt", L"C:\\a\\c.txt"},
      {L"C:\\a\\b\\..\\..\\d", L"C:\\d"},
      {L"C:\\plain\\path", L"C:\\plain\\path"},
      {L"", L""},
  };
  // CanonicalizePath turns slashes into backslashes and resolves . and .. as text: for
  // C:/a/./b/../c.txt it drops ./, then b together with its .., which leaves C:\\a\\c.txt.
  for (const Canon& c : canons) EXPECT_EQ(CanonicalizePath(c.in), c.out) << systest::Narrow(c.in);
}

TEST(Files, ExtensionList) {
  TempFolder root;
  // The upper-case name checks that matching ignores case in both the file name and the list.
  ASSERT_TRUE(systest::WriteBytes(root / L"Link.LNK", "x"));
  ASSERT_TRUE(systest::WriteBytes(root / L"notes.txt", "x"));
  ASSERT_TRUE(systest::WriteBytes(root / L"noext", "x"));
  CreateDirectoryW((root / L"dir.lnk").c_str(), nullptr);
  struct Case {
    std::wstring path;
    const wchar_t* list;
    bool result;
  } cases[] = {
      {root / L"Link.LNK", L".lnk", true},
      {root / L"notes.txt", L".lnk", false},
      {root / L"notes.txt", L".exe;.TXT;.lnk", true},
      {root.path() + L"/sub/../notes.txt", L".txt", true},  // resolved as text
      {root.path() + L"/./notes.txt", L".txt", true},
      {root / L"noext", L".lnk", false},
      {root / L"missing.lnk", L".lnk", false},
      {root / L"Link.LNK", L"", false},
      {L"", L".lnk", false},
  };
  // The list is split at semicolons. A missing file, a name without an extension, an empty list
  // and an empty path all give false. The sub/../ case passes although no sub folder exists,
  // because the path is resolved as text first.
  for (const Case& c : cases) {
    SCOPED_TRACE(systest::Narrow(c.path) + " in " + systest::Narrow(c.list));
    EXPECT_EQ(HasExtensionIn(c.path, c.list), c.result);
  }
}

TEST(Files, SizeOrMinusOne) {
  TempFolder root;
  ASSERT_TRUE(systest::WriteBytes(root / L"f.bin", std::string(12345, 'z')));
  EXPECT_EQ(GetFileSize32(root / L"f.bin"), 12345);
  EXPECT_EQ(GetFileSize32(root / L"missing.bin"), -1);
  // This handle stays open while the size is read a second time.
  HANDLE held = CreateFileW((root / L"f.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  // Expecting -1 here pins that GetFileSize32 opens the file in a way that conflicts with a handle
  // already open on it, rather than reporting a size in spite of it.
  EXPECT_EQ(GetFileSize32(root / L"f.bin"), -1) << "it must be opened without sharing";
  CloseHandle(held);
}

// Reads the restart-time rename list and drops the entries of `path`.
bool TakeScheduledDeletion(const std::wstring& path) {
  // Write access is asked for as well as read because the remaining entries are written back.
  // Without rights to this key the function returns false.
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                    KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS)
    return false;
  // This first query passes no buffer and only learns the value's byte size. A missing value
  // leaves found false.
  DWORD type = 0, size = 0;
  bool found = false;
  if (RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, nullptr, &size) ==
      ERROR_SUCCESS) {
    // The two extra zero characters keep the last string terminated even if the stored value lacks
    // its closing nulls.
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 2, 0);
    RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type,
                     reinterpret_cast<BYTE*>(data.data()), &size);
    // Pairs of source and target; the source carries a "\??\" prefix.
    std::vector<std::wstring> items;
    // Each string is read up to its null, and the pointer steps past it. The list's closing empty
    // string also becomes an item, so one pair yields three items: the source, an empty target and
    // the closing string.
    for (const wchar_t* p = data.data(); p < data.data() + size / sizeof(wchar_t);) {
      std::wstring s = p;
      items.push_back(s);
      p += s.size() + 1;
    }
    std::vector<std::wstring> kept;
    // The bound i + 1 < size leaves the unpaired closing item out. With three items the loop runs
    // once, at i = 0.
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
      const std::wstring& src = items[i];
      if (src.size() >= path.size() &&
          lstrcmpiW(src.substr(src.size() - path.size()).c_str(), path.c_str()) == 0 &&
          items[i + 1].empty()) {
        found = true;
        continue;
      }
      kept.push_back(items[i]);
      kept.push_back(items[i + 1]);
    }
    std::wstring block;
    // Each kept string is followed by a null, and one more null closes the list, as REG_MULTI_SZ
    // requires.
    for (const std::wstring& s : kept) block += s + L'\0';
    block += L'\0';
    // When nothing is left, the value is removed instead of being stored as an empty list.
    if (kept.empty())
      RegDeleteValueW(key, L"PendingFileRenameOperations");
    else
      RegSetValueExW(key, L"PendingFileRenameOperations", 0, REG_MULTI_SZ,
                     reinterpret_cast<const BYTE*>(block.data()),
                     static_cast<DWORD>(block.size() * sizeof(wchar_t)));
  }
  RegCloseKey(key);
  return found;
}

TEST(DeleteFileForce, PlainCases) {
  TempFolder root;
  // A result of 1 means nothing is left to do, and a missing file counts as done.
  EXPECT_EQ(DeleteFileForce(root / L"missing.txt"), 1);
  EXPECT_EQ(DeleteFileForce(root.path()), 1) << "a folder is left alone";
  EXPECT_TRUE(IsDir(root.path()));
  std::wstring ro = root / L"readonly.txt";
  ASSERT_TRUE(systest::WriteBytes(ro, "x"));
  SetFileAttributesW(ro.c_str(), FILE_ATTRIBUTE_READONLY);
  // The read-only attribute does not stop the deletion.
  EXPECT_EQ(DeleteFileForce(ro), 1);
  EXPECT_FALSE(Exists(ro));
}

TEST(DeleteFileForce, FileHeldByAnotherProcessIsScheduled) {
  TempFolder root;
  std::wstring path = root / L"held.txt";
  ASSERT_TRUE(systest::WriteBytes(path, "held"));
  // The child sets ready once it holds the file and lets go only after done is set, so the file
  // stays held through the deletion attempt.
  systest::NamedEvent ready, done;
  systest::Child holder;
  // Held without any sharing: it can neither be deleted nor moved now.
  ASSERT_TRUE(holder.Start(Quote(systest::ChildToolPath()) + L" hold " + Quote(path) + L" 0 " +
                           ready.name() + L" " + done.name()));
  // Waiting up to 30 seconds keeps the deletion from running before the child has the file open.
  ASSERT_TRUE(ready.Wait(30000));
  // A result of 0 means the file could not go now and was left for the next restart.
  EXPECT_EQ(DeleteFileForce(path), 0);
  // Taking the entry both checks it and removes it, so no real deletion stays scheduled after the
  // test.
  EXPECT_TRUE(TakeScheduledDeletion(path)) << "deletion at the next restart";
  done.Set();
  holder.End();
}

TEST(DeleteFileForce, RunningProgramIsMovedAsideAndItsNameFreed) {
  TempFolder root;
  std::wstring exe = root / L"running.exe";
  // A copy is run so that deleting it touches only this test's folder.
  ASSERT_TRUE(CopyFileW(systest::ChildToolPath().c_str(), exe.c_str(), FALSE));
  systest::NamedEvent release, running;
  systest::Child child;
  ASSERT_TRUE(child.Start(Quote(exe) + L" wait " + release.name() + L" " + running.name()));
  ASSERT_TRUE(running.Wait(30000)) << "its image is mapped once it runs";
  // A running image can be renamed though not deleted, so the forced delete may move it aside.
  int result = DeleteFileForce(exe);
  EXPECT_FALSE(Exists(exe)) << "the name is free at once";
  // With 0, the program was renamed with a .tmp suffix and that file was scheduled for deletion.
  // The entry is taken so that it does not linger.
  if (result == 0) {
    EXPECT_TRUE(Exists(exe + L".tmp"));
    EXPECT_TRUE(TakeScheduledDeletion(exe + L".tmp"));
  }
  // release lets the child exit only after the checks are done.
  release.Set();
  child.End();
}

// Builds two nested folders, one empty folder and one file per level. The deepest file is
// read-only, so every deletion test also covers a read-only file.
void MakeTree(const std::wstring& root) {
  CreateDirectoryW((root + L"\\a").c_str(), nullptr);
  CreateDirectoryW((root + L"\\a\\b").c_str(), nullptr);
  CreateDirectoryW((root + L"\\empty").c_str(), nullptr);
  systest::WriteBytes(root + L"\\top.txt", "1");
  systest::WriteBytes(root + L"\\a\\mid.txt", "2");
  systest::WriteBytes(root + L"\\a\\b\\deep.txt", "3");
  SetFileAttributesW((root + L"\\a\\b\\deep.txt").c_str(), FILE_ATTRIBUTE_READONLY);
}

// Lists path\\* and ignores . and ..; a path that cannot be listed counts as not empty.
bool IsEmptyFolder(const std::wstring& path) {
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool empty = true;
  do {
    if (wcscmp(d.cFileName, L".") && wcscmp(d.cFileName, L"..")) empty = false;
  } while (FindNextFileW(h, &d));
  FindClose(h);
  return empty;
}

TEST(DeleteTree, KeepsOrRemovesTheRoot) {
  TempFolder root;
  std::wstring keep = root / L"keep", gone = root / L"gone";
  CreateDirectoryW(keep.c_str(), nullptr);
  CreateDirectoryW(gone.c_str(), nullptr);
  MakeTree(keep);
  MakeTree(gone);
  // With false, the root folder is kept and only its contents are removed.
  EXPECT_TRUE(DeleteTree(keep, false));
  EXPECT_TRUE(IsDir(keep));
  EXPECT_TRUE(IsEmptyFolder(keep));
  EXPECT_TRUE(DeleteTree(gone, true));
  EXPECT_FALSE(Exists(gone));
  // A missing root is a failure, not a no-op.
  EXPECT_FALSE(DeleteTree(root / L"missing", true));
  // IsEnumerableFolder is true for a folder whose contents can be listed and false for a file.
  EXPECT_TRUE(IsEnumerableFolder(root.path()));
  systest::WriteBytes(root / L"f", "x");
  EXPECT_FALSE(IsEnumerableFolder(root / L"f"));
  // Greek, Cyrillic and CJK: no single ANSI code page spells them all.
  const std::wstring wide = root / L"\u03a9\u0416\u7d20";
  ASSERT_TRUE(CreateDirectoryW(wide.c_str(), nullptr));
  EXPECT_TRUE(IsEnumerableFolder(wide));
}

TEST(DeleteTree, LinksInsideTheTreeAreNotFollowed) {
  // outside is a second TempFolder, so the link target lies outside the tree being deleted.
  TempFolder root, outside;
  ASSERT_TRUE(systest::WriteBytes(outside / L"precious.txt", "keep me"));
  std::wstring tree = root / L"tree";
  CreateDirectoryW(tree.c_str(), nullptr);
  MakeTree(tree);
  std::wstring link = tree + L"\\link";
  // Wine answers TRUE without making the link: then there is nothing to test.
  if (!CreateSymbolicLinkW(link.c_str(), outside.path().c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) ||
      !Exists(link))
    GTEST_SKIP() << "folder links cannot be made here";
  // DeleteTree must remove the link itself and not walk into it. The read-back below fails if the
  // target's contents went too.
  EXPECT_TRUE(DeleteTree(tree, true));
  EXPECT_FALSE(Exists(tree));
  EXPECT_EQ(systest::ReadBytes(outside / L"precious.txt"), "keep me");
}

TEST(DeleteFolderShell, RemovesFolderWithContents) {
  TempFolder root;
  std::wstring target = root / L"pkg";
  CreateDirectoryW(target.c_str(), nullptr);
  MakeTree(target);
  // The folder goes with everything in it, including the read-only file that MakeTree puts at the
  // bottom.
  EXPECT_TRUE(DeleteFolderShell(target));
  EXPECT_FALSE(Exists(target));
  // An empty path gives true with nothing done, while a missing folder gives false.
  EXPECT_TRUE(DeleteFolderShell(L""));
  EXPECT_FALSE(DeleteFolderShell(root / L"missing"));
  EXPECT_TRUE(IsDir(root.path())) << "nothing outside the folder is touched";

  std::wstring slash = root / L"slash";
  CreateDirectoryW(slash.c_str(), nullptr);
  MakeTree(slash);
  // A trailing backslash is accepted, and the folder itself is still removed.
  EXPECT_TRUE(DeleteFolderShell(slash + L"\\"));
  EXPECT_FALSE(Exists(slash));
}

TEST(DownloadedPackage, PackageFolderGoesEvenWithAnotherName) {
  TempFolder root;
  // Both folder names get the same treatment: the package, the other file beside it and the folder
  // all go.
  for (const wchar_t* name : {L"PlovexPackFileder", L"ZelInsPackFileder"}) {
    SCOPED_TRACE(systest::Narrow(name));
    const std::wstring folder = root / name;
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring package = folder + L"\\package.7z";
    ASSERT_TRUE(systest::WriteBytes(package, "7z"));
    ASSERT_TRUE(systest::WriteBytes(folder + L"\\other.part", "x"));
    RemoveDownloadedPackage(package, folder);
    EXPECT_FALSE(Exists(package));
    EXPECT_FALSE(Exists(folder));
  }
}

TEST(SpecialFolders, FromTheShell) {
  std::wstring local = GetSpecialFolderPath(CSIDL_LOCAL_APPDATA, false);
  EXPECT_FALSE(local.empty());
  EXPECT_TRUE(IsDir(local));
  // For this id the function returns an empty string.
  EXPECT_EQ(GetSpecialFolderPath(0x7F, false), L"");
}

}  // namespace
