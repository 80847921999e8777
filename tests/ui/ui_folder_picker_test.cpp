// The toolkit's folder picker on real folders, driven with real mouse
// clicks: it opens at the folder it is given, a click chooses and opens a
// folder, a new folder by name goes under the chosen one without being made
// on disk, and OK hands the path back (cancel hands nothing).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/ui/ui_test_env.h"
#include "tests/ui/ui_test_util.h"
#include "ui/folder_picker.h"
#include "ui/tree_ctl.h"
#include "ui/ui_messages.h"

UI_TEST_ENVIRONMENT();

namespace {

using uitest::RunUntil;

TEST(FolderPickerNames, WhatANewFolderMayBeCalled) {
  for (const wchar_t* name : {L"Games", L"My Games", L"\x6E38\x620F", L"a.b", L"x"})
    EXPECT_TRUE(IsNewFolderName(name));
  for (const wchar_t* name : {L"", L".", L"..", L"a\\b", L"a/b", L"c:", L"a*", L"a?", L"\"q\"", L"a<b", L"a|b",
                              L"ends.", L"ends ", L"tab\there"})
    EXPECT_FALSE(IsNewFolderName(name)) << std::wstring(name).size();
}

// A folder tree of the test's own directly below the drive root (a
// temporary folder may lie below hidden ones, which the picker leaves out).
class PickerTree {
 public:
  PickerTree() : root_(L"C:\\PlovexPick" + std::to_wstring(GetCurrentProcessId())) {
    for (const wchar_t* sub : {L"", L"\\Beta", L"\\Beta\\Inner", L"\\alpha", L"\\Hidden"})
      CreateDirectoryW((root_ + sub).c_str(), nullptr);
    SetFileAttributesW((root_ + L"\\Hidden").c_str(), FILE_ATTRIBUTE_HIDDEN);
    HANDLE f = CreateFileW((root_ + L"\\file.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  }
  ~PickerTree() {
    DeleteFileW((root_ + L"\\file.txt").c_str());
    for (const wchar_t* sub : {L"\\Beta\\Inner", L"\\Beta", L"\\alpha", L"\\Hidden", L""})
      RemoveDirectoryW((root_ + sub).c_str());
  }
  const std::wstring& root() const { return root_; }

 private:
  std::wstring root_;
};

TEST(FolderPickerTree, PlainFoldersOnlySortedWithoutCase) {
  PickerTree tree;
  EXPECT_EQ(ListShownSubfolders(tree.root()), (std::vector<std::wstring>{L"alpha", L"Beta"}));
  EXPECT_TRUE(ListShownSubfolders(tree.root() + L"\\missing").empty());
  std::vector<std::wstring> roots = ShownDriveRoots();
  ASSERT_FALSE(roots.empty());
  EXPECT_EQ(roots[0].size(), 3u);
}

class FolderPickerTest : public uitest::UiTest {
 protected:
  // Clicks the middle of a tree item with the real mouse and lets the
  // window handle what follows.
  void ClickItem(CFolderPicker& picker, CTreeItemCtl* item) {
    ASSERT_NE(item, nullptr);
    RECT r = item->GetRect();
    const int scroll = picker.tree()->scrollY;
    r.top -= scroll;
    r.bottom -= scroll;
    uitest::ClickAt(uitest::ScreenCentre(picker.m_hWnd, r).x, uitest::ScreenCentre(picker.m_hWnd, r).y);
    uitest::RunPending();
  }
  void ClickControl(CFolderPicker& picker, const wchar_t* id) {
    CBaseElementCtl* c = picker.FindControl(id);
    ASSERT_NE(c, nullptr);
    const POINT p = uitest::ScreenCentre(picker.m_hWnd, c->GetRect());
    uitest::ClickAt(p.x, p.y);
    uitest::RunPending();
  }
  static void Show(CFolderPicker& picker) {
    ShowWindow(picker.m_hWnd, SW_SHOWNORMAL);
    PostMessageW(picker.m_hWnd, UIM_REDRAW, 0, 100);
    SetWindowPos(picker.m_hWnd, HWND_TOP, 200, 100, 0, 0, SWP_NOSIZE);
    uitest::RunPending();
  }
  const FolderPickerTexts texts_ = {L"Choose a folder", L"New folder", L"OK", L"Cancel"};
};

TEST_F(FolderPickerTest, ClicksChooseOpenAndNameAFolder) {
  PickerTree folders;
  CFolderPicker picker(texts_);
  ASSERT_TRUE(picker.Create(nullptr, folders.root() + L"\\alpha"));
  Show(picker);
  EXPECT_EQ(picker.SelectedFolder(), folders.root() + L"\\alpha") << "it opens at the folder it is given";
  EXPECT_EQ(picker.ItemOf(folders.root() + L"\\Hidden"), nullptr);

  CTreeItemCtl* beta = picker.ItemOf(folders.root() + L"\\Beta");
  ClickItem(picker, beta);
  // Chosen on the press, opened on the release.
  ASSERT_TRUE(RunUntil([&] { return picker.SelectedFolder() == folders.root() + L"\\Beta" && beta->expanded; }))
      << "a folder with folders in it opens";
  EXPECT_NE(picker.ItemOf(folders.root() + L"\\Beta\\Inner"), nullptr);

  // A name a folder cannot have changes nothing; a good one goes under the
  // chosen folder, chosen, and is not made on disk.
  CBaseElementCtl* name = picker.FindControl(L"id_edit_newfolder");
  ASSERT_NE(name, nullptr);
  name->SetTitle(L"bad:name");
  EXPECT_FALSE(picker.AddNewFolder());
  EXPECT_EQ(picker.SelectedFolder(), folders.root() + L"\\Beta");
  name->SetTitle(L"Plovex Games");
  ClickControl(picker, L"id_btn_newfolder");
  ASSERT_TRUE(RunUntil([&] { return picker.SelectedFolder() == folders.root() + L"\\Beta\\Plovex Games"; }));
  EXPECT_EQ(GetFileAttributesW((folders.root() + L"\\Beta\\Plovex Games").c_str()), INVALID_FILE_ATTRIBUTES);

  ClickControl(picker, L"id_btn_ok");
  ASSERT_TRUE(RunUntil([&] { return !IsWindow(picker.m_hWnd); }));
  EXPECT_EQ(picker.result, 1);
  EXPECT_EQ(picker.chosen(), folders.root() + L"\\Beta\\Plovex Games");
}

TEST_F(FolderPickerTest, CancelAndCloseHandBackNothing) {
  PickerTree folders;
  for (const wchar_t* button : {L"id_btn_cancal", L"id_btn_close"}) {
    CFolderPicker picker(texts_);
    ASSERT_TRUE(picker.Create(nullptr, folders.root() + L"\\Beta\\Inner\\not there yet"));
    Show(picker);
    EXPECT_EQ(picker.SelectedFolder(), folders.root() + L"\\Beta\\Inner") << "as far as it exists";
    ClickControl(picker, button);
    ASSERT_TRUE(RunUntil([&] { return !IsWindow(picker.m_hWnd); }));
    EXPECT_EQ(picker.result, 0);
    EXPECT_TRUE(picker.chosen().empty());
  }
}

}  // namespace
