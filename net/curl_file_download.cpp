#include "net/curl_file_download.h"
#include <cstdio>
#include <cstring>
// The classic progress callback with double totals is the one we hand on.
#define CURL_DISABLE_DEPRECATION
#include <curl/curl.h>
#include "net/net_settings.h"
#include "net/server_trust.h"

void CurlFileDownload::SetProgressReceiver(CLibcurlCallback* r, int t) {
  receiver = r;
  tag = t;
}

size_t CurlFileDownload::WriteCallback(char* data, size_t size, size_t count, void* p) {
  CurlFileDownload* self = static_cast<CurlFileDownload*>(p);
  if (self->writing != 1 || self->file == INVALID_HANDLE_VALUE) return 0;
  const uint64_t n = uint64_t(size) * count;
  // A body longer than the expected size ends the transfer before its
  // surplus reaches the file.
  if (self->limit != 0 && n > self->limit - self->written) {
    self->oversize_ = true;
    return 0;
  }
  DWORD written = 0;
  if (!WriteFile(self->file, data, DWORD(n), &written, nullptr)) return 0;
  self->written += written;
  return written;
}

int CurlFileDownload::ProgressCallback(void* p, double download_total, double downloaded, double, double) {
  CurlFileDownload* self = static_cast<CurlFileDownload*>(p);
  if (self->cancel_ && self->cancel_->load()) return 1;  // aborts the transfer
  if (self->receiver) self->receiver->OnCurlProgress(self->tag, download_total, downloaded);
  return 0;
}

size_t CurlFileDownload::HeaderCallback(char* data, size_t size, size_t count, void* p) {
  CurlFileDownload* self = static_cast<CurlFileDownload*>(p);
  // Schannel checks the peer itself where the system does so, but not every
  // Schannel does (Wine's accepts any certificate): checked here too, by the
  // machine's chain engine, before any byte of the body is taken.
  if (self->peer_checked_ == 0)
    self->peer_checked_ = MachineTrustsCurlPeer(self->easy_, self->host_) ? 1 : -1;
  return self->peer_checked_ == 1 ? size * count : 0;
}

bool CurlFileDownload::Download(const std::string& url, const std::wstring& path, uint64_t expected_size) {
  written = 0;
  limit = expected_size;
  oversize_ = false;
  CURL* easy = curl_easy_init();
  if (!easy) {
    result = CURLE_FAILED_INIT;
    return false;
  }
  DeleteFileW(path.c_str());
  file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    curl_easy_cleanup(easy);
    result = CURLE_WRITE_ERROR;
    return false;
  }
  easy_ = easy;
  host_ = CertificateHostOf(url);
  peer_checked_ = 0;
  const net::NetSettings& settings = net::Settings();

  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlFileDownload::WriteCallback);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_PROGRESSFUNCTION, &CurlFileDownload::ProgressCallback);
  curl_easy_setopt(easy, CURLOPT_PROGRESSDATA, this);
  // The peer is always verified: the package is run after it is unpacked.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlFileDownload::HeaderCallback);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  // An error page is not the package.
  curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
  // A server that stops answering ends the transfer instead of holding the
  // file thread for ever.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, settings.curl_connect_timeout_s);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, settings.curl_low_speed_limit);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, settings.curl_low_speed_time_s);
  // The user's proxy, as the system's own transfers use it. Set in every
  // case: libcurl would otherwise take one from the environment, which a
  // program with fewer rights may have written.
  proxy = (proxy_source_ ? proxy_source_(url) : net::UserProxyFor(url)).CurlUrl();
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  // The proxy's answer to the tunnel request is not the server's: the
  // server's certificate is checked at the server's first header.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // An announced length beyond the expected size is refused before the body.
  if (expected_size != 0) curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(expected_size));

  writing = 1;
  CURLcode code = curl_easy_perform(easy);
  if (code != CURLE_OK && peer_checked_ == -1) code = CURLE_PEER_FAILED_VERIFICATION;
  // Redirects are not followed, so a redirect's page would be all there is.
  long status = 0;
  if (code == CURLE_OK && curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0 &&
      (status < 200 || status > 299))
    code = CURLE_HTTP_RETURNED_ERROR;
  // A body that passed the expected size was cut by the write callback.
  if (code == CURLE_WRITE_ERROR && oversize_) code = CURLE_FILESIZE_EXCEEDED;
  if (code == CURLE_OK && limit != 0 && written != limit) code = CURLE_PARTIAL_FILE;
  result = code;
  if (code != CURLE_OK) fprintf(stderr, "%s\n", curl_easy_strerror(code));

  curl_easy_cleanup(easy);
  easy_ = nullptr;
  CloseHandle(file);
  file = INVALID_HANDLE_VALUE;
  writing = 0;
  return code == CURLE_OK;
}
