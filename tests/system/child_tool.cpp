// A small console program that the system tests start as a real child:
//   child_tool exit N                 exit with code N
//   child_tool print OUT ERR N        write OUT and ERR (no line break), exit N
//   child_tool flood BYTES            write BYTES to each stream, interleaved
//   child_tool wait EVENT             exit 7 once the named event is set
//   child_tool hold PATH SHARE READY DONE
//                                     open PATH with share mode SHARE, set
//                                     event READY, exit once DONE is set
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The flood pattern: byte i of a stream is kPattern[i % size].
const char kPattern[] = "0123456789abcdefghijklmnopqrstuvwxyz\n";

void WriteAll(HANDLE h, const char* data, size_t size) {
  while (size > 0) {
    DWORD done = 0;
    if (!WriteFile(h, data, static_cast<DWORD>(size), &done, nullptr) || done == 0) return;
    data += done;
    size -= done;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  std::string mode = argv[1];
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (mode == "exit" && argc == 3) return atoi(argv[2]);
  if (mode == "print" && argc == 5) {
    WriteAll(out, argv[2], strlen(argv[2]));
    WriteAll(err, argv[3], strlen(argv[3]));
    return atoi(argv[4]);
  }
  if (mode == "flood" && argc == 3) {
    size_t total = strtoul(argv[2], nullptr, 10);
    const size_t period = sizeof(kPattern) - 1;
    size_t written = 0;
    while (written < total) {
      size_t n = std::min<size_t>(1000, total - written);
      std::string chunk;
      for (size_t i = 0; i < n; ++i) chunk += kPattern[(written + i) % period];
      WriteAll(out, chunk.data(), chunk.size());
      WriteAll(err, chunk.data(), chunk.size());
      written += n;
    }
    return 0;
  }
  if (mode == "wait" && argc == 3) {
    HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
    if (!event) return 101;
    WaitForSingleObject(event, 120000);
    return 7;
  }
  if (mode == "hold" && argc == 6) {
    DWORD share = strtoul(argv[3], nullptr, 10);
    HANDLE file = CreateFileA(argv[2], GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 102;
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[4]);
    HANDLE done = OpenEventA(SYNCHRONIZE, FALSE, argv[5]);
    if (!ready || !done) return 103;
    SetEvent(ready);
    WaitForSingleObject(done, 120000);
    CloseHandle(file);
    return 0;
  }
  return 100;
}
