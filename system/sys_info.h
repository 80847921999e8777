// Small stateless queries of the machine: Windows version, WOW64, MAC address,
// processor, memory and disk figures, drive and device paths, file versions
// and the display colour depth. None of them logs.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

// Windows version codes; callers compare them by magnitude.
const int kOsUnknown = -1000;   // query failed, not NT, or an unlisted version
const int kOsTooOld = -999;     // older than Vista
const int kOsVista = 7;
const int kOsVistaSp = 8;       // Vista with service pack 1 or 2
const int kOsWin7 = 9;
const int kOsWin8 = 10;
const int kOsWin81 = 11;
const int kOsWin10 = 12;

// The code of the running system; computed once per process and cached.
int GetOsVersionCode();
// "WindowsVista", "Windows7", "Windows8", "Windows8.1", "Windows10" or "unknown".
std::string GetOsVersionName();

// The code that a version answer stands for (query_ok false: the query failed).
int OsVersionCodeFor(bool query_ok, const OSVERSIONINFOEXW& info);
const char* OsVersionNameFor(int code);

// True when this 32-bit process runs under WOW64. `determined` (may be null)
// tells whether the system answered; after five failed attempts it is false
// and so is the result.
bool QueryWow64(bool* determined);
// The same probe with the system function given (null: the lookup fails).
typedef BOOL(WINAPI* IsWow64ProcessFn)(HANDLE, PBOOL);
bool QueryWow64With(IsWow64ProcessFn query, bool* determined);

// MAC text of the machine, "XX:XX:XX:XX:XX:XX"; "11:11:11:11:11:11" when the
// adapter list cannot be read, empty when no adapter qualifies.
std::string GetMacAddress();

// One adapter of the list, as far as the MAC choice needs it.
struct AdapterRecord {
  std::vector<std::string> masks;  // subnet masks of its IP address entries
  unsigned char address[8] = {};
  unsigned address_length = 0;
};
// The MAC choice over an adapter list already read (list order kept).
std::string ChooseMacAddress(const std::vector<AdapterRecord>& adapters);

// Random identifier "%x%x-%x-%x-%x-%x%x%x", reseeded from the clock in seconds.
std::string MakeRandomId();
// The same text for a given seed.
std::string MakeRandomIdWithSeed(unsigned seed);

// Logical processor count and processor type as this 32-bit process sees them.
void GetProcessorInfo(unsigned* count, unsigned* type);
// Total physical memory in decimal megabytes (bytes / 1 000 000).
unsigned GetPhysicalMemoryMB();
// Free bytes of the volume that holds `path`, in MiB (bytes >> 20); 0 when
// the volume cannot be asked. A bare drive such as L"D:" is accepted.
unsigned GetFreeDiskMB(const std::wstring& path);

// "\Device\HarddiskVolume2\x\y" -> "C:\x\y". When no drive matches, the output
// holds the device path unchanged and the result is false.
bool DevicePathToDosPath(const wchar_t* device_path, std::wstring* dos_path);

// A drive "D:\" exists and is a fixed disk.
bool HasFixedDriveD();

// "a.b.c.d" from the file's version resource, or empty text.
std::wstring GetFileVersionText(const std::wstring& path);
// The same for the file of a loaded module (null: the program itself).
std::wstring GetModuleVersionText(HMODULE module);

// Switches the display to 32 bits per pixel when it is not; always true.
bool EnsureTrueColorDisplay();
