// Where the installation goes, as the flow decided it: taken once on the UI
// thread when a step is made, and carried by the step to the file thread.
#pragma once
#include <string>

#include "app/global.h"

struct InstallTarget {
  std::wstring folder;          // the install folder
  std::wstring previousFolder;  // an earlier installation's folder (empty: none)
  std::wstring productFolder;   // the product's folder name

  // The run's target as the flow has set it (UI thread).
  static InstallTarget OfRun() {
    const CGlobal& g = Global();
    return {g.installPath, g.previousInstallPath, g.productFolder};
  }
};
