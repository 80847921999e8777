// Paths of the installed product.
#pragma once
#include <string>

// install_folder + "\bin\" + player_exe
inline std::wstring PlayerPath(const std::wstring& install_folder, const std::wstring& player_exe) {
  return install_folder + L"\\bin\\" + player_exe;
}
