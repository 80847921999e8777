/*
 * Runs a Python helper script as a child process under Wine and talks to it over loopback HTTP.
 * Start builds file names unique to the session, process and call, launches python3 with a port
 * file and a log, and polls until the script writes a port ending in a newline. WaitUntilListening
 * then holds a lease connection open. HttpRequest reaches the service through libcurl with proxies
 * turned off. Stop posts a shutdown, drops the lease and waits for the port file to disappear. A
 * zero port_ marks a service that is not running, which makes Stop a no-op.
 */
#include "tests/support/python_service.h"

#include <winsock2.h>
#include <windows.h>
#include <curl/curl.h>
#include <stdlib.h>
#include <algorithm>
#include <fstream>
#include <sstream>

namespace test_support {

namespace {

// Returning the full byte count tells curl the chunk was consumed; any other count aborts the
// transfer.
size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// curl hands over one line per call. Lines without a colon, such as the status line, are skipped.
// Names are lowercased and values trimmed, and a repeated header overwrites the earlier one.
size_t CollectHeader(char* data, size_t size, size_t count, void* user) {
  std::string line(data, size * count);
  size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(tolower(c)); });
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(user))[name] = value;
  }
  return size * count;
}

// A missing file gives an empty string, which Start reads as "not written yet".
std::string ReadFileText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Command-line words for the Linux side: Wine splits the line the Windows way.
std::string Quoted(const std::string& word) {
  // Words without blanks or quotes pass through unchanged. Any other word is wrapped in quotes
  // with inner quotes escaped by a backslash, so a b"c becomes "a b\"c".
  if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) return word;
  std::string out = "\"";
  for (char c : word) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// curl is initialised once per process. If that or curl_easy_init fails, the answer comes back
// with its default status. NOPROXY "*" keeps every request off any proxy, and the status is read
// only after a successful transfer.
HttpAnswer HttpRequest(const std::string& method, const std::string& url, const std::string& body,
                       const std::string& range) {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  HttpAnswer answer;
  CURL* curl = ready ? curl_easy_init() : nullptr;
  if (!curl) return answer;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  } else if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  }
  if (!range.empty()) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CollectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_easy_cleanup(curl);
  return answer;
}

// Puts the Linux path on the Z: drive and turns slashes into backslashes, so /tmp/x becomes
// Z:\tmp\x.
std::string WindowsPathOf(const std::string& linux_path) {
  std::string out = "Z:" + linux_path;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

std::string EnvText(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

std::wstring Wide(const std::string& text) {
  // n counts the terminator, so the result holds n - 1 characters. Empty input gives n = 1 and
  // converts nothing.
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], n);
  return out;
}

PythonService::PythonService(std::string script, std::string name, std::string control)
    : script_(std::move(script)), name_(std::move(name)), control_(std::move(control)) {}

PythonService::~PythonService() { Stop(); }

bool PythonService::Start(const std::vector<std::string>& args, bool wait_until_listening) {
  std::string source = EnvText("PLOVEX_SOURCE_DIR");
  std::string binary = EnvText("PLOVEX_BINARY_DIR");
  if (source.empty() || binary.empty()) {
    error_ = "PLOVEX_SOURCE_DIR and PLOVEX_BINARY_DIR must be set";
    return false;
  }
  // Increases with each Start in this process, so a restarted service never reuses the files of an
  // earlier one.
  static int serial = 0;
  std::string folder = binary + "/" + name_;
  CreateDirectoryA(WindowsPathOf(folder).c_str(), nullptr);
  // Process ids are per Wine session, and tests of two sessions run at once:
  // the session's name keeps their files apart.
  std::string session = EnvText("PLOVEX_WINE_PREFIX");
  if (session.empty()) session = "wineprefix";
  std::string stem = folder + "/" + name_ + "-" + session + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                     std::to_string(++serial);
  std::string port_file = stem + ".port";
  port_file_ = WindowsPathOf(port_file);
  log_file_ = stem + ".log";
  // Removes any port file left from before, so an old port is never read.
  DeleteFileA(port_file_.c_str());

  std::string command = "Z:\\usr\\bin\\python3 " + Quoted(source + "/" + script_) + " --port-file " +
                        Quoted(port_file) + " --log " + Quoted(log_file_) + " --idle-timeout 300";
  for (const std::string& a : args) command += " " + Quoted(a);
  std::wstring wide = Wide(command);
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, &wide[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    error_ = "cannot start python3: error " + std::to_string(GetLastError());
    return false;
  }
  // Both handles are released at once. The script's lifetime is governed only by the shutdown
  // request in Stop and by its own idle timeout.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  // 1200 checks 50 ms apart give about a minute. A port counts only once its newline is written,
  // so a half-written number is never read.
  for (int i = 0; i < 1200; ++i) {  // a cold python start, perhaps with work before it listens
    std::string text = ReadFileText(port_file_);
    if (!text.empty() && text.back() == '\n') {
      port_ = atoi(text.c_str());
      if (port_ > 0) return wait_until_listening ? WaitUntilListening() : true;
    }
    Sleep(50);
  }
  error_ = script_ + " wrote no port into " + port_file_ + " (see " + log_file_ + ")";
  return false;
}

bool PythonService::WaitUntilListening() {
  for (int i = 0; i < 1200; ++i) {
    if (OpenLease()) return true;
    Sleep(50);
  }
  error_ = script_ + " does not accept connections (see " + log_file_ + ")";
  return false;
}

// The lease is a connection that sends a GET for control_ + "lease" and stays open. A nonzero
// lease_ means it is already held, so further calls return at once. A successful connect is what
// proves the service is listening.
bool PythonService::OpenLease() {
  if (lease_ != 0) return true;
  static WSADATA wsa;
  static const bool started = WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
  if (!started) return false;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<u_short>(port_));
  const std::string request = "GET " + control_ + "lease HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      send(s, request.data(), int(request.size()), 0) != int(request.size())) {
    closesocket(s);
    return false;
  }
  lease_ = static_cast<uintptr_t>(s);
  return true;
}

void PythonService::Stop() {
  // Returns at once if the service never started or has already stopped, which makes the call from
  // the destructor harmless.
  if (port_ <= 0) return;
  HttpRequest("POST", Url(control_ + "shutdown"));
  if (lease_ != 0) {
    closesocket(static_cast<SOCKET>(lease_));
    lease_ = 0;
  }
  // The service removes its port file on the way out.
  for (int i = 0; i < 200 && GetFileAttributesA(port_file_.c_str()) != INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
  port_ = 0;
}

std::string PythonService::Url(const std::string& path_and_query) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path_and_query;
}

}  // namespace test_support
