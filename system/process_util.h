// Child processes with captured output, and the running processes by name.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

// Exit code reported when the child outlived its time limit.
const DWORD kExitCodeTimedOut = 301;

// Runs `command_line` hidden, with standard output and standard error captured
// (both are read while the child runs, so a talkative child cannot block).
// `timeout_ms` <= 0 waits without limit.
// - child ran: true, *exit_code = its code, output appended to *out / *err;
// - time limit passed: false, *exit_code = 301 (the child is left running);
// - child did not start: false, *exit_code untouched.
bool RunWithPipe(const std::wstring& command_line, int timeout_ms, DWORD* exit_code,
                 std::string* out, std::string* err);

// Identifiers of the processes whose executable file name equals `image_name`
// ignoring case, in snapshot order.
std::vector<DWORD> FindProcessesByName(const std::wstring& image_name);

// Full image path of a process in drive-letter form.
bool GetProcessImagePath(DWORD pid, std::wstring* path);
