/*
 * Reads and writes the per-user conf.ini through the Windows profile API while acting as the
 * desktop user (ScopedDesktopUser), and creates folder chains for it. Read turns the ANSI section
 * and key into wide text and the result back into ANSI. Write refuses unless the desktop-user
 * switch took and the path passes the link check, creates missing folders and an empty file, then
 * writes. ConfigFile hands out one shared instance, and the conf helpers build "conf.ini" inside a
 * data folder and use section "setting".
 */
#include "app/config_file.h"
#include <windows.h>
#include "app/app_config.h"
#include "base/file_kind.h"
#include "base/text_conversion.h"
#include "system/desktop_user.h"
#include "system/profile_file.h"

namespace {

// "C:" or "C:\": a drive root, never created.
bool IsDriveRoot(const std::wstring& p) {
  // "C:", "C:\" and "C:/" give true; "C:\x" is four characters long and gives false.
  return (p.size() == 2 || p.size() == 3) && p[1] == L':' && (p.size() == 2 || p[2] == L'\\' || p[2] == L'/');
}

}  // namespace

std::string CConfigFile::Read(const std::string& section, const std::string& key, const std::string&,
                              const std::wstring& file) {
  // The wide profile API keeps file names that the ANSI code page cannot spell.
  ScopedDesktopUser as_user;
  wchar_t buf[400] = {};
  // The empty default makes a missing file, section or key read as ""; a longer value is cut to
  // fit the 400-character buffer.
  GetPrivateProfileStringW(AnsiToWide(section).c_str(), AnsiToWide(key).c_str(), L"", buf, 400, file.c_str());
  return WideToAnsi(buf);
}

bool CConfigFile::Write(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                        const std::wstring& file) {
  // The profile API follows links itself: it writes as the desktop user, and
  // a link at the file or above it is refused.
  ScopedDesktopUser as_user;
  // When the switch to the desktop user did not take, the write would run under the process's own
  // account, so nothing is written.
  if (!as_user.asDesktopUser() || !IsLinkFreeProfilePath(file)) return false;
  if (!PathExists(file)) {
    size_t cut = file.find_last_of(L"\\/");
    if (cut != std::wstring::npos) CreateFolderTree(file.substr(0, cut));
    // CREATE_NEW only creates an empty file, and the handle is closed at once; a failure here is
    // ignored and left to WritePrivateProfileStringW.
    HANDLE h = OpenProfileFile(file, GENERIC_WRITE, 0, CREATE_NEW);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  return WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), file.c_str()) != FALSE;
}

CConfigFile* ConfigFile() {
  static CConfigFile* instance = new CConfigFile;  // lives until the process ends
  return instance;
}

std::wstring ConfIniIn(const std::wstring& data_folder) { return data_folder + L"\\conf.ini"; }

std::wstring ConfIniPath() { return ConfIniIn(AppConfig()->GetDataFolder()); }

std::string ReadConfLanguage() { return ConfigFile()->Read("setting", "language", "", ConfIniPath()); }

bool WriteConfLanguage(const std::wstring& data_folder, const std::wstring& tag) {
  return ConfigFile()->Write(L"setting", L"language", tag, ConfIniIn(data_folder));
}

bool WriteConfVersion(const std::wstring& data_folder, const std::string& version) {
  return ConfigFile()->Write(L"setting", L"version", AnsiToWide(version), ConfIniIn(data_folder));
}

bool CreateFolderTree(const std::wstring& path) {
  if (path.empty() || path.size() >= 261) return false;
  // The loop starts at 1, so a leading separator never forms a prefix. For "D:\a\b": "D:" is
  // skipped as a drive root, "D:\a" is created, and then the full path is created below.
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != L'\\' && path[i] != L'/') continue;
    std::wstring prefix = path.substr(0, i);
    // Prefixes made only of separators, such as the "\\" at the start of a UNC path, are skipped.
    if (IsDriveRoot(prefix) || prefix.find_first_not_of(L"\\/") == std::wstring::npos) continue;
    CreateDirectoryW(prefix.c_str(), nullptr);
  }
  if (!IsDriveRoot(path)) CreateDirectoryW(path.c_str(), nullptr);
  // CreateDirectoryW errors are ignored (an existing folder is one), so the result rests on
  // whether the folder now exists.
  return IsFolder(path);
}
