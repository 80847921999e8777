// A small console program that the system tests start as a real child:
//   child_tool exit N                 exit with code N
//   child_tool print OUT ERR N        write OUT and ERR (no line break), exit N
//   child_tool flood BYTES            write BYTES to each stream, interleaved
//   child_tool wait EVENT [READY]     exit 7 once the named event is set; set
//                                     event READY first (the program is running)
//   child_tool hold PATH SHARE READY DONE
//                                     open PATH with share mode SHARE, set
//                                     event READY, exit once DONE is set
//   child_tool cwd                    write the current folder
//   child_tool write-handle H         write "x" through handle value H (decimal);
//                                     exit 0 when that worked, 1 otherwise
//   child_tool leave EVENT N          start `child_tool wait EVENT` with our
//                                     standard handles, write "left", exit N
//   child_tool leave-and-wait EVENT   the same, then wait for EVENT too
//   child_tool rights PATH            write "elevated=0|1 folder=<current folder>"
//                                     into the file PATH
//   child_tool env                    write its environment, one "NAME=value"
//                                     a line (UTF-8)
#include <windows.h>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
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
  if (mode == "wait" && (argc == 3 || argc == 4)) {
    HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
    if (!event) return 101;
    if (argc == 4) {
      HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[3]);
      if (!ready) return 103;
      SetEvent(ready);
    }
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
  if (mode == "env" && argc == 2) {
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; entry && *entry; entry += wcslen(entry) + 1) {
      char utf8[4096];
      int n = WideCharToMultiByte(CP_UTF8, 0, entry, -1, utf8, sizeof(utf8), nullptr, nullptr);
      if (n > 1) WriteAll(out, utf8, n - 1);
      WriteAll(out, "\n", 1);
    }
    FreeEnvironmentStringsW(block);
    return 0;
  }
  if (mode == "cwd" && argc == 2) {
    char dir[MAX_PATH] = {};
    DWORD len = GetCurrentDirectoryA(MAX_PATH, dir);
    WriteAll(out, dir, len);
    return 0;
  }
  if (mode == "rights" && argc == 3) {
    int elevated = -1;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      TOKEN_ELEVATION elevation = {};
      DWORD size = 0;
      if (GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size))
        elevated = elevation.TokenIsElevated ? 1 : 0;
      CloseHandle(token);
    }
    char dir[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, dir);
    std::string text = "elevated=" + std::to_string(elevated) + " folder=" + dir;
    HANDLE f = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 1;
    WriteAll(f, text.data(), text.size());
    CloseHandle(f);
    return 0;
  }
  if (mode == "write-handle" && argc == 3) {
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(strtoul(argv[2], nullptr, 10)));
    DWORD done = 0;
    return WriteFile(h, "x", 1, &done, nullptr) && done == 1 ? 0 : 1;
  }
  if ((mode == "leave" && argc == 4) || (mode == "leave-and-wait" && argc == 3)) {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string line = std::string("\"") + self + "\" wait " + argv[2];
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(self, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 104;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    WriteAll(out, "left", 4);
    if (mode == "leave") return atoi(argv[3]);
    HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
    if (event) WaitForSingleObject(event, 120000);
    return 7;
  }
  return 100;
}
