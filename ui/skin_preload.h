// The main window's skin pictures, decoded on a second thread while the
// first one goes on with the start (the folders, the log, the run's
// settings, the hidden window); the thread also starts the drawing library
// (GDI+ and the DLLs it loads, the larger part of its work). They land in
// the drawing resources' image cache, where the window finds them; a
// picture the window asks for first is decoded by the window's thread, and
// the other one finds it there. UI thread.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

class CSkinPreload {
 public:
  CSkinPreload() = default;
  ~CSkinPreload();
  CSkinPreload(const CSkinPreload&) = delete;
  CSkinPreload& operator=(const CSkinPreload&) = delete;

  // Starts decoding the pictures the layout names (the thread starts the
  // drawing resources, GDI+ with them; Finish ends this start).
  void Start(const std::wstring& layoutName);
  // Waits for the thread; before the UI loop runs anything else that draws.
  void Join();
  // After the window's drawing resources were released.
  void Finish();

  // The skin pictures a layout names, each once, in the layout's order (any
  // attribute whose value is the name of a skin picture resource).
  static std::vector<std::wstring> PicturesOf(HMODULE module, const std::wstring& layoutName);

 private:
  static DWORD WINAPI Run(void* self);

  HMODULE module_ = nullptr;
  std::vector<std::wstring> names_;
  HANDLE thread_ = nullptr;
  bool started_ = false;
};
