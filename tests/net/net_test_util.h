// Shared pieces of the transfer tests: the thread set-up of the program (UI
// loop on the test thread in slot 0, the IO and file threads), a way to run
// the UI loop until something has happened, test data and file helpers.
#pragma once
#include <windows.h>
#include <gtest/gtest.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include "base/closure.h"
#include "base/message_loop.h"
#include "base/thread.h"
#include "tests/net/test_server.h"

namespace nettest {

// The threads as the program has them, for one test.
class ThreadedTest : public testing::Test {
 protected:
  void SetUp() override {
    ui_loop_.reset(new base::MessageLoop(base::MessageLoop::TYPE_UI));
    base::RegisterThreadLoop(base::THREAD_UI, ui_loop_.get());
    base::StartWorkerThreads();
  }
  void TearDown() override {
    base::StopWorkerThreads();
    base::RegisterThreadLoop(base::THREAD_UI, nullptr);
    ui_loop_.reset();
  }

  std::unique_ptr<base::MessageLoop> ui_loop_;
};

// Runs the UI loop until done() holds; gives up after limit_ms (a bound
// for a hung test, not a measurement). Returns done().
inline bool RunUntil(const std::function<bool()>& done, DWORD limit_ms = 120000) {
  base::MessageLoop* loop = base::MessageLoop::Current();
  DWORD start = GetTickCount();
  std::function<void()> check;
  check = [&] {
    if (done() || GetTickCount() - start > limit_ms) {
      loop->PostQuit();
      return;
    }
    loop->PostDelayedTask(base::MakeLambdaClosure([&] { check(); }), 10000);  // 10 ms
  };
  loop->PostTask(base::MakeLambdaClosure([&] { check(); }));
  loop->Run();
  return done();
}

// Deterministic bytes that differ from offset to offset.
inline std::string Pattern(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = char(x >> 24);
  }
  return out;
}

inline std::string ReadBytes(const std::wstring& path) {
  std::string out;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return out;
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n) out.append(buf, n);
  CloseHandle(h);
  return out;
}

inline bool WriteBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  bool ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &n, nullptr) && n == bytes.size();
  CloseHandle(h);
  return ok;
}

inline bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// A server shared by all tests of one program (started once: it takes a
// moment to come up).
inline testserver::TestServer* SharedServer() {
  static std::unique_ptr<testserver::TestServer> server = [] {
    std::unique_ptr<testserver::TestServer> s(new testserver::TestServer);
    if (!s->Start()) ADD_FAILURE() << "test server: " << s->error();
    return s;
  }();
  return server.get();
}

}  // namespace nettest
