/*
 * Runs the Python test server as a separate process and drives it over raw loopback sockets. The
 * constructor picks a fresh work folder under the build folder and creates its served root, so
 * files can be written before Start. Start launches the interpreter with all three standard
 * handles set to NUL, polls the port file the server writes, then opens a lifeline connection and
 * keeps it open until Stop. Every control method sends one JSON request to a /_control/ target
 * through Call, which opens a new connection each time and reads until the server closes it.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include "tests/net/test_server.h"
#include "tests/support/test_files.h"
#include <wincrypt.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <json/json.h>

namespace testserver {

namespace {

// Appended to SourceDir() to give the script path.
const char kScript[] = "/tools/testserver/testserver.py";

std::string Getenv(const char* name) {
  const char* v = getenv(name);
  return v ? std::string(v) : std::string();
}

// Starts at index 3 so the drive prefix "Z:\" is never created on its own; for "Z:\a\b" it creates
// "Z:\a" and then "Z:\a\b". Failures, such as a folder that already exists, are ignored.
void MakeDirs(const std::wstring& path) {
  for (size_t i = 3; i <= path.size(); ++i)
    if (i == path.size() || path[i] == L'\\') CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
}

// Reads until ReadFile reports zero bytes; returns true whenever the file could be opened.
bool ReadWholeFile(const std::wstring& path, std::string* out) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  out->clear();
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n) out->append(buf, n);
  CloseHandle(h);
  return true;
}

// Parse errors are thrown away; only success or failure is reported.
bool ParseJson(const std::string& text, Json::Value* value) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), value, &errors);
}

// Asks for the decoded size first, then decodes into a buffer of that size; empty or invalid input
// gives an empty string.
std::string Base64Decode(const std::string& text) {
  if (text.empty()) return std::string();
  DWORD size = 0;
  if (!CryptStringToBinaryA(text.c_str(), DWORD(text.size()), CRYPT_STRING_BASE64, nullptr, &size, nullptr,
                            nullptr))
    return std::string();
  std::string out(size, '\0');
  if (!CryptStringToBinaryA(text.c_str(), DWORD(text.size()), CRYPT_STRING_BASE64,
                            reinterpret_cast<BYTE*>(&out[0]), &size, nullptr, nullptr))
    return std::string();
  out.resize(size);
  return out;
}

// Used as a function-local static in the constructor, so Winsock starts on first use and is
// cleaned up at process exit.
struct WinsockUser {
  WinsockUser() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~WinsockUser() { WSACleanup(); }
};

// The no-inherit flag keeps this socket out of child processes created with handle inheritance on,
// as Start creates the server.
SOCKET ConnectLoopback(int port) {
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(u_short(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  // Bounds every recv loop on this socket, in Start and in Call, so a silent server cannot hang
  // the test.
  DWORD timeout_ms = 60000;  // a control answer never takes that long
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms);
  return s;
}

// send may take only part of the buffer, so it loops; zero or an error counts as failure.
bool SendAll(SOCKET s, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    int n = send(s, data.data() + sent, int(data.size() - sent), 0);
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

// Connection: close makes the server close after its answer, which is how Call knows the answer is
// complete; Content-Length is sent even for an empty body.
std::string RequestText(const std::string& method, const std::string& target, const std::string& body) {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" + body;
}

// Part of the folder name, so two servers created in one process within the same tick still
// differ.
int g_counter = 0;

}  // namespace

// The first header whose name matches wins.
std::string SeenRequest::Header(const std::string& name) const {
  for (const auto& h : headers)
    if (_stricmp(h.first.c_str(), name.c_str()) == 0) return h.second;
  return std::string();
}

// Each byte is widened as it stands, so "/a/b" becomes "Z:\a\b".
std::wstring WinePath(const std::string& linux_path) {
  std::wstring out = L"Z:";
  for (char c : linux_path) out += c == '/' ? L'\\' : wchar_t(static_cast<unsigned char>(c));
  return out;
}

std::string SourceDir() {
  std::string dir = Getenv("PLOVEX_SOURCE_DIR");
  return dir.empty() ? std::string(PLOVEX_TEST_SOURCE_DIR) : dir;
}

std::string BinaryDir() {
  std::string dir = Getenv("PLOVEX_BINARY_DIR");
  return dir.empty() ? std::string(PLOVEX_TEST_BINARY_DIR) : dir;
}

// The folder name joins process id, counter and tick count, for example
// "/testserver/p1234-1-98765".
TestServer::TestServer() {
  static WinsockUser winsock;
  char unique[64];
  snprintf(unique, sizeof unique, "/testserver/p%lu-%d-%lu", GetCurrentProcessId(), ++g_counter, GetTickCount());
  work_linux_ = BinaryDir() + unique;
  work_win_ = WinePath(work_linux_);
  root_linux_ = work_linux_ + "/root";
  root_win_ = WinePath(root_linux_);
  MakeDirs(root_win_);
}

// Stops first, since the server writes its log into the folder being removed.
TestServer::~TestServer() {
  Stop();
  if (Getenv("PLOVEX_KEEP_TEST_FILES").empty()) test_support::RemoveTree(work_win_);
}

// Calling it again while running returns true at once. An old port file is deleted so a stale one
// is never read as this run's.
bool TestServer::Start(const Options& options) {
  if (running_) return true;
  std::string python = Getenv("PLOVEX_PYTHON");
  if (python.empty()) python = "/usr/bin/python3";
  std::string port_file = work_linux_ + "/port.json";
  std::wstring port_file_win = WinePath(port_file);
  DeleteFileW(port_file_win.c_str());

  std::string args = " \"" + SourceDir() + kScript + "\" --root \"" + root_linux_ + "\" --port-file \"" + port_file +
                     "\" --log \"" + work_linux_ + "/server.log\"";
  // tls_with_ca also turns on the TLS flags, so it needs no separate tls.
  if (options.tls || options.tls_with_ca) args += " --tls --tls-name " + options.tls_name;
  if (options.tls_with_ca) args += " --tls-ca-out \"" + work_linux_ + "/ca.pem\"";
  // The interpreter path is mapped to its Wine path to be started; the arguments stay Linux paths,
  // since the Linux process reads them.
  std::wstring command = L"\"" + WinePath(python) + L"\"" + std::wstring(args.begin(), args.end());

  // The server must not hold the test runner's pipes: it gets NUL for all
  // three standard handles (and detaches from them itself as well).
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  // The NUL handle is made inheritable and CreateProcessW passes TRUE for inheritance, so the
  // child receives it; the error code is saved before CloseHandle can overwrite it.
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = nul;
  PROCESS_INFORMATION pi = {};
  BOOL created = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                &si, &pi);
  DWORD create_error = GetLastError();
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!created) {
    error_ = "cannot start " + python + " (error " + std::to_string(create_error) + ")";
    return false;
  }
  // Under Wine the handles of a Linux process can be neither waited on nor
  // used to end it; the server ends itself (shutdown request or lifeline).
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  std::string text;
  Json::Value ports;
  // 1200 tries of 50 ms is a minute; a half-written file fails to parse and is simply read again.
  for (int i = 0; i < 1200; ++i) {  // up to a minute; usually a fraction of a second
    if (ReadWholeFile(port_file_win, &text) && ParseJson(text, &ports) && ports.isObject()) break;
    Sleep(50);
  }
  // An integer "http" port is required; "https" is optional and leaves tls_port_ at 0.
  if (!ports.isObject() || !ports["http"].isInt()) {
    error_ = "the server wrote no port file (see " + work_linux_ + "/server.log)";
    return false;
  }
  port_ = ports["http"].asInt();
  tls_port_ = ports["https"].isInt() ? ports["https"].asInt() : 0;
  // Set before the lifeline is opened so that Stop, on a lifeline failure, still sends the
  // shutdown request.
  running_ = true;

  SOCKET s = ConnectLoopback(port_);
  if (s == INVALID_SOCKET || !SendAll(s, RequestText("POST", "/_control/lifeline", ""))) {
    if (s != INVALID_SOCKET) closesocket(s);
    error_ = "no lifeline to the server";
    Stop();
    return false;
  }
  std::string got;
  char buf[512];
  // Reads until "held\n" appears, the connection closes, or the receive timeout expires.
  while (got.find("held\n") == std::string::npos) {
    int n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  if (got.find("held\n") == std::string::npos) {
    closesocket(s);
    error_ = "the server did not take the lifeline";
    Stop();
    return false;
  }
  // Kept open and never read again; closing it in Stop is what ends the lifeline.
  lifeline_ = s;
  return true;
}

// Safe to call twice: shutdown is sent only while running, and the lifeline is closed only while
// it differs from the all-ones value.
void TestServer::Stop() {
  if (running_) Call("POST", "/_control/shutdown", "{}");
  if (lifeline_ != ~UINT_PTR(0)) closesocket(SOCKET(lifeline_));
  lifeline_ = ~UINT_PTR(0);
  running_ = false;
}

std::string TestServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// The host is used as given, so a test can ask for the name the certificate was made for; without
// TLS the port is 0.
std::string TestServer::TlsUrl(const std::string& path, const std::string& host) const {
  return "https://" + host + ":" + std::to_string(tls_port_) + path;
}

std::wstring TestServer::PathOf(const std::string& name) const {
  std::wstring path = root_win_ + L"\\";
  for (char c : name) path += c == '/' ? L'\\' : wchar_t(static_cast<unsigned char>(c));
  return path;
}

// Creates the parent folders first and writes in chunks of at most 1 << 22 bytes, because
// WriteFile takes a DWORD count; a short write stops the loop and gives false.
bool TestServer::WriteFile(const std::string& name, const std::string& bytes) const {
  std::wstring path = PathOf(name);
  size_t cut = path.find_last_of(L'\\');
  MakeDirs(path.substr(0, cut));
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    DWORD n = 0;
    DWORD chunk = DWORD(std::min<size_t>(bytes.size() - done, 1 << 22));
    ok = ::WriteFile(h, bytes.data() + done, chunk, &n, nullptr) && n == chunk;
    done += n;
  }
  CloseHandle(h);
  return ok;
}

// The status comes from the status line, so "HTTP/1.1 200 OK" gives 200; no connection or no
// parseable status line gives -1. The body is everything after the first blank line, with no
// further decoding.
int TestServer::Call(const std::string& method, const std::string& target, const std::string& body,
                     std::string* answer_body) const {
  SOCKET s = ConnectLoopback(port_);
  if (s == INVALID_SOCKET) return -1;
  std::string got;
  if (SendAll(s, RequestText(method, target, body))) {
    char buf[8192];
    for (;;) {
      int n = recv(s, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
  }
  closesocket(s);
  int status = -1;
  if (sscanf(got.c_str(), "HTTP/%*d.%*d %d", &status) != 1) return -1;
  size_t head_end = got.find("\r\n\r\n");
  if (answer_body) *answer_body = head_end == std::string::npos ? std::string() : got.substr(head_end + 4);
  return status;
}

// rule_json must parse to an object; the path is added to it and sent as compact JSON, and only a
// 200 answer counts as success.
bool TestServer::SetRule(const std::string& path, const std::string& rule_json) {
  Json::Value rule;
  if (!ParseJson(rule_json, &rule) || !rule.isObject()) return false;
  rule["path"] = path;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Call("POST", "/_control/rule", Json::writeString(writer, rule)) == 200;
}

// An empty path sends "{}" with no path field.
bool TestServer::Release(const std::string& path) {
  Json::Value args(Json::objectValue);
  if (!path.empty()) args["path"] = path;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Call("POST", "/_control/release", Json::writeString(writer, args)) == 200;
}

bool TestServer::Reset() { return Call("POST", "/_control/reset", "{}") == 200; }

bool TestServer::Stats(std::string* json) { return Call("GET", "/_control/stats", "", json) == 200; }

// -1 when the stats cannot be fetched or parsed; 0 when the path has no entry.
int TestServer::RequestCount(const std::string& path) {
  std::string text;
  Json::Value stats;
  if (!Stats(&text) || !ParseJson(text, &stats)) return -1;
  return stats["counts"].get(path, 0).asInt();
}

int TestServer::StalledCount(const std::string& path) {
  std::string text;
  Json::Value stats;
  if (!Stats(&text) || !ParseJson(text, &stats)) return -1;
  return stats["stalled"].get(path, 0).asInt();
}

// Keeps only entries whose path matches exactly; a non-string range becomes empty and the body is
// decoded from base64.
std::vector<SeenRequest> TestServer::Requests(const std::string& path) {
  std::vector<SeenRequest> out;
  std::string text;
  Json::Value stats;
  if (!Stats(&text) || !ParseJson(text, &stats)) return out;
  for (const Json::Value& r : stats["requests"]) {
    if (r["path"].asString() != path) continue;
    SeenRequest seen;
    seen.method = r["method"].asString();
    seen.path = r["path"].asString();
    seen.query = r["query"].asString();
    seen.range = r["range"].isString() ? r["range"].asString() : std::string();
    seen.version = r["version"].asString();
    seen.body = Base64Decode(r["body_b64"].asString());
    for (const std::string& name : r["headers"].getMemberNames())
      seen.headers.emplace_back(name, r["headers"][name].asString());
    out.push_back(seen);
  }
  return out;
}

}  // namespace testserver
