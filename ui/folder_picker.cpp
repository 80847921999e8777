/*
 * Builds and runs a modal dialog for choosing a folder from an XML layout generated in memory: a
 * tree of fixed drives' folders, a name field for a new folder, and close, cancel, OK and
 * new-folder buttons. Create parses the layout and builds the window, then OnControlsCreated wires
 * the buttons, adds one root item per fixed drive and selects the start folder or its nearest
 * existing ancestor. paths_ maps each tree item to its full path, and filled_ marks items whose
 * subfolders have been listed, so folders are read lazily, one level beyond what is opened. Finish
 * stores the answer and posts WM_CLOSE, and PickFolder runs the whole sequence and returns the
 * chosen path or an empty string.
 */
#include "ui/folder_picker.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>

#include "base/text_conversion.h"
#include <tinyxml.h>
#include "ui/tree_ctl.h"

namespace {

// Converts to UTF-8 first, then escapes the characters that would break a double-quoted XML
// attribute; bytes of multi-byte UTF-8 sequences are all 0x80 or above, so they pass through
// unchanged.
std::string Escaped(const std::wstring& text) {
  std::string out;
  for (char c : WideToUtf8(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The prompt dialog's look, with a tree of folders, a name field and the
// buttons.
std::string LayoutText(const FolderPickerTexts& texts) {
  // Attributes shared by the three text buttons, appended right after each one's image attribute;
  // the leading space keeps them apart from it.
  const std::string button = R"( height="32" hdelta="2" textcolor="212,213,215" hovercolor="255,255,255" )"
                             R"(downcolor="210,222,238" discolor="120,116,140")";
  // Only the four caption texts come from the caller, and each is escaped before it is spliced
  // into an attribute value.
  return std::string(R"(<?xml version="1.0" encoding="utf-8"?>)") +
         R"(<window id="id_folder_picker" width="492" height="452" style="2248146944" style_ex="0" center="1" )"
         R"(titleHeight="41" frame="POPLOG" frameCorner="10,10,10,10" roundcorner="0">)"
         R"(<button id="id_btn_close" left="46" top="6" width="40" height="40" xAlignment="right" )"
         R"(image="POPDLG_BTN_CLOSE"/>)"
         R"(<static id="id_static_remind" title=")" + Escaped(texts.title) +
         R"(" left="22" top="14" width="400" height="24" color="250,250,250" msgboxtitlefont="1"/>)"
         R"(<tree id="id_tree_folders" left="16" top="56" width="460" height="288"/>)"
         R"(<layedit id="id_edit_newfolder" left="16" top="356" width="300" height="32" textcolor="204,204,204" )"
         R"(hovertext="204,204,204" downtext="255,255,255" backcolor="45,41,85" bordercolor="96,84,160" )"
         R"(image="DLG_INPUT"/>)"
         R"(<button id="id_btn_newfolder" title=")" + Escaped(texts.newFolder) +
         R"(" left="328" top="356" width="148" image="DLG_BTN_NORMAL")" + button + "/>" +
         R"(<button id="id_btn_ok" title=")" + Escaped(texts.ok) + R"(" left="264" top="404" width="96" )"
         R"(image="DLG_BTN_PRIMARY")" + button + "/>" +
         R"(<button id="id_btn_cancal" title=")" + Escaped(texts.cancel) + R"(" left="380" top="404" width="96" )"
         R"(image="DLG_BTN_NORMAL")" + button + "/>" + "</window>";
}

// Ordinal, case-insensitive match with no locale rules, so "c:\Data" and "C:\DATA" count as the
// same folder.
bool SameFolder(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// folder must not be empty, since back() is called on it. For example, "C:\" and "Users" give
// "C:\Users", while "C:\Users" and "x" give "C:\Users\x".
std::wstring Joined(const std::wstring& folder, const std::wstring& name) {
  return folder.back() == L'\\' ? folder + name : folder + L"\\" + name;
}

}  // namespace

// Returns the visible subfolder names sorted case-insensitively. It returns an empty list when the
// folder cannot be opened, for example when it is missing or access is denied.
std::vector<std::wstring> ListShownSubfolders(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(Joined(folder, L"*").c_str(), FindExInfoBasic, &data, FindExSearchLimitToDirectories,
                                 nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return names;
  const DWORD hidden = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_REPARSE_POINT;
  do {
    // The directories-only search flag is only a hint to the file system, so the attribute is
    // still checked. Hidden, system and reparse-point entries such as junctions are left out.
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (data.dwFileAttributes & hidden)) continue;
    if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0) continue;
    names.push_back(data.cFileName);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  return names;
}

// Returns the roots of fixed drives only, for example "C:\".
std::vector<std::wstring> ShownDriveRoots() {
  std::vector<std::wstring> roots;
  wchar_t drives[512] = {};
  const DWORD n = GetLogicalDriveStringsW(ARRAYSIZE(drives), drives);
  // The call returns the needed size when the buffer is too small, so any result of at least the
  // buffer size is treated as a failure, like zero. The list is a run of null-terminated strings
  // ended by an extra null.
  if (n == 0 || n >= ARRAYSIZE(drives)) return roots;
  for (const wchar_t* root = drives; *root; root += wcslen(root) + 1)
    if (GetDriveTypeW(root) == DRIVE_FIXED) roots.push_back(root);
  return roots;
}

bool IsNewFolderName(const std::wstring& name) {
  if (name.empty() || name.size() > 120 || name == L"." || name == L"..") return false;
  for (wchar_t c : name)
    if (c < 0x20 || wcschr(L"\\/:*?\"<>|", c)) return false;
  return name.back() != L'.' && name.back() != L' ';
}

CFolderPicker::CFolderPicker(const FolderPickerTexts& texts) : texts_(texts) {}

CFolderPicker::~CFolderPicker() = default;

bool CFolderPicker::Create(HWND owner, const std::wstring& start) {
  // Kept for OnControlsCreated, which runs once the controls exist.
  start_ = start;
  layout_.reset(new TiXmlDocument);
  layout_->Parse(LayoutText(texts_).c_str(), nullptr, TIXML_ENCODING_UTF8);
  return CreateFromElement(owner, layout_->RootElement());
}

void CFolderPicker::OnControlsCreated() {
  tree_ = dynamic_cast<CTreeCtl*>(FindControl(L"id_tree_folders"));
  struct Action {
    const wchar_t* id;
    std::function<void()> run;
  };
  const Action actions[] = {
      {L"id_btn_close", [this] { Finish(false); }},
      {L"id_btn_cancal", [this] { Finish(false); }},
      {L"id_btn_ok", [this] { Finish(true); }},
      {L"id_btn_newfolder", [this] { AddNewFolder(); }},
  };
  // Controls missing from the layout are skipped. Each handler copies its action, so it does not
  // refer to the local array after this function returns.
  for (const Action& a : actions) {
    CBaseElementCtl* c = FindControl(a.id);
    if (!c) continue;
    std::function<void()> run = a.run;
    c->SetOnClick(HandlerRecord(std::function<int()>([run] {
      run();
      return 0;
    })));
  }
  if (!tree_) return;
  // Drive items are labelled "C:" while their path keeps the backslash. Opening each one lists its
  // folders and one level below them.
  for (const std::wstring& root : ShownDriveRoots()) Open(AddFolderItem(root, root.substr(0, 2), nullptr));
  // Open at the start folder, or as far as it exists.
  for (std::wstring folder = start_; folder.size() >= 3 && !SelectFolder(folder);) {
    // Searching from size()-2 skips a trailing backslash. For "C:\Users\me\gone", the loop tries
    // "C:\Users\me", then "C:\Users", then "C:\" (std::max keeps the root's backslash), and then
    // stops.
    const size_t slash = folder.size() > 3 ? folder.rfind(L'\\', folder.size() - 2) : std::wstring::npos;
    if (slash == std::wstring::npos) break;
    folder = folder.substr(0, std::max<size_t>(slash, 3));
  }
}

CTreeItemCtl* CFolderPicker::AddFolderItem(const std::wstring& path, const std::wstring& name, CTreeItemCtl* parent) {
  CTreeItemCtl* item = tree_->AddItem(name, parent);
  paths_[item] = path;
  // The tree opens and closes the item; choosing it reads one level further.
  item->SetOnClick(HandlerRecord(std::function<int()>([this, item] {
    Select(item);
    return 0;
  })));
  return item;
}

void CFolderPicker::Fill(CTreeItemCtl* item) {
  // filled_[item] defaults to false the first time, and setting it stops a second listing that
  // would add duplicate children.
  if (!item || filled_[item]) return;
  filled_[item] = true;
  const std::wstring path = paths_[item];
  for (const std::wstring& name : ListShownSubfolders(path)) AddFolderItem(Joined(path, name), name, item);
}

void CFolderPicker::Open(CTreeItemCtl* item) {
  Fill(item);
  // One level further, so that the tree knows which of them open.
  for (size_t i = 0; i < item->children.Count(); ++i) Fill(item->Child(i));
}

void CFolderPicker::Select(CTreeItemCtl* item) {
  if (!tree_ || !item) return;
  Open(item);
  for (CTreeItemCtl* up = item->parentItem; up; up = up->parentItem) Open(up);
  // The old selection is only touched if the tree still holds it. A disabled button state is left
  // as it is.
  if (tree_->selectedItem && tree_->selectedItem != item && tree_->items.Contains(tree_->selectedItem)) {
    tree_->selectedItem->selected = false;
    if (tree_->selectedItem->buttonState != kButtonDisabled) tree_->selectedItem->buttonState = kButtonNormal;
  }
  item->selected = true;
  tree_->selectedItem = item;
  for (CTreeItemCtl* up = item->parentItem; up; up = up->parentItem) tree_->SetExpanded(up, true);
  // Into view.
  const int row_top = item->top - tree_->top;
  // Scrolls only when the row is not fully visible, then centres it, clamped to the range from 0
  // to ContentHeight minus height. For example, with row_top 500 and height 288, it aims for 356
  // unless the content is shorter than that.
  if (row_top < tree_->scrollY || row_top + CTreeCtl::kRowHeight > tree_->scrollY + tree_->height)
    tree_->scrollY = std::max(0, std::min(row_top - tree_->height / 2, tree_->ContentHeight() - tree_->height));
  tree_->Invalidate(true);
}

CTreeItemCtl* CFolderPicker::ItemOf(const std::wstring& folder) const {
  // Linear search over every known item. The path must have the same form, with the trailing
  // backslash only on drive roots.
  for (const auto& entry : paths_)
    if (SameFolder(entry.second, folder)) return entry.first;
  return nullptr;
}

std::wstring CFolderPicker::SelectedFolder() const {
  if (!tree_ || !tree_->selectedItem) return std::wstring();
  auto found = paths_.find(tree_->selectedItem);
  return found == paths_.end() ? std::wstring() : found->second;
}

bool CFolderPicker::SelectFolder(const std::wstring& given) {
  std::wstring folder = given;
  while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  if (folder.size() < 2 || folder[1] != L':') return false;
  CTreeItemCtl* item = ItemOf(folder.substr(0, 2) + L"\\");
  // Walks down one component at a time, listing each level before looking it up. For "D:\a\b" it
  // finds "D:\", lists it and finds "D:\a", then lists that and finds "D:\a\b".
  for (size_t start = 3; item && start < folder.size();) {
    size_t end = folder.find(L'\\', start);
    if (end == std::wstring::npos) end = folder.size();
    Fill(item);
    item = ItemOf(folder.substr(0, end));
    start = end + 1;
  }
  if (!item) return false;
  Select(item);
  return true;
}

bool CFolderPicker::AddNewFolder() {
  CTreeItemCtl* parent = tree_ ? tree_->selectedItem : nullptr;
  CBaseElementCtl* field = FindControl(L"id_edit_newfolder");
  const std::wstring name = field ? field->GetTitle() : std::wstring();
  // Needs a selected parent item and a valid name; otherwise it beeps and changes nothing.
  if (!parent || !IsNewFolderName(name)) {
    MessageBeep(MB_ICONWARNING);
    return false;
  }
  const std::wstring path = Joined(paths_[parent], name);
  CTreeItemCtl* item = ItemOf(path);
  if (!item) {
    // The folder may already exist on disk under a parent that has not been listed yet.
    Fill(parent);
    item = ItemOf(path);
  }
  if (!item) {
    // Made only once it is chosen and checked, by whoever takes the answer.
    item = AddFolderItem(path, name, parent);
    // Marked as listed, so that the folder is never read from disk.
    filled_[item] = true;
  }
  Select(item);
  return true;
}

void CFolderPicker::Finish(bool ok) {
  chosen_ = ok ? SelectedFolder() : std::wstring();
  // result is 1 only for OK with a selection, so OK with nothing selected acts like cancel.
  result = ok && !chosen_.empty() ? 1 : 0;
  // Posted rather than sent, so the window closes after the click handler has returned.
  if (m_hWnd) PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
}

std::wstring PickFolder(HWND owner, const FolderPickerTexts& texts, const std::wstring& start) {
  CFolderPicker picker(texts);
  if (!picker.Create(owner, start)) return std::wstring();
  // The chosen path is returned only when DoModal returns nonzero, and an empty string otherwise.
  return picker.DoModal() ? picker.chosen() : std::wstring();
}
