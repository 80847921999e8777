// Starts tools/testserver/testserver.py (a Linux python3 process, started
// from the test under Wine) on a free loopback port, serving a fresh folder,
// and stops it again. Any test may use it: link plovex_test_server.
//
//   testserver::TestServer server;
//   ASSERT_TRUE(server.Start());
//   server.WriteFile("pkg.bin", bytes);
//   server.SetRule("/pkg.bin", R"({"close_after": 1000})");
//   ... fetch server.Url("/pkg.bin") ...
//   EXPECT_EQ(server.RequestCount("/pkg.bin"), 1);
//
// The server lives exactly as long as the test process at most: it holds a
// lifeline connection to it and exits when that closes, whatever ends the
// test. Rule fields are those of the server's documentation (status, body,
// headers, ignore_range, omit_length, length, close_after, stall_after,
// times).
#pragma once
#include <windows.h>
#include <string>
#include <vector>

namespace testserver {

// A request as the server saw it.
struct SeenRequest {
  std::string method;
  std::string path;
  std::string query;
  std::string range;       // the Range header, empty when absent
  std::string version;     // "HTTP/1.0", "HTTP/1.1"
  std::string body;        // bytes of a POST or PUT
  std::vector<std::pair<std::string, std::string>> headers;
  std::string Header(const std::string& name) const;  // case-insensitive; empty when absent
};

struct Options {
  // Also serve HTTPS on a second port with a certificate that no system
  // trusts: self-signed, or (tls_with_ca) signed by a throwaway CA.
  bool tls = false;
  bool tls_with_ca = false;
  std::string tls_name = "127.0.0.1";
};

class TestServer {
 public:
  TestServer();
  ~TestServer();  // stops the server and removes its folder

  // Starts the server and waits for its port; false (with a reason in
  // error()) when it does not come up.
  bool Start(const Options& options = Options());
  void Stop();
  const std::string& error() const { return error_; }

  int port() const { return port_; }
  int tls_port() const { return tls_port_; }
  // "http://127.0.0.1:<port><path>", path starting with '/'.
  std::string Url(const std::string& path) const;
  std::string TlsUrl(const std::string& path, const std::string& host = "127.0.0.1") const;

  // The served folder, as Windows and as Linux path.
  const std::wstring& root() const { return root_win_; }
  const std::string& root_linux() const { return root_linux_; }
  // Windows path of a file in the served folder.
  std::wstring PathOf(const std::string& name) const;
  bool WriteFile(const std::string& name, const std::string& bytes) const;

  // rule_json: a JSON object of behaviour fields, e.g. R"({"status": 404})";
  // "{}" removes the path's rule.
  bool SetRule(const std::string& path, const std::string& rule_json);
  bool Release(const std::string& path = std::string());  // lets stalled answers go on
  bool Reset();                                          // rules, counters, request log
  int RequestCount(const std::string& path);
  int StalledCount(const std::string& path);
  std::vector<SeenRequest> Requests(const std::string& path);

  // One request to the server's plain port, raw sockets (independent of the
  // code under test). Returns the status, or -1 when the exchange failed.
  int Call(const std::string& method, const std::string& target, const std::string& body,
           std::string* answer_body = nullptr) const;

 private:
  bool Stats(std::string* json);

  std::string work_linux_;
  std::wstring work_win_;
  std::string root_linux_;
  std::wstring root_win_;
  std::string error_;
  int port_ = 0;
  int tls_port_ = 0;
  UINT_PTR lifeline_ = ~UINT_PTR(0);
  bool running_ = false;

  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
};

// Linux path -> the Wine drive path of the same file ("/a/b" -> "Z:\a\b").
std::wstring WinePath(const std::string& linux_path);
// The source and build folders (environment of ctest, else the configured ones).
std::string SourceDir();
std::string BinaryDir();

}  // namespace testserver
