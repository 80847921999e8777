/*
 * Starts the downloader's test build, follows it through its JSON-lines trace file, drives its
 * window with posted mouse messages, and reads or resets the folders, registry values and logs it
 * touches. FlowProgram hands the trace path and the caller's settings to the child through
 * environment variables that exist in this process only while CreateProcessW runs. Each query
 * re-reads the whole trace, so WaitFor, Prompts, Window and Click always see every event written
 * so far. ResetMachine stops players, then deletes registry keys, folders and the desktop
 * shortcut, so every test starts from the same machine state.
 */
#include "flow_support.h"

#include <shlobj.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/text_conversion.h"
#include "standin_process.h"

namespace flow_test {

namespace fs = std::filesystem;

std::wstring Wide(const std::string& utf8) { return Utf8ToWide(utf8); }

std::string Utf8(const std::wstring& text) { return WideToUtf8(text); }

namespace {

// A word stays bare only if it is non-empty and has no space, tab or quote; so -auto stays as it
// is, C:\A B becomes "C:\A B", and an empty argument becomes "" so it still counts as an argument.
std::wstring Quoted(const std::wstring& word) {
  if (!word.empty() && word.find_first_of(L" \t\"") == std::wstring::npos) return word;
  return L"\"" + word + L"\"";
}

// A file that cannot be opened yields an empty string, so a trace not yet written reads as no
// events.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace

// ---- the program -------------------------------------------------------------------

FlowProgram::FlowProgram(const std::string& name) {
  // The test name becomes a file name: FlowTest.InstallClick becomes FlowTest_InstallClick.
  std::string file = name;
  for (char& c : file)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  trace_ = standin_test::WindowsPathOf(standin_test::EnvText("PLOVEX_BINARY_DIR")) + "\\tests\\installer\\" + file +
           ".trace";
  // A trace left by an earlier run is deleted so its events cannot satisfy this run's waits.
  DeleteFileA(trace_.c_str());
}

FlowProgram::~FlowProgram() {
  Kill();
  if (process_) CloseHandle(process_);
}

bool FlowProgram::Start(const std::vector<std::wstring>& args, const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> all = env;
  all["PLOVEX_FLOW_TRACE"] = trace_;
  // CreateProcessW below gets no environment block, so the child inherits this process's; the
  // variables are set just before the start and removed right after it, whether or not the start
  // succeeded.
  for (const auto& pair : all) SetEnvironmentVariableA(pair.first.c_str(), pair.second.c_str());
  std::wstring program = Wide(standin_test::WindowsPathOf(PLOVEX_FLOW_PROGRAM));
  std::wstring line = Quoted(program);
  for (const auto& arg : args) line += L" " + Quoted(arg);
  // CreateProcessW may write into the command line, so it gets a writable copy with a terminating
  // null.
  std::vector<wchar_t> writable(line.begin(), line.end());
  writable.push_back(L'\0');
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  BOOL ok = CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  for (const auto& pair : all) SetEnvironmentVariableA(pair.first.c_str(), nullptr);
  if (!ok) return false;
  CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  pid_ = pi.dwProcessId;
  return true;
}

std::vector<Json::Value> FlowProgram::Events() const {
  std::vector<Json::Value> events;
  // Blank lines and lines that do not parse, such as a last line still being written, are skipped.
  std::istringstream in(ReadAll(trace_));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    bool ok = false;
    Json::Value v = standin_test::ParseJson(line, &ok);
    if (ok) events.push_back(v);
  }
  return events;
}

bool FlowProgram::WaitFor(const std::string& name, Json::Value* event, int timeout_s,
                          const std::function<bool(const Json::Value&)>& accept) {
  // The deadline is in milliseconds, so a timeout of 120 gives 120000. The trace is checked before
  // the deadline is, so an event already present is found even with a timeout of zero. The
  // earliest matching event in file order wins.
  DWORD limit = GetTickCount() + DWORD(timeout_s) * 1000;
  for (;;) {
    for (const auto& e : Events()) {
      if (e["event"].asString() != name) continue;
      if (accept && !accept(e)) continue;
      if (event) *event = e;
      return true;
    }
    if (GetTickCount() > limit) return false;
    Sleep(100);
  }
}

bool FlowProgram::HasEvent(const std::string& name) const {
  for (const auto& e : Events())
    if (e["event"].asString() == name) return true;
  return false;
}

std::vector<Json::Value> FlowProgram::Prompts() const {
  std::vector<Json::Value> prompts;
  for (const auto& e : Events())
    if (e["event"].asString() == "prompt") prompts.push_back(e);
  return prompts;
}

HWND FlowProgram::Window() const {
  std::vector<Json::Value> events = Events();
  // The newest event that carries a nonzero hwnd gives the window.
  for (auto it = events.rbegin(); it != events.rend(); ++it)
    if ((*it).isMember("hwnd") && (*it)["hwnd"].asUInt() != 0)
      return reinterpret_cast<HWND>(static_cast<uintptr_t>((*it)["hwnd"].asUInt()));
  return nullptr;
}

bool FlowProgram::Click(const std::string& control_id) {
  std::vector<Json::Value> events = Events();
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    // Events are searched newest first for one that describes the control. Its rect is read as
    // left, top, right, bottom, so [10, 20, 110, 60] gives a click at (60, 40) in that event's
    // window. The messages are posted without waiting, and only the last post decides the result.
    const Json::Value& c = (*it)["controls"][control_id];
    if (!c.isObject()) continue;
    HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>((*it)["hwnd"].asUInt()));
    const Json::Value& r = c["rect"];
    int x = (r[0].asInt() + r[2].asInt()) / 2;
    int y = (r[1].asInt() + r[3].asInt()) / 2;
    LPARAM at = MAKELPARAM(x, y);
    PostMessageW(hwnd, WM_MOUSEMOVE, 0, at);
    PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
    return PostMessageW(hwnd, WM_LBUTTONUP, 0, at) != FALSE;
  }
  return false;
}

bool FlowProgram::Post(UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND hwnd = Window();
  return hwnd && PostMessageW(hwnd, msg, wParam, lParam);
}

bool FlowProgram::WaitForExit(int timeout_s, DWORD* exit_code) {
  // This returns false if the program never started or did not end within the timeout.
  if (!process_) return false;
  if (WaitForSingleObject(process_, DWORD(timeout_s) * 1000) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  if (exit_code) *exit_code = code;
  return true;
}

bool FlowProgram::Running() const { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

void FlowProgram::Kill() {
  if (Running()) {
    // Exit code 99 marks a program this harness ended.
    TerminateProcess(process_, 99);
    WaitForSingleObject(process_, 10000);
  }
}

// ---- machine state ------------------------------------------------------------------

std::wstring LocalAppData() {
  wchar_t path[MAX_PATH] = {};
  // CSIDL_FLAG_CREATE makes the folder if it does not exist yet.
  SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path);
  return path;
}

std::wstring DataFolder() { return LocalAppData() + L"\\Plovex"; }
std::wstring PackageFolder() {
  // The package lives in the protected work area under the machine's data.
  wchar_t path[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
  return std::wstring(path) + L"\\PlovexDownloader\\PlovexPackFileder";
}

std::wstring DesktopShortcut() {
  wchar_t path[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, path);
  return std::wstring(path) + L"\\Plovex.lnk";
}

std::wstring ConfIni() { return DataFolder() + L"\\conf.ini"; }

std::string ConfValue(const char* key) {
  wchar_t value[400] = {};
  GetPrivateProfileStringW(L"setting", Wide(key).c_str(), L"", value, 400, ConfIni().c_str());
  return Utf8(value);
}

std::string LogText() {
  std::string text;
  // Log 0 comes before log 1, and a missing log adds nothing.
  for (const wchar_t* name : {L"\\PlovexDownloaderLog0.log", L"\\PlovexDownloaderLog1.log"})
    text += ReadFile(DataFolder() + L"\\PlovexDownloader" + name);
  return text;
}

int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  // Matches do not overlap: "aa" is found twice in "aaaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

namespace {

std::wstring ReadValue(const wchar_t* key, const wchar_t* name) {
  wchar_t value[1024] = {};
  // RegGetValueW takes the buffer size in bytes. Any failure gives an empty string, which is why
  // tests check a missing record with empty().
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
    return std::wstring();
  return value;
}

}  // namespace

std::wstring SetupInstallPath() { return ReadValue(L"SOFTWARE\\Plovex\\SetupInfo", L"InstallPath"); }

std::wstring UninstallValue(const wchar_t* name) {
  return ReadValue(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Plovex", name);
}

void WriteSetupInstallPath(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Plovex\\SetupInfo", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExW(key, L"InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                 DWORD((path.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

void RemoveProductRegistry() {
  // Both registry views are cleared, so nothing remains whichever view the 32-bit program's writes
  // landed in.
  for (REGSAM view : {REGSAM(KEY_WOW64_32KEY), REGSAM(KEY_WOW64_64KEY)}) {
    HKEY software = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_ALL_ACCESS | view, &software) == ERROR_SUCCESS) {
      RegDeleteTreeW(software, L"Plovex");
      RegDeleteTreeW(software, L"Microsoft\\Windows\\CurrentVersion\\Uninstall\\Plovex");
      RegCloseKey(software);
    }
  }
}

void StopSamplePlayers() {
  // A player that cannot be opened is sent WM_CLOSE instead. The loop ends when no player window
  // is left, or after 50 rounds.
  for (int round = 0; round < 50; ++round) {
    HWND player = FindWindowW(L"PlovexSamplePlayer", nullptr);
    if (!player) return;
    DWORD pid = 0;
    GetWindowThreadProcessId(player, &pid);
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
      TerminateProcess(process, 0);
      WaitForSingleObject(process, 5000);
      CloseHandle(process);
    } else {
      PostMessageW(player, WM_CLOSE, 0, 0);
      Sleep(100);
    }
  }
}

void ResetMachine(const std::wstring& install_root) {
  // Players are stopped first so that files they hold open can be removed.
  StopSamplePlayers();
  RemoveProductRegistry();
  RemoveTree(install_root);
  RemoveTree(DataFolder());
  RemoveTree(PackageFolder());
  DeleteFileW(DesktopShortcut().c_str());
}

bool FileExists(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  // A folder does not count as a file.
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool WriteFileText(const std::wstring& path, const std::string& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  // CREATE_ALWAYS truncates an existing file, and success requires every byte to be written.
  const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) && done == text.size();
  CloseHandle(file);
  return ok;
}

std::string ReadFile(const std::wstring& path) {
  std::ifstream f(fs::path(path), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::wstring> FilesIn(const std::wstring& folder) {
  std::vector<std::wstring> names;
  std::error_code ec;
  // With the error_code overload, a missing folder gives an empty list instead of throwing.
  for (const auto& entry : fs::directory_iterator(fs::path(folder), ec)) names.push_back(entry.path().filename().wstring());
  return names;
}

std::vector<Json::Value> AnalyticsRecords(const Json::Value& standin_records) {
  std::vector<Json::Value> out;
  for (const auto& upload : standin_records["uploads"])
    for (const auto& record : upload["records"]) out.push_back(record);
  return out;
}

std::vector<std::string> Actions(const Json::Value& standin_records) {
  std::vector<std::string> actions;
  for (const auto& record : AnalyticsRecords(standin_records)) {
    std::string action = record["properties"]["action"].asString();
    // Each action is kept once, in the order it first appears.
    if (std::find(actions.begin(), actions.end(), action) == actions.end()) actions.push_back(action);
  }
  return actions;
}

bool WaitForChangeUnder(const std::wstring& folder, int timeout_ms, const std::function<bool()>& done) {
  HANDLE change = FindFirstChangeNotificationW(
      folder.c_str(), TRUE,
      FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_SIZE |
          FILE_NOTIFY_CHANGE_LAST_WRITE);
  // If the folder cannot be watched, the condition is checked once and that answer is returned.
  if (change == INVALID_HANDLE_VALUE) return done();
  const DWORD until = GetTickCount() + DWORD(timeout_ms);
  // The condition is checked before any wait, so one that already holds returns at once.
  bool held = done();
  while (!held) {
    const DWORD now = GetTickCount();
    // The signed difference stays correct when the tick count wraps around.
    if (int(until - now) <= 0) break;
    if (WaitForSingleObject(change, until - now) != WAIT_OBJECT_0) {
      // When the wait times out or fails, the condition gets one last check.
      held = done();
      break;
    }
    held = done();
    // The notification is re-armed after each change; if re-arming fails, the loop stops with the
    // last result.
    if (!held && !FindNextChangeNotification(change)) break;
  }
  FindCloseChangeNotification(change);
  return held;
}

}  // namespace flow_test
