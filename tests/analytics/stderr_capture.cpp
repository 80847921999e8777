/*
 * Redirects the stderr descriptor to a new temporary file until Finish, which puts the saved
 * descriptor back, reads the file and deletes it; saved_fd_ of -1 marks the capture as finished,
 * so the destructor's call to Finish then does nothing.
 */
#include "stderr_capture.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <fstream>
#include <sstream>

namespace analytics_test {

StderrCapture::StderrCapture() {
  char dir[MAX_PATH];
  char name[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  GetTempFileNameA(dir, "err", 0, name);
  path_ = name;
  fflush(stderr);
  saved_fd_ = _dup(_fileno(stderr));
  int fd = _open(path_.c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY);
  _dup2(fd, _fileno(stderr));
  _close(fd);
}

StderrCapture::~StderrCapture() { Finish(); }

std::string StderrCapture::Finish() {
  if (saved_fd_ < 0) return std::string();
  fflush(stderr);
  _dup2(saved_fd_, _fileno(stderr));
  _close(saved_fd_);
  saved_fd_ = -1;
  std::ifstream f(path_, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  f.close();
  DeleteFileA(path_.c_str());
  return ss.str();
}

}  // namespace analytics_test
