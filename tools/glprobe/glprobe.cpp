// Console probe that prints the OpenGL version of the default display driver.
// Exit code 0 with the version text on standard output (no line break), or
// exit code 1 with an error line on standard error when no OpenGL context can
// be made.
//
// The probe runs elevated; OpenGL is not a known DLL, so it is loaded at run
// time from the system folder by full path, never from the probe's folder.
#include <windows.h>
#include <GL/gl.h>
#include <fcntl.h>
#include <io.h>
#include <cstdio>

#include "app/dll_search.h"

namespace {

const wchar_t kClassName[] = L"GLEW";

// The OpenGL entry points the probe uses.
struct OpenGl {
  HGLRC(WINAPI* wglCreateContext)(HDC) = nullptr;
  BOOL(WINAPI* wglMakeCurrent)(HDC, HGLRC) = nullptr;
  BOOL(WINAPI* wglDeleteContext)(HGLRC) = nullptr;
  const GLubyte*(WINAPI* glGetString)(GLenum) = nullptr;

  bool Load() {
    wchar_t path[MAX_PATH];
    if (!SystemDllPath(L"opengl32.dll", path, MAX_PATH)) return false;
    HMODULE dll = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!dll) return false;
    return Resolve(dll, "wglCreateContext", &wglCreateContext) && Resolve(dll, "wglMakeCurrent", &wglMakeCurrent) &&
           Resolve(dll, "wglDeleteContext", &wglDeleteContext) && Resolve(dll, "glGetString", &glGetString);
  }

 private:
  template <typename Fn>
  static bool Resolve(HMODULE dll, const char* name, Fn* fn) {
    *fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
    return *fn != nullptr;
  }
};

OpenGl gl;

int Fail(HWND window, HDC dc, HGLRC context, bool registered, HINSTANCE instance) {
  fputs("Error: CreateContext failed\n", stderr);
  if (context) {
    gl.wglMakeCurrent(nullptr, nullptr);
    gl.wglDeleteContext(context);
  }
  if (dc) ReleaseDC(window, dc);
  if (window) DestroyWindow(window);
  if (registered) UnregisterClassW(kClassName, instance);
  return 1;
}

}  // namespace

int main() {
  HardenDllSearch();
  // The texts go out byte for byte, without CR LF translation.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!gl.Load()) return Fail(nullptr, nullptr, nullptr, false, instance);
  WNDCLASSW wc = {};
  wc.style = CS_OWNDC;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = instance;
  wc.lpszClassName = kClassName;
  if (!RegisterClassW(&wc)) return Fail(nullptr, nullptr, nullptr, false, instance);

  HWND window = CreateWindowW(kClassName, kClassName, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                              instance, nullptr);
  if (!window) return Fail(nullptr, nullptr, nullptr, true, instance);
  HDC dc = GetDC(window);
  if (!dc) return Fail(window, nullptr, nullptr, true, instance);

  PIXELFORMATDESCRIPTOR pfd = {};
  pfd.nSize = sizeof(pfd);  // 40
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
  int format = ChoosePixelFormat(dc, &pfd);
  if (format == 0 || !SetPixelFormat(dc, format, &pfd)) return Fail(window, dc, nullptr, true, instance);

  HGLRC context = gl.wglCreateContext(dc);
  if (!context) return Fail(window, dc, nullptr, true, instance);
  if (!gl.wglMakeCurrent(dc, context)) return Fail(window, dc, context, true, instance);

  // A current context that cannot name its version is no usable context.
  const GLubyte* version = gl.glGetString(GL_VERSION);
  if (!version) return Fail(window, dc, context, true, instance);
  printf("%s", reinterpret_cast<const char*>(version));
  fflush(stdout);

  gl.wglMakeCurrent(nullptr, nullptr);
  gl.wglDeleteContext(context);
  ReleaseDC(window, dc);
  DestroyWindow(window);
  UnregisterClassW(kClassName, instance);
  return 0;
}
