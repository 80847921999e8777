// Paths of the installed product, from the global product data.
#pragma once
#include <string>
#include "app/global.h"

// installPath + "\bin\" + playerExe
inline std::wstring PlayerPath() { return Global().installPath + L"\\bin\\" + Global().playerExe; }
