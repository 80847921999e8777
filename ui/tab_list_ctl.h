// A row of tabs of which one is selected, each tab showing the page control
// registered for it.
#pragma once
#include <map>
#include <string>
#include "ui/button_ctl.h"
#include "ui/panel_ctl.h"

class CTabListCtl : public CPanelCtl {
 public:
  CTabListCtl(HWND owner, bool layered);

  void Paint(HDC dc) override;

  // Selects the tab whose id is `tabId` (every other tab is deselected) and
  // shows its page, hiding the pages of the other tabs.
  void SelectTab(const std::wstring& tabId);
  // Registers the page shown while `tabId` is selected. The page stays owned
  // by its own container; an empty page removes the entry.
  void SetPage(const std::wstring& tabId, CBaseElementCtl* page);
  CTabCtl* Tab(size_t i) const;
  size_t TabCount() const { return controls.Count(); }
  // Id of the selected tab, or empty.
  std::wstring SelectedTab() const;

  std::map<std::wstring, CBaseElementCtl*> pages;

 protected:
  void CreateChildren(TiXmlElement* element) override;
};
