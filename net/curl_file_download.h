// Whole-file download of one URL over libcurl, blocking the calling thread
// (the file thread) until the transfer ends.
#pragma once
#include <windows.h>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "net/user_proxy.h"

// Receives the progress of a CurlFileDownload, on the transfer's thread.
class CLibcurlCallback {
 public:
  // total may be 0 while the length is unknown.
  virtual void OnCurlProgress(int tag, double total, double received) = 0;
  virtual ~CLibcurlCallback() = default;
};

class CurlFileDownload {
 public:
  CurlFileDownload() = default;

  // Call before Download; tag comes back with every report.
  void SetProgressReceiver(CLibcurlCallback* receiver, int tag);
  // Call before Download: where the proxy for a URL comes from (the
  // current user's proxy configuration when none is set).
  void SetProxySource(std::function<net::ProxyChoice(const std::string& url)> source) {
    proxy_source_ = std::move(source);
  }
  // Call before Download: once *flag is set the transfer ends (within about
  // a second, libcurl's progress period) and Download returns false.
  void SetCancelFlag(const std::atomic<bool>* flag) { cancel_ = flag; }
  // Replaces the file at path with the body of url. True when libcurl
  // reports success; a partly written file stays on disk. With
  // `expected_size` (0: unknown) a body of any other size fails, and no
  // byte past that size is written.
  bool Download(const std::string& url, const std::wstring& path, uint64_t expected_size = 0);

  // libcurl's callbacks (C linkage is not needed: they are passed by address).
  static size_t WriteCallback(char* data, size_t size, size_t count, void* self);
  static int ProgressCallback(void* self, double download_total, double downloaded, double upload_total,
                              double uploaded);
  static size_t HeaderCallback(char* data, size_t size, size_t count, void* self);

  HANDLE file = INVALID_HANDLE_VALUE;
  int writing = 0;
  int tag = 0;
  CLibcurlCallback* receiver = nullptr;
  // The libcurl result code of the last Download (0 on success).
  int result = 0;
  // Bytes written by the last Download, and the most it may write (0: no limit).
  uint64_t written = 0;
  uint64_t limit = 0;
  // The proxy the last Download went through ("" when it connected directly).
  std::string proxy;

 private:
  const std::atomic<bool>* cancel_ = nullptr;
  std::function<net::ProxyChoice(const std::string& url)> proxy_source_;
  void* easy_ = nullptr;
  std::string host_;
  int peer_checked_ = 0;  // 0 not yet, 1 trusted, -1 refused
  bool oversize_ = false;  // the body passed the expected size
  CurlFileDownload(const CurlFileDownload&) = delete;
  CurlFileDownload& operator=(const CurlFileDownload&) = delete;
};
