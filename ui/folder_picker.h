// A skinned, modal folder picker of the toolkit's own: the fixed drives and
// their folders in a tree (a folder's sub-folders are read when it opens),
// and a new folder by name under the chosen one. It shows nothing of the
// shell: no context menu, no drag and drop, no property pages, so a person
// at the elevated window cannot reach the shell's file operations through
// it. Hidden and system folders and links are not shown. A folder made by
// name is not made on disk here: the chosen path goes back to the caller,
// who checks it like typed text.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/trans_window.h"

class CTreeCtl;
class CTreeItemCtl;
class TiXmlDocument;

struct FolderPickerTexts {
  std::wstring title;
  std::wstring newFolder;
  std::wstring ok;
  std::wstring cancel;
};

// The folders shown below `folder`: plain folders only (no hidden or system
// ones, no links), sorted without case.
std::vector<std::wstring> ListShownSubfolders(const std::wstring& folder);
// The drives shown: fixed disks ("C:\", ...).
std::vector<std::wstring> ShownDriveRoots();
// Whether `name` may name a new folder: not empty, no separator, wildcard or
// other character a folder name cannot hold, not "." or "..", not ending in
// a dot or a blank.
bool IsNewFolderName(const std::wstring& name);

class CFolderPicker : public CTransWindow {
 public:
  explicit CFolderPicker(const FolderPickerTexts& texts);
  ~CFolderPicker() override;

  // Creates the hidden dialog owned by `owner`, its tree open down to `start`
  // (as far as it exists) with that folder chosen.
  bool Create(HWND owner, const std::wstring& start);
  using CTransWindow::Create;

  // The chosen folder ("" when none, or when the dialog was cancelled).
  const std::wstring& chosen() const { return chosen_; }
  // The folder of the selected tree item ("" when none).
  std::wstring SelectedFolder() const;
  // Selects the item of `folder`, opening the way to it; false when it is
  // not in the tree.
  bool SelectFolder(const std::wstring& folder);
  // A new folder of the name in the name field under the selected one,
  // selected; false for a name a folder cannot have, or without a selection.
  bool AddNewFolder();
  CTreeCtl* tree() const { return tree_; }
  CTreeItemCtl* ItemOf(const std::wstring& folder) const;

  void OnControlsCreated() override;

 private:
  CTreeItemCtl* AddFolderItem(const std::wstring& path, const std::wstring& name, CTreeItemCtl* parent);
  // Reads the sub-folders of `item` (once).
  void Fill(CTreeItemCtl* item);
  // Fills `item` and each of its sub-folders (so that the tree knows which
  // of them open).
  void Open(CTreeItemCtl* item);
  void Select(CTreeItemCtl* item);
  void Finish(bool ok);

  FolderPickerTexts texts_;
  std::unique_ptr<TiXmlDocument> layout_;
  CTreeCtl* tree_ = nullptr;
  std::map<CTreeItemCtl*, std::wstring> paths_;
  std::map<CTreeItemCtl*, bool> filled_;
  std::wstring start_;
  std::wstring chosen_;
};

// Shows the picker modally over `owner`, starting at `start`; the chosen
// folder, or "" when the user cancelled.
std::wstring PickFolder(HWND owner, const FolderPickerTexts& texts, const std::wstring& start);
