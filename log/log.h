// The program's one log: lines hop to the UI thread (filter) and then to the
// "log_thread", which appends them to one of two alternating files.
#pragma once
#include <string>
#include <cstdarg>
#include <deque>
#include <mutex>

namespace simlog {

enum : unsigned {
  kFlagTime = 0x01,
  kFlagLevel = 0x02,
  kFlagLocation = 0x04,
  kFlagFile = 0x08,
  kFlagStdout = 0x10,
  kFlagUnused = 0x20,
  kDefaultFlags = 0x2D,
};

const unsigned kMaxFileSize = 0x20000;  // a file at or above this is full
const size_t kLineCapacity = 2048;

class LogAssist {
 public:
  LogAssist() = default;

  void SetFilePrefix(const std::string& prefix) { file_prefix_ = prefix; }
  // Before Start: the folder is one only administrators may write (the
  // protected work area, where the log goes when there is no desktop user),
  // so its files are written directly. Otherwise the folder is the user's:
  // it is made and written as the desktop user, never through a link, and
  // without one nothing is written there.
  void SetProtectedFolder(bool protected_folder) { protected_folder_ = protected_folder; }
  // Posts the start to the UI thread (slot 0); a second start does nothing.
  // Lines held because no UI loop existed yet follow the start closure.
  void Start(int level, const std::string& directory);
  // The same with a wide folder, for names the code page cannot spell.
  void Start(int level, const std::wstring& directory);
  // Any thread. With emit false nothing is posted at all. Before the UI loop
  // exists the line is held (up to kMaxHeldLines) until Start.
  void Log(const std::string& source, int line, int level, const std::string& message, bool emit);
  size_t held_lines() const;

  void set_flags(unsigned flags) { flags_ = flags; }
  // Log thread only; for tests and diagnostics.
  std::string file_path() const;  // system code page
  const std::wstring& wide_file_path() const { return file_path_; }

  // Steps of a line's journey; public so that they can be bound to closures.
  void DoStart(int level, std::wstring directory);
  void ChooseLogFile(std::wstring directory);
  void Forward(std::string source, int line, int level, std::string message);
  void WriteLine(std::string source, int line, int level, std::string message);
  // Deletes a file of the log's folder as the folder's kind asks.
  bool RemoveLogFile(const std::wstring& path);

 private:
  int threshold_ = 3;
  std::wstring file_path_;
  unsigned flags_ = kDefaultFlags;
  bool enabled_ = false;
  bool started_ = false;
  bool protected_folder_ = false;
  std::string file_prefix_;

  struct HeldLine {
    std::string source;
    int line;
    int level;
    std::string message;
  };
  mutable std::mutex held_lock_;
  std::deque<HeldLine> held_;
};

const size_t kMaxHeldLines = 256;

// The process-wide instance.
LogAssist& GetLog();

// The debug switch: debug-only lines are posted, and lines carry their source location.
void SetDebugMode(bool on);
bool DebugMode();

// printf into at most 2046 characters.
std::string FormatText(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
std::string FormatTextV(const char* format, va_list args);

// Fixed-size line with the cut rules of the log format.
class LineBuffer {
 public:
  void AppendText(const char* text);
  void AppendNumber(int value);
  void AppendChar(char c);
  void EnsureLineEnd();
  const char* c_str() const { return buf_; }
  size_t size() const { return len_; }

 private:
  char buf_[kLineCapacity + 1] = {};
  size_t len_ = 0;
};

}  // namespace simlog

// Level 3 is the only level the program uses.
#define SIMLOG_ALWAYS(source, ...) \
  ::simlog::GetLog().Log(source, __LINE__, 3, ::simlog::FormatText(__VA_ARGS__), true)
#define SIMLOG_DEBUG(source, ...)                                                        \
  do {                                                                                   \
    if (::simlog::DebugMode())                                                           \
      ::simlog::GetLog().Log(source, __LINE__, 3, ::simlog::FormatText(__VA_ARGS__), true); \
  } while (0)
