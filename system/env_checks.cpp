/*
 * Decides whether this computer can run the program and where it may be installed, and restarts
 * the system on request. CEnvironmentChecks reaches the system only through its `probes`
 * functions, which the constructor fills with the real calls. A failing check sets promptText and
 * exitReason, and all but the operating-system check also pass the reason to probes.reportExit,
 * which logs it. RunStartupChecks runs the start-up checks in a fixed order and stops at the first
 * failure.
 */
#include "system/env_checks.h"

#include <shellapi.h>
#include <shlobj.h>

#include "app/builtin_prompts.h"
#include "base/file_kind.h"
#include "base/text_conversion.h"
#include "log/log.h"
#include "system/embedded_tools.h"
#include "system/file_util.h"
#include "system/process_util.h"
#include "system/sys_info.h"
#include "system/volume_security.h"

namespace {

const char kLogSource[] = "system\\env_checks.cpp";

// Full-width comma and colon ("，" U+FF0C, "：" U+FF1A) in the GBK code page of
// the log.
#define GBK_FULLWIDTH_COMMA "\xA3\xAC"
#define GBK_FULLWIDTH_COLON "\xA3\xBA"

std::wstring VolumeFileSystemName(const std::wstring& root) {
  wchar_t name[20] = {};
  if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, name,
                             ARRAYSIZE(name)))
    return std::wstring();
  return name;
}

bool VolumeFileSystemFlags(const std::wstring& root, DWORD* flags) {
  return GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, flags, nullptr, 0) != FALSE;
}

bool RunGraphicsProbe(const std::wstring& tool, bool is64, DWORD* exit_code, std::string* output) {
  std::string errors;
  return RunEmbeddedTool(GraphicsToolResourceName(is64), tool, L"", kGraphicsToolTimeoutMs, exit_code, output,
                         &errors);
}

}  // namespace

void RestartWindowsNow() {
  // Straight through the system (Vista and later), with our own shutdown
  // right switched on; no program is searched for by name.
  HANDLE token = nullptr;
  // Enabling the shutdown privilege is best effort; if it fails, the restart is still tried.
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    TOKEN_PRIVILEGES tp = {};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &tp.Privileges[0].Luid))
      AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr);
    CloseHandle(token);
  }
  typedef DWORD(WINAPI * InitiateShutdownFn)(LPWSTR, LPWSTR, DWORD, DWORD, DWORD);
  // Looked up by name at run time, so the program still loads where advapi32 has no
  // InitiateShutdownW; a null pointer falls through to the shutdown program.
  InitiateShutdownFn initiate = reinterpret_cast<InitiateShutdownFn>(
      GetProcAddress(GetModuleHandleW(L"advapi32.dll"), "InitiateShutdownW"));
  const DWORD kRestart = 0x00000004;  // SHUTDOWN_RESTART
  const DWORD kReason = SHTDN_REASON_MAJOR_APPLICATION | SHTDN_REASON_MINOR_INSTALLATION |
                        SHTDN_REASON_FLAG_PLANNED;
  if (initiate && initiate(nullptr, nullptr, 0, kRestart, kReason) == ERROR_SUCCESS) return;
  // Older systems: the system's own shutdown program, by its full path.
  wchar_t folder[MAX_PATH] = {};
  UINT len = GetSystemDirectoryW(folder, MAX_PATH);
  // A length of MAX_PATH or more means the folder did not fit, so nothing is started.
  if (len == 0 || len >= MAX_PATH) return;
  std::wstring program = std::wstring(folder, len) + L"\\shutdown.exe";
  ShellExecuteW(nullptr, L"open", program.c_str(), L"/r /t 0", folder, SW_HIDE);
}

CEnvironmentChecks::CEnvironmentChecks(const EnvCheckSettings& settings) : settings_(settings) {
  probes.osVersionCode = GetOsVersionCode;
  probes.processorInfo = GetProcessorInfo;
  probes.physicalMemoryMB = GetPhysicalMemoryMB;
  probes.freeDiskMB = GetFreeDiskMB;
  probes.programFilesFolder = [] { return GetSpecialFolderPath(CSIDL_PROGRAM_FILES, false); };
  const std::wstring tool = settings.graphicsTool;
  const bool is64 = settings.is64;
  // The lambdas keep their own copies of the tool path, the 64-bit flag and the language, so they
  // never read `settings` after construction.
  probes.writeGraphicsTool = [tool, is64] { return ExtractGraphicsTool(tool, is64); };
  probes.runGraphicsTool = [tool, is64](DWORD* exit_code, std::string* output) {
    return RunGraphicsProbe(tool, is64, exit_code, output);
  };
  probes.fileSystemName = VolumeFileSystemName;
  probes.fileSystemFlags = VolumeFileSystemFlags;
  probes.driveType = [](const std::wstring& root) { return GetDriveTypeW(root.c_str()); };
  probes.ansiCodePage = [] { return GetACP(); };
  const int language = settings.languageCode;
  probes.builtinAuthorityText = [language] {
    return FallbackPromptText(FallbackRowForLanguage(language), L"Authority");
  };
  probes.reportExit = [](const std::string& reason) { SIMLOG_ALWAYS(kLogSource, "exit event:%s", reason.c_str()); };
}

bool CEnvironmentChecks::RunStartupChecks() {
  const PromptTexts& prompts = settings_.prompts;
  // This failure sets its texts but, unlike the checks below, does not call reportExit.
  if (probes.osVersionCode() == kOsTooOld) {
    promptText = prompts.Get(L"System");
    exitReason = "Operating system";
    return false;
  }
  // Its result is not checked, because RunEmbeddedTool compares the file and writes it again
  // before running.
  probes.writeGraphicsTool();
  if (!CheckWriteAccess()) return false;
  if (!CheckGraphicsVersion()) return false;

  unsigned cores = 0, cpu_type = 0;
  probes.processorInfo(&cores, &cpu_type);
  unsigned memory = probes.physicalMemoryMB();
  unsigned free_mb = probes.freeDiskMB(settings_.packageVolume);
  SIMLOG_ALWAYS(kLogSource,
                "memsize:%d" GBK_FULLWIDTH_COMMA "cpu_type:%d,freedisksize:%d,cpu_core_num:%d",
                static_cast<int>(memory), static_cast<int>(cpu_type), static_cast<int>(free_mb),
                static_cast<int>(cores));
  // Memory is logged but never tested; only free disk space and the core count can stop the start
  // here.
  if (free_mb < kRequiredFreeDiskMB) {
    promptText = prompts.Get(L"DiskSpace");
    exitReason = "Freedisksize";
    probes.reportExit(exitReason);
    return false;
  }
  if (cores < 2) {
    promptText = prompts.Get(L"CPUtype");
    exitReason = "CPU";
    probes.reportExit(exitReason);
    return false;
  }
  return true;
}

bool CEnvironmentChecks::CheckWriteAccess() {
  std::wstring path = probes.programFilesFolder() + L"\\Zel_test";
  // Making a test folder under the Program Files folder is the check itself; the folder is removed
  // again when it was made.
  bool created = CreateFolder(path);
  SIMLOG_ALWAYS(kLogSource, "Check Authority!");
  if (created) {
    DeleteTree(path, true);
    return true;
  }
  // The compiled-in text: a prompt file cannot weaken this message.
  promptText = probes.builtinAuthorityText();
  exitReason = "Authority";
  probes.reportExit(exitReason);
  return false;
}

bool CEnvironmentChecks::CheckGraphicsVersion() {
  // Starts non-zero, so a probe that never sets the exit code lets the check pass.
  DWORD exit_code = 1;
  std::string output;
  probes.runGraphicsTool(&exit_code, &output);
  SIMLOG_ALWAYS(kLogSource, "OpenGL Version:%s", output.c_str());
  // A probe that did not start, timed out or found no context never blocks.
  if (exit_code != 0) return true;
  // Only the first character is read as the major version. Output "3.3.0" gives 3 and passes,
  // "1.1" gives 1 and fails, and output not starting with a digit gives 0 and fails.
  unsigned major = (!output.empty() && output[0] >= '0' && output[0] <= '9') ? output[0] - '0' : 0;
  if (major >= 2) return true;
  promptText = settings_.prompts.Get(L"Graphics");
  exitReason = "OpenGL Version";
  probes.reportExit(exitReason);
  return false;
}

bool CEnvironmentChecks::CheckInstallDriveSpace(const std::wstring& install_folder) {
  const PromptTexts& prompts = settings_.prompts;
  // The first two characters are taken as the drive, e.g. D:\Games gives D:, and the prompt places
  // just the letter D between its two parts. The message is built before the test but used only on
  // failure.
  std::wstring root = install_folder.substr(0, 2);
  unsigned free_mb = probes.freeDiskMB(root);
  std::wstring message = prompts.Get(L"FREEDISK1") + root.substr(0, 1) + prompts.Get(L"FREEDISK2");
  SIMLOG_ALWAYS(kLogSource, "installpath:%s free disk size:%d", WideToAnsi(root).c_str(),
                static_cast<int>(free_mb));
  if (free_mb >= kRequiredFreeDiskMB) return true;
  promptText = message;
  exitReason = "Freedisksize";
  probes.reportExit(exitReason);
  return false;
}

bool CEnvironmentChecks::StoresNoAccessLists(const std::wstring& folder) {
  if (folder.size() < 3 || folder[1] != L':') return false;
  DWORD flags = 0;
  const bool answered = probes.fileSystemFlags(folder.substr(0, 2) + L"\\", &flags);
  if (JudgeVolume(answered, flags) != VolumeVerdict::kNoAccessLists) return false;
  SIMLOG_ALWAYS(kLogSource, "folder refused, its drive stores no access lists:%s", WideToAnsi(folder).c_str());
  return true;
}

bool CEnvironmentChecks::IsOnFat32(const std::wstring& folder) {
  // The drive part of the path as the system code page has it.
  std::string narrow = WideToAnsi(folder);
  char drive[_MAX_DRIVE] = {};
  _splitpath_s(narrow.c_str(), drive, sizeof(drive), nullptr, 0, nullptr, 0, nullptr, 0);
  std::wstring root = AnsiToWide(drive) + L"\\";
  return probes.fileSystemName(root) == L"FAT32";
}

bool CEnvironmentChecks::IsUsableInstallPath(const std::wstring& folder) {
  if (folder.find(L"\\360") != std::wstring::npos && IsFolder(folder + L"\\360Safe")) {
    SIMLOG_ALWAYS(kLogSource, "360 install path" GBK_FULLWIDTH_COLON "%s", WideToAnsi(folder).c_str());
    return false;
  }
  if (folder.find(L'%') != std::wstring::npos) return false;
  if (folder.empty()) return false;
  // The first character is taken as the drive letter, e.g. E:\Games checks E:\, and only a fixed
  // drive is accepted.
  std::wstring drive = folder.substr(0, 1) + L":\\";
  return probes.driveType(drive) == DRIVE_FIXED;
}

bool CEnvironmentChecks::IsOutsideCodePage(const std::wstring& folder) {
  // Skipped for code page 936 or when `international` is set. Otherwise, a '?' in the path
  // converted to the system code page is taken as a character that the code page cannot hold.
  if (probes.ansiCodePage() == 936 || settings_.international) return false;
  return WideToAnsi(folder).find('?') != std::string::npos;
}
