// The helper programs carried as resources of type "APP": the 7-Zip console
// extractor and the graphics probe. They are written into the per-user data
// folder and, because that folder is writable by any program of the user,
// compared with the program's own copy right before every run.
#pragma once
#include <windows.h>
#include <string>

extern const wchar_t kToolResourceType[];       // "APP"
extern const wchar_t kSevenZipToolResource[];   // "UN7ZA"
extern const wchar_t kGraphicsTool32Resource[]; // "OPENGLTOOL32"
extern const wchar_t kGraphicsTool64Resource[]; // "OPENGLTOOL64"

// The program bytes of tool resource `name` (unpacked when the resource is
// packed); false when there is no such resource or it does not unpack.
bool ToolResourceBytes(const wchar_t* name, std::string* bytes);

// Writes the resource `name` of `type` (of the program's own module) to
// `path`, replacing an earlier file; true when the whole resource was written.
// A file that cannot be replaced (for example a running copy) stays and the
// result is false.
bool WriteResourceToFile(const wchar_t* path, const wchar_t* type, const wchar_t* name);

// The tools' files in the protected work area `work`, where no unelevated
// program can put a DLL beside them or change them between the check and
// the run (empty when there is no work area).
std::wstring SevenZipToolPathIn(const std::wstring& work);     // work + "\7za.exe"
std::wstring GraphicsToolPathIn(const std::wstring& work);     // work + "\CheckGLVersion.exe"
// Writes the 7-Zip tool to `path`; false for an empty path.
bool ExtractSevenZipTool(const std::wstring& path);
// Writes the graphics probe that suits this system to `path`.
bool ExtractGraphicsTool(const std::wstring& path, bool is64);
// The probe resource that suits a 64-bit or 32-bit system.
const wchar_t* GraphicsToolResourceName(bool is64);

// Runs the tool at `tool_path` as `"tool_path" arguments` through RunWithPipe,
// holding the file against change while it is compared with resource
// `resource_name` and started. A file that differs is written again once; if
// it still differs, nothing runs and the result is false with *exit_code
// untouched (as for a child that did not start).
bool RunEmbeddedTool(const wchar_t* resource_name, const std::wstring& tool_path,
                     const std::wstring& arguments, int timeout_ms, DWORD* exit_code,
                     std::string* out, std::string* err);

// The extractor's command-line arguments: x -y "archive" -o"folder" -r, the
// paths quoted by QuoteCommandLinePath; empty when a path is refused.
std::wstring SevenZipExtractArguments(const std::wstring& archive, const std::wstring& folder);
