/*
 * Runs a function on a thread of its own that is named before it starts. Start hands a heap copy
 * of the function to Entry, which runs it and then deletes it; Join waits for the thread and
 * closes its handle, Detach only closes the handle, and the destructor joins.
 */
#include "base/named_thread.h"

#include <process.h>

namespace base {

namespace {

// Windows 10 and later name threads; older systems run them unnamed.
void NameThread(HANDLE thread, const wchar_t* name) {
  typedef HRESULT(WINAPI * SetDescription)(HANDLE, PCWSTR);
  // Looked up once and kept; null where kernel32 lacks the function.
  static const SetDescription set = reinterpret_cast<SetDescription>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription"));
  if (set) set(thread, name);
}

}  // namespace

NamedThread::~NamedThread() { Join(); }

bool NamedThread::Start(const wchar_t* name, std::function<void()> work) {
  // Starting again while a handle is held fails; after Join or Detach the object can start a new
  // thread.
  if (handle_) return false;
  // Owned by the new thread once it runs; deleted here only if the thread could not be created.
  auto* cell = new std::function<void()>(std::move(work));
  // Started suspended so that it has its name before it runs.
  handle_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &NamedThread::Entry, cell, CREATE_SUSPENDED, nullptr));
  if (!handle_) {
    delete cell;
    return false;
  }
  NameThread(handle_, name);
  ResumeThread(handle_);
  return true;
}

void NamedThread::Join() {
  if (!handle_) return;
  WaitForSingleObject(handle_, INFINITE);
  CloseHandle(handle_);
  handle_ = nullptr;
}

void NamedThread::Detach() {
  if (!handle_) return;
  CloseHandle(handle_);
  handle_ = nullptr;
}

unsigned __stdcall NamedThread::Entry(void* work) {
  auto* cell = static_cast<std::function<void()>*>(work);
  (*cell)();
  delete cell;
  return 0;
}

}  // namespace base
