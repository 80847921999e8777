#include "log/log.h"
#include <windows.h>
#include <shlwapi.h>
#include <cstdio>
#include <cstring>
#include "base/closure.h"
#include "base/file_kind.h"
#include "base/text_conversion.h"
#include "base/thread.h"
#include "system/desktop_user.h"
#include "system/profile_file.h"

namespace simlog {

namespace {
LogAssist g_log;
volatile bool g_debug_mode = false;

// Size and last-write time of a file; size 0 when it cannot be opened.
void FileFacts(const std::wstring& path, ULONGLONG* size, FILETIME* written) {
  *size = 0;
  written->dwLowDateTime = written->dwHighDateTime = 0;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER li;
  if (GetFileSizeEx(h, &li)) *size = ULONGLONG(li.QuadPart);
  GetFileTime(h, nullptr, nullptr, written);
  CloseHandle(h);
}

// The log file in the protected work area, where nobody else can plant links.
void AppendToProtectedFile(const std::wstring& path, const std::string& text) {
  HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD done = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
  CloseHandle(h);
}

}  // namespace

LogAssist& GetLog() { return g_log; }
void SetDebugMode(bool on) { g_debug_mode = on; }
bool DebugMode() { return g_debug_mode; }

std::string FormatTextV(const char* format, va_list args) {
  char buf[2048] = {};
  vsnprintf(buf, 2047, format, args);  // at most 2046 characters
  return buf;
}

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = FormatTextV(format, args);
  va_end(args);
  return s;
}

void LineBuffer::AppendText(const char* text) {
  if (!text) {
    if (len_ <= 2042) AppendText("NULL");
    return;
  }
  size_t n = strlen(text);
  size_t room = kLineCapacity - len_;
  if (n > room) n = room;
  memcpy(buf_ + len_, text, n);
  len_ += n;
  buf_[len_] = 0;
}

void LineBuffer::AppendNumber(int value) {
  if (len_ >= 2037) return;
  char tmp[16];
  snprintf(tmp, sizeof tmp, "%d", value);
  AppendText(tmp);
}

void LineBuffer::EnsureLineEnd() {
  // A cut line still ends its line, so the next one starts on its own.
  if (len_ > 0 && buf_[len_ - 1] != '\n') buf_[len_ - 1] = '\n';
}

void LineBuffer::AppendChar(char c) {
  if (len_ >= 2046) return;
  buf_[len_++] = c;
  buf_[len_] = 0;
}

// The narrow texts end at their first zero, as C strings.
void LogAssist::Start(int level, const std::string& directory) { Start(level, AnsiToWide(directory.c_str())); }

std::string LogAssist::file_path() const { return WideToAnsi(file_path_.c_str()); }

void LogAssist::Start(int level, const std::wstring& directory) {
  std::lock_guard<std::mutex> hold(held_lock_);
  if (!base::PostToThread(base::THREAD_UI, base::MakeMethodClosure(base::Unretained(this), &LogAssist::DoStart,
                                                                   level, directory)))
    return;  // no UI loop yet: the held lines wait for a start that can run
  for (const HeldLine& h : held_)
    base::PostToThread(base::THREAD_UI, base::MakeMethodClosure(base::Unretained(this), &LogAssist::Forward,
                                                                h.source, h.line, h.level, h.message));
  held_.clear();
}

size_t LogAssist::held_lines() const {
  std::lock_guard<std::mutex> hold(held_lock_);
  return held_.size();
}

void LogAssist::DoStart(int level, std::wstring directory) {
  if (directory.empty() || started_) return;
  enabled_ = true;
  started_ = true;
  threshold_ = level;
  base::Thread* t = base::LogThread();
  if (!t->IsRunning()) {
    t->SetThreadName("log_thread");
    base::Thread::Options options;
    t->StartWithOptions(options);
  }
  if (t->IsRunning() && t->GetLoop())
    t->GetLoop()->PostTask(base::MakeMethodClosure(base::Unretained(this), &LogAssist::ChooseLogFile, directory));
}

void LogAssist::ChooseLogFile(std::wstring directory) {
  wchar_t module[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  PathRemoveFileSpecW(module);
  wchar_t combined[MAX_PATH] = {};
  if (!PathCombineW(combined, module, directory.c_str())) return;
  std::wstring dir = combined;

  // The user's folder is made as the desktop user, or not at all.
  ScopedDesktopUser as_user;
  if (!protected_folder_ && !as_user.asDesktopUser()) return;
  if (!IsFolder(dir)) {
    // A file in the folder's place goes through a handle that follows no link.
    if (PathExists(dir)) RemoveLogFile(dir);
    CreateDirectoryW(dir.c_str(), nullptr);
  }
  if (!IsFolder(dir)) return;

  std::wstring names[2];
  ULONGLONG sizes[2];
  FILETIME times[2];
  for (int i = 0; i < 2; ++i) {
    char name[32];
    snprintf(name, sizeof name, "%d.log", i);
    wchar_t path[MAX_PATH] = {};
    PathCombineW(path, dir.c_str(), AnsiToWide((file_prefix_ + name).c_str()).c_str());
    names[i] = path;
    FileFacts(names[i], &sizes[i], &times[i]);
    if (sizes[i] < kMaxFileSize) {
      file_path_ = names[i];
      return;
    }
  }
  // Both full: start afresh in the older one.
  int older = CompareFileTime(&times[1], &times[0]) < 0 ? 1 : 0;
  RemoveLogFile(names[older]);  // a link there goes as itself, and none above is followed
  file_path_ = names[older];
}

void LogAssist::Log(const std::string& source, int line, int level, const std::string& message, bool emit) {
  if (!emit) return;
  if (base::PostToThread(base::THREAD_UI, base::MakeMethodClosure(base::Unretained(this), &LogAssist::Forward,
                                                                  source, line, level, message)))
    return;
  // No UI loop yet: hold the line for Start. Taking the lock and trying again
  // keeps the order against a Start that is flushing at this moment.
  std::lock_guard<std::mutex> hold(held_lock_);
  if (base::PostToThread(base::THREAD_UI, base::MakeMethodClosure(base::Unretained(this), &LogAssist::Forward,
                                                                  source, line, level, message)))
    return;
  if (held_.size() < kMaxHeldLines) held_.push_back(HeldLine{source, line, level, message});
}

void LogAssist::Forward(std::string source, int line, int level, std::string message) {
  if (!enabled_ || level > threshold_) return;
  base::Thread* t = base::LogThread();
  if (!started_ || !t || !t->IsRunning() || !t->GetLoop()) return;
  t->GetLoop()->PostTask(base::MakeMethodClosure(base::Unretained(this), &LogAssist::WriteLine,
                                                 source, line, level, message));
}

void LogAssist::WriteLine(std::string source, int line, int level, std::string message) {
  LineBuffer buf;
  if (flags_ & kFlagTime) {
    SYSTEMTIME st;
    GetLocalTime(&st);
    char stamp[64];
    snprintf(stamp, sizeof stamp, "%d.%d.%d %02d:%02d:%02d:%03d ", st.wYear, st.wMonth, st.wDay, st.wHour,
             st.wMinute, st.wSecond, st.wMilliseconds);
    buf.AppendText(stamp);
  }
  if (flags_ & kFlagLevel) {
    buf.AppendNumber(level);
    buf.AppendChar(' ');
  }
  buf.AppendText(message.c_str());
  if (DebugMode() && (flags_ & kFlagLocation)) {
    size_t cut = source.find_last_of("\\/");
    buf.AppendChar('\t');
    buf.AppendText(cut == std::string::npos ? source.c_str() : source.c_str() + cut + 1);
    buf.AppendChar('(');
    buf.AppendNumber(line);
    buf.AppendChar(')');
  }
  buf.AppendChar('\n');
  buf.EnsureLineEnd();
  if (flags_ & kFlagStdout) printf("%s", buf.c_str());
  if ((flags_ & kFlagFile) && !file_path_.empty()) {
    // Never appended through a link planted at the file or above it.
    // Text-mode line ends, as the files have always had them.
    std::string text;
    for (const char* c = buf.c_str(); *c; ++c) {
      if (*c == '\n') text += '\r';
      text += *c;
    }
    if (protected_folder_)
      AppendToProtectedFile(file_path_, text);
    else
      WriteProfileFile(file_path_, text, true);
  }
}

bool LogAssist::RemoveLogFile(const std::wstring& path) {
  if (!protected_folder_) return DeleteProfileFile(path);
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  return DeleteFileW(path.c_str()) != FALSE;
}

}  // namespace simlog
