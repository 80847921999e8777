/*
 * A panel whose children are tabs. Creation gives each tab a back pointer to this list, and
 * SelectTab marks one tab selected and shows only the page registered for its id. Pages are kept
 * by pointer in a map keyed by tab id and are only shown or hidden here.
 */
#include "ui/tab_list_ctl.h"
#include "ui/control_factory.h"

CTabListCtl::CTabListCtl(HWND owner, bool isLayered) : CPanelCtl(owner, isLayered) {
  // Not a panel for the id search: its tabs are reached through the list.
  typeName = L"";
}

void CTabListCtl::CreateChildren(TiXmlElement* element) {
  CreateChildControls(element, ControlContainer::TabList, ownerWindow, layered, left, top, controls);
  // Children that are not tabs get no back pointer; Tab returns null for them.
  for (size_t i = 0; i < controls.Count(); ++i)
    if (CTabCtl* tab = Tab(i)) tab->tabList = this;
}

CTabCtl* CTabListCtl::Tab(size_t i) const { return dynamic_cast<CTabCtl*>(controls.At(i)); }

void CTabListCtl::SelectTab(const std::wstring& tabId) {
  for (size_t i = 0; i < controls.Count(); ++i) {
    CTabCtl* tab = Tab(i);
    if (!tab) continue;
    // An id that matches no tab deselects every tab, and the loop below then hides every page.
    tab->SetSelected(tab->id == tabId);
    tab->Invalidate(true);
  }
  for (auto& page : pages)
    if (page.second) page.second->SetVisible(page.first == tabId);
}

void CTabListCtl::SetPage(const std::wstring& tabId, CBaseElementCtl* page) {
  if (page)
    pages[tabId] = page;
  else
    pages.erase(tabId);
}

std::wstring CTabListCtl::SelectedTab() const {
  for (size_t i = 0; i < controls.Count(); ++i)
    if (CTabCtl* tab = Tab(i))
      if (tab->IsSelected()) return tab->id;
  return std::wstring();
}

void CTabListCtl::Paint(HDC dc) {
  if (!visible) return;
  controls.Paint(dc);  // no background of its own
}
