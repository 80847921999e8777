// Child processes with captured output, and the running processes by name.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

// Exit code reported when the child outlived its time limit.
const DWORD kExitCodeTimedOut = 301;

// Runs `command_line` hidden, with standard output and standard error captured
// (both are read while the child runs, so a talkative child cannot block).
// The program is the line's first argument and must be a full path with a
// drive: it is run from there, never searched for. The child's current folder
// is the program's folder; it inherits only its two pipe ends (where the
// system can limit inheritance) and runs in a job that ends it, and what it
// started, if our process ends first.
// `timeout_ms` <= 0 waits without limit for the child; once the child has
// ended the pipes are read for at most a short grace, so a process it left
// holding them cannot hold us.
// - child ran: true, *exit_code = its code, output appended to *out / *err;
// - time limit passed: false, *exit_code = 301, the child and what it started
//   are ended;
// - child did not start (or the program is no full path): false, *exit_code
//   untouched.
// The child gets the minimal environment of ChildEnvironment, its TEMP a
// fresh folder in the protected work area (removed when it has ended); it
// does not start where there is no work area.
bool RunWithPipe(const std::wstring& command_line, int timeout_ms, DWORD* exit_code,
                 std::string* out, std::string* err);

// The environment block (UTF-16 "NAME=value" strings, sorted by name, ending
// in an empty one) that every child we start elevated gets: SystemRoot and
// windir (`windows`), SystemDrive (its drive), ComSpec (`system`\cmd.exe),
// PATH (`system`, `windows`, `system`\Wbem), TEMP and TMP (`temp`). Nothing
// of our own environment, which the user who started us could have set to
// anything.
std::wstring ChildEnvironment(const std::wstring& windows, const std::wstring& system, const std::wstring& temp);

// The one rule for a path put on a child's command line: the path between
// double quotes, with backslashes at its end doubled so that they do not
// escape the closing quote ("D:\" gives "D:\\"). A path holding a quote of
// its own (no Windows file name has one) would end the quoting and add
// arguments of its choosing: it is refused, as is an empty path.
bool QuoteCommandLinePath(const std::wstring& path, std::wstring* quoted);

// Identifiers of the processes whose executable file name equals `image_name`
// ignoring case, in snapshot order.
std::vector<DWORD> FindProcessesByName(const std::wstring& image_name);

// Full image path of a process in drive-letter form.
bool GetProcessImagePath(DWORD pid, std::wstring* path);
