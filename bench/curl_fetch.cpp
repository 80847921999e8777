// One plain libcurl GET of a URL into a file, timed: the reference that the
// downloader's own package transfer is compared with.
//
//   curl_fetch URL FILE
//
// Prints "bytes N", "seconds S" and "mib_per_s R" (one per line) and exits 0
// when the server answered 2xx and the whole body reached the file.
#include <windows.h>

#include <curl/curl.h>

#include <cstdio>
#include <string>

namespace {

struct Sink {
  HANDLE file = INVALID_HANDLE_VALUE;
  unsigned long long bytes = 0;
  bool failed = false;
};

size_t Write(char* data, size_t size, size_t count, void* user) {
  Sink* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  DWORD written = 0;
  if (!WriteFile(sink->file, data, DWORD(n), &written, nullptr) || written != n) {
    sink->failed = true;
    return 0;  // ends the transfer
  }
  sink->bytes += n;
  return n;
}

double Now() {
  LARGE_INTEGER f, t;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&t);
  return double(t.QuadPart) / double(f.QuadPart);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: curl_fetch URL FILE\n");
    return 2;
  }
  const std::string url = argv[1];
  const std::string path = argv[2];

  Sink sink;
  sink.file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (sink.file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "curl_fetch: cannot create %s (error %lu)\n", path.c_str(), GetLastError());
    return 1;
  }
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    std::fprintf(stderr, "curl_fetch: libcurl did not start\n");
    CloseHandle(sink.file);
    return 1;
  }
  CURL* easy = curl_easy_init();
  if (!easy) {
    std::fprintf(stderr, "curl_fetch: libcurl did not start\n");
    CloseHandle(sink.file);
    curl_global_cleanup();
    return 1;
  }
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 10L);
  // A stalled server ends the run instead of hanging it.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 60L);

  const double start = Now();
  CURLcode rc = curl_easy_perform(easy);
  const double seconds = Now() - start;
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t expected = -1;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
  curl_easy_cleanup(easy);
  curl_global_cleanup();
  const bool closed = CloseHandle(sink.file) != 0;

  if (rc != CURLE_OK || sink.failed || !closed) {
    std::fprintf(stderr, "curl_fetch: %s (HTTP %ld, %llu bytes)\n",
                 sink.failed || !closed ? "writing the file failed" : curl_easy_strerror(rc), status, sink.bytes);
    DeleteFileA(path.c_str());
    return 1;
  }
  if (expected >= 0 && (unsigned long long)expected != sink.bytes) {
    std::fprintf(stderr, "curl_fetch: %llu of %lld bytes\n", sink.bytes, (long long)expected);
    DeleteFileA(path.c_str());
    return 1;
  }
  std::printf("bytes %llu\nseconds %.3f\nmib_per_s %.1f\n", sink.bytes, seconds,
              seconds > 0 ? double(sink.bytes) / 1048576.0 / seconds : 0.0);
  return 0;
}
