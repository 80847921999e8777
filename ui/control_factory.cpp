/*
 * Turns a layout's child elements into control objects. A table says which of three containers
 * (prompt window, main window, panel) accept each tag, and a tab list accepts only "tab".
 * LayeredFlagFor picks each control's layered-drawing flag, and CreateControlForTag maps a tag to
 * a kind after first consulting a process-wide override map. CreateChildControls ties these
 * together for each direct child: it filters by container, creates the control, parses its
 * attributes, shifts it by the offset and hands it to the list. Tags compare exactly, case
 * included, and a rejected element is skipped together with everything below it.
 */
#include "ui/control_factory.h"
#include <tinyxml.h>
#include <map>
#include "ui/base_element.h"
#include "ui/control_list.h"
#include "ui/layout_values.h"
#include "ui/button_ctl.h"
#include "ui/edit_ctl.h"
#include "ui/key_edit_ctl.h"
#include "ui/panel_ctl.h"
#include "ui/static_ctl.h"
#include "ui/tab_list_ctl.h"
#include "ui/tree_ctl.h"

namespace {

// One row of the acceptance table: a tag and whether the prompt window, the main window and a
// panel each create a control for it.
struct TagRow {
  const char* tag;
  bool prompt, main, panel;
};

// Tags per container: prompt dialog window, main window, panel.
const TagRow kTags[] = {
    {"button", true, true, true},        {"tab", false, true, false},          {"checkbox", true, true, true},
    {"radiobutton", false, false, true}, {"clrmembutton", false, false, true}, {"link", true, true, true},
    {"static", true, true, true},        {"panel", true, true, true},          {"tablist", true, true, true},
    {"progress", true, true, true},      {"GifAnim", false, false, true},      {"goroundstatic", false, false, true},
    {"optionline", false, true, false},  {"edit", true, false, true},          {"layedit", true, true, true},
    {"simedit", false, false, true},     {"numedit", false, false, true},      {"richedit", false, false, true},
    {"hotkey", true, true, true},        {"tree", true, false, false},
};

// A function-local static, so the map exists on first use from anywhere; entries stay until
// SetControlCreator erases them with an empty function.
std::map<std::string, ControlCreator>& Overrides() {
  static std::map<std::string, ControlCreator> overrides;
  return overrides;
}

}  // namespace

bool ContainerAcceptsTag(ControlContainer container, const std::string& tag) {
  // A tab list takes tabs and nothing else, whatever the table says; in the table itself, tabs are
  // accepted only by the main window.
  if (container == ControlContainer::TabList) return tag == "tab";
  // Linear scan where the first row with the tag decides; a tag missing from the table falls
  // through to false.
  for (const TagRow& row : kTags) {
    if (tag != row.tag) continue;
    switch (container) {
      case ControlContainer::PromptWindow: return row.prompt;
      case ControlContainer::MainWindow: return row.main;
      case ControlContainer::Panel: return row.panel;
      default: return false;
    }
  }
  return false;
}

bool LayeredFlagFor(ControlContainer container, const std::string& tag, bool containerLayered) {
  // These tag checks run before the container rule and win over it: a layedit is always layered,
  // and the window-hosting edits and the tree never are, even inside a layered panel.
  if (tag == "layedit") return true;
  if (tag == "edit" || tag == "simedit" || tag == "richedit" || tag == "tree") return false;
  switch (container) {
    case ControlContainer::PromptWindow:
    case ControlContainer::MainWindow:
      // Top-level windows ignore containerLayered: every kind is layered except progress and tab,
      // so a button in the main window gets true even when the caller passes false.
      return !(tag == "progress" || tag == "tab");
    case ControlContainer::Panel:
      // Panels pass their own flag down, except that radio buttons are never layered.
      return tag == "radiobutton" ? false : containerLayered;
    case ControlContainer::TabList:
      return containerLayered;
  }
  // Reached only for a container value not listed in the switch.
  return containerLayered;
}

void SetControlCreator(const std::string& tag, ControlCreator creator) {
  // An empty function erases the entry, so CreateControlForTag falls back to its built-in kind for
  // that tag.
  if (creator)
    Overrides()[tag] = std::move(creator);
  else
    Overrides().erase(tag);
}

CBaseElementCtl* CreateControlForTag(const std::string& tag, HWND owner, bool layered) {
  auto it = Overrides().find(tag);
  // Overrides are checked before the built-in kinds, so a test can replace any tag, even "panel";
  // a null result from a creator is skipped by CreateChildControls like an unknown tag.
  if (it != Overrides().end()) return it->second(owner, layered);
  if (tag == "panel") return new CPanelCtl(owner, layered);
  if (tag == "button") return new CButtonCtl(owner, layered);
  if (tag == "tab") return new CTabCtl(owner, layered);
  if (tag == "checkbox") return new CCheckBoxCtl(owner, layered);
  if (tag == "radiobutton") return new CRadioButtonCtl(owner, layered);
  if (tag == "clrmembutton") return new CClrMemButton(owner, layered);
  if (tag == "link") return new CHyperLinkCtl(owner, layered);
  if (tag == "static") return new CStaticCtl(owner, layered);
  if (tag == "tablist") return new CTabListCtl(owner, layered);
  if (tag == "progress") return new CProgressCtl(owner, layered);
  if (tag == "GifAnim") return new CGifAnim(owner, layered);
  if (tag == "goroundstatic") return new CDUIGoRound(owner, layered);
  if (tag == "optionline") return new COptionLineCtl(owner, layered);
  if (tag == "edit") return new CEditCtl(owner, layered);
  if (tag == "layedit") return new CLayeredEditCtl(owner, layered);
  if (tag == "simedit") return new CSimEditCtl(owner, layered);
  if (tag == "numedit") return new CDUINumEdit(owner, layered);
  if (tag == "richedit") return new CRichEditCtl(owner, layered);
  if (tag == "hotkey") return new CHotkeyCtl(owner, layered);
  if (tag == "tree") return new CTreeCtl(owner, layered);
  // Unknown tags, and tags that differ from these only in case, give null.
  return nullptr;
}

int CreateChildControls(TiXmlElement* parent, ControlContainer container, HWND owner, bool containerLayered, int dx,
                        int dy, CControlList& list) {
  // A null parent creates nothing and returns 0.
  if (!parent) return 0;
  int created = 0;
  for (TiXmlElement* child = parent->FirstChildElement(); child; child = child->NextSiblingElement()) {
    std::string tag = layout::TagName(child);
    // Only direct children are walked, so the descendants of a rejected element are never visited.
    if (!ContainerAcceptsTag(container, tag)) continue;  // skipped with its whole subtree
    // The flag is worked out per child from the container and the tag, not simply inherited from
    // the container.
    CBaseElementCtl* control = CreateControlForTag(tag, owner, LayeredFlagFor(container, tag, containerLayered));
    if (!control) continue;
    // Parsing comes first so left and top hold the layout's values before the shift; a button at
    // 10,20 inside a panel that passes dx=100, dy=50 ends at 110,70.
    control->ParseAttributes(child);
    if (dx || dy) control->SetPosSize(control->left + dx, control->top + dy, control->width, control->height);
    // From here the list owns the control and destroys it.
    list.Add(control);
    ++created;
  }
  return created;
}
