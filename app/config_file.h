// The per-user conf.ini (section "setting": "language", "version") and the
// folder-creation rule of the derived paths.
#pragma once
#include <string>

class CConfigFile {
 public:
  virtual ~CConfigFile() = default;
  // The value of key in section, at most 399 characters; a missing file,
  // section or key reads as empty. `def` is not used.
  std::string Read(const std::string& section, const std::string& key, const std::string& def,
                   const std::wstring& file);
  // Creates the file (and its folders) when missing, then writes the value.
  bool Write(const std::wstring& section, const std::wstring& key, const std::wstring& value,
             const std::wstring& file);
};

// The one instance, made on first use.
CConfigFile* ConfigFile();

// The per-user data folder's conf.ini (data folder of the configuration object).
std::wstring ConfIniPath();
// conf.ini in `data_folder`.
std::wstring ConfIniIn(const std::wstring& data_folder);
// The "language" value of conf.ini (empty when missing).
std::string ReadConfLanguage();
// The writers of the install flow, into conf.ini of `data_folder`: the
// language tag after a successful extraction, the product version after
// the installers.
bool WriteConfLanguage(const std::wstring& data_folder, const std::wstring& tag);
bool WriteConfVersion(const std::wstring& data_folder, const std::string& version);

// Creates the folder and all its missing parents, one prefix ending at a
// backslash or slash at a time. Drive roots are never created; paths of 261
// or more characters are not created at all. True when the folder exists.
bool CreateFolderTree(const std::wstring& path);
