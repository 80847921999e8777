#include "collector_process.h"

#include <winsock2.h>
#include <windows.h>
#include <curl/curl.h>
#include <stdlib.h>
#include <fstream>
#include <sstream>

namespace analytics_test {

namespace {

size_t Collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::string EnvText(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

std::wstring Wide(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], n);
  return out;
}

std::string ReadFileText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace

HttpAnswer HttpRequest(const std::string& method, const std::string& url, const std::string& body) {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  HttpAnswer answer;
  CURL* curl = ready ? curl_easy_init() : nullptr;
  if (!curl) return answer;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  if (curl_easy_perform(curl) == CURLE_OK)
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_easy_cleanup(curl);
  return answer;
}

std::string WindowsPathOf(const std::string& linux_path) {
  std::string out = "Z:" + linux_path;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

CollectorProcess::CollectorProcess() = default;

CollectorProcess::~CollectorProcess() { Stop(); }

bool CollectorProcess::Start() {
  std::string source = EnvText("PLOVEX_SOURCE_DIR");
  std::string binary = EnvText("PLOVEX_BINARY_DIR");
  if (source.empty() || binary.empty()) {
    error_ = "PLOVEX_SOURCE_DIR and PLOVEX_BINARY_DIR must be set";
    return false;
  }
  static int serial = 0;
  std::string folder = binary + "/analytics-collector";
  CreateDirectoryA(WindowsPathOf(folder).c_str(), nullptr);
  std::string stem = folder + "/collector-" + std::to_string(GetCurrentProcessId()) + "-" +
                     std::to_string(++serial);
  std::string port_file = stem + ".port";
  port_file_ = WindowsPathOf(port_file);
  DeleteFileA(port_file_.c_str());

  // Wine starts a Unix program named by its Z: path; its handle can neither
  // be waited on nor terminated, so the collector reports its port in a
  // file and stops on request (or by itself).
  std::string command = "Z:\\usr\\bin\\python3 " + source + "/tools/collector/collector.py" +
                        " --port-file " + port_file + " --log " + stem + ".log" +
                        " --idle-timeout 300";
  std::wstring wide = Wide(command);
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, &wide[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    error_ = "cannot start python3: error " + std::to_string(GetLastError());
    return false;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  for (int i = 0; i < 600; ++i) {  // up to 30 s for a cold python start
    std::string text = ReadFileText(port_file_);
    if (!text.empty()) {
      port_ = atoi(text.c_str());
      if (port_ > 0) return OpenLease();
    }
    Sleep(50);
  }
  error_ = "the collector wrote no port into " + port_file_ + " (see " + stem + ".log)";
  return false;
}

// A connection the collector holds open for as long as this process keeps
// it: if the test ends in any way without stopping the collector, the
// connection closes and the collector stops by itself.
bool CollectorProcess::OpenLease() {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<u_short>(port_));
  static const char request[] = "GET /_collector/lease HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (s == INVALID_SOCKET || connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      send(s, request, sizeof(request) - 1, 0) != int(sizeof(request) - 1)) {
    if (s != INVALID_SOCKET) closesocket(s);
    error_ = "cannot open the lease connection to the collector";
    Stop();
    return false;
  }
  lease_ = static_cast<uintptr_t>(s);
  return true;
}

void CollectorProcess::Stop() {
  if (port_ <= 0) return;
  HttpRequest("POST", Url("/_collector/shutdown"));
  if (lease_ != 0) {
    closesocket(static_cast<SOCKET>(lease_));
    lease_ = 0;
  }
  // The collector removes its port file on the way out.
  for (int i = 0; i < 100 && GetFileAttributesA(port_file_.c_str()) != INVALID_FILE_ATTRIBUTES; ++i)
    Sleep(50);
  port_ = 0;
}

std::string CollectorProcess::Url(const std::string& path_and_query) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path_and_query;
}

bool CollectorProcess::SetAnswer(int status) {
  std::string value = status == 0 ? "none" : std::to_string(status);
  return HttpRequest("POST", Url("/_collector/answer?status=" + value)).status == 200;
}

bool CollectorProcess::Clear() { return HttpRequest("POST", Url("/_collector/clear")).status == 200; }

Json::Value CollectorProcess::Requests() {
  HttpAnswer answer = HttpRequest("GET", Url("/_collector/records"));
  Json::Value root;
  if (answer.status != 200) return root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(answer.body);
  if (!Json::parseFromStream(builder, in, &root, &errors)) return Json::Value();
  return root["requests"];
}

}  // namespace analytics_test
