/*
 * Gathers facts about the machine: a cached Windows version code and its name, WOW64 state, a MAC
 * address, a random identifier, processor, memory and disk figures, device-path translation, file
 * versions and the display colour depth. The rule-bearing parts (OsVersionCodeFor, QueryWow64With,
 * ChooseMacAddress, MakeRandomIdWithSeed) take their inputs as arguments. Thin wrappers make the
 * system calls and feed them. GetOsVersionCode alone keeps state, in g_os_code.
 */
#include "system/sys_info.h"

#include <iphlpapi.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// No version code uses this value, so it marks an empty cache.
const int kNotComputed = 0x7FFFFFFF;
// Read without a lock; InterlockedExchange in GetOsVersionCode publishes the computed code.
volatile LONG g_os_code = kNotComputed;

const char* const kVmPrefixes[] = {"00:0C:29", "00:50:56", "00:05:69", "0A:00:27"};

// Compares the first eight characters, "XX:XX:XX", with each entry of kVmPrefixes.
bool IsVmAddress(const std::string& mac) {
  for (const char* prefix : kVmPrefixes) {
    if (mac.compare(0, 8, prefix) == 0) return true;
  }
  return false;
}

}  // namespace

int OsVersionCodeFor(bool query_ok, const OSVERSIONINFOEXW& info) {
  if (!query_ok || info.dwPlatformId != VER_PLATFORM_WIN32_NT) return kOsUnknown;
  int code = kOsUnknown;
  if (info.dwMajorVersion < 5) {
    code = kOsTooOld;
  } else if (info.dwMajorVersion == 5) {
    if (info.dwMinorVersion <= 2) code = kOsTooOld;
  } else if (info.dwMajorVersion == 6) {
    switch (info.dwMinorVersion) {
      case 0:
        code = (lstrcmpiW(info.szCSDVersion, L"Service Pack 1") == 0 ||
                lstrcmpiW(info.szCSDVersion, L"Service Pack 2") == 0)
                   ? kOsVistaSp
                   : kOsVista;
        break;
      case 1: code = kOsWin7; break;
      case 2: code = kOsWin8; break;
      case 3: code = kOsWin81; break;
      default: break;
    }
  } else if (info.dwMajorVersion == 10) {
    code = kOsWin10;
  }
  return code;
}

// Both Vista codes share one name; every other code, kOsTooOld included, reads "unknown".
const char* OsVersionNameFor(int code) {
  switch (code) {
    case kOsVista:
    case kOsVistaSp: return "WindowsVista";
    case kOsWin7: return "Windows7";
    case kOsWin8: return "Windows8";
    case kOsWin81: return "Windows8.1";
    case kOsWin10: return "Windows10";
    default: return "unknown";
  }
}

// Once a code is stored, later calls return it without asking the system again.
int GetOsVersionCode() {
  LONG cached = g_os_code;
  if (cached != kNotComputed) return cached;
  OSVERSIONINFOEXW info;
  memset(&info, 0, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  bool ok = GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)) != FALSE;
#pragma GCC diagnostic pop
  // Two threads computing it at once store the same value.
  int code = OsVersionCodeFor(ok, info);
  InterlockedExchange(&g_os_code, code);
  return code;
}

std::string GetOsVersionName() { return OsVersionNameFor(GetOsVersionCode()); }

// Makes up to five attempts, pausing 100 ms after each failure. A null `query` therefore returns
// false after about 500 ms, with *determined false. `determined` separates "not WOW64" from "could
// not tell".
bool QueryWow64With(IsWow64ProcessFn query, bool* determined) {
  bool known = false;
  bool result = false;
  for (int attempt = 0; attempt < 5; ++attempt) {
    BOOL wow = FALSE;
    if (query && query(GetCurrentProcess(), &wow)) {
      known = true;
      result = wow != FALSE;
      break;
    }
    Sleep(100);
  }
  if (determined) *determined = known;
  return result;
}

// A kernel32 without IsWow64Process yields a null query, which QueryWow64With reports as
// undetermined.
bool QueryWow64(bool* determined) {
  HMODULE kernel = GetModuleHandleW(L"kernel32");
  IsWow64ProcessFn query =
      kernel ? reinterpret_cast<IsWow64ProcessFn>(
                   reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process")))
             : nullptr;
  return QueryWow64With(query, determined);
}

std::string ChooseMacAddress(const std::vector<AdapterRecord>& adapters) {
  std::string result;
  std::string fallback;
  for (const AdapterRecord& adapter : adapters) {
    std::string masks;
    for (const std::string& mask : adapter.masks) masks += mask;
    if (masks.empty() || masks == "0.0.0.0") continue;
    // Six "%02X" pairs joined by colons need 17 characters plus the terminator, well within 32.
    char text[32];
    snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", adapter.address[0],
             adapter.address[1], adapter.address[2], adapter.address[3], adapter.address[4],
             adapter.address[5]);
    printf("mac address:%s\n", text);
    std::string mac = text;
    if (mac == "00:00:00:00:00:00") continue;
    if (IsVmAddress(mac)) {
      fallback = mac;
    } else {
      result = mac;
    }
    if (result.empty()) result = fallback;
  }
  return result;
}

std::string GetMacAddress() {
  ULONG size = sizeof(IP_ADAPTER_INFO);  // 640 bytes: room for one adapter
  std::vector<unsigned char> buffer(size);
  DWORD rc = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
  // The first call, with room for one adapter, reports the size needed for all of them; the buffer
  // is regrown once to that size.
  if (rc == ERROR_BUFFER_OVERFLOW) {
    buffer.assign(size, 0);
    rc = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
  }
  // Any failure yields this fixed text rather than an empty string.
  if (rc != NO_ERROR) return "11:11:11:11:11:11";
  std::vector<AdapterRecord> adapters;
  for (const IP_ADAPTER_INFO* a = reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.data()); a;
       a = a->Next) {
    AdapterRecord record;
    for (const IP_ADDR_STRING* ip = &a->IpAddressList; ip; ip = ip->Next)
      record.masks.push_back(ip->IpMask.String);
    record.address_length = a->AddressLength;
    memcpy(record.address, a->Address, sizeof(record.address));
    adapters.push_back(record);
  }
  return ChooseMacAddress(adapters);
}

// The same seed always gives the same text. The third group, (r5 & 0xFFF) | 0x4000, lies in 0x4000
// to 0x4FFF, so it starts with 4. The fourth lies in 32768 to 49150 (0x8000 to 0xBFFE), so it
// starts with 8, 9, a or b. Groups are not zero-padded, so the total length varies.
std::string MakeRandomIdWithSeed(unsigned seed) {
  srand(seed);
  int r1 = rand(), r2 = rand(), r3 = rand(), r4 = rand();
  int r5 = rand(), r6 = rand(), r7 = rand(), r8 = rand();
  char text[80];
  snprintf(text, sizeof(text), "%x%x-%x-%x-%x-%x%x%x", r8, r7, r6, (r5 & 0xFFF) | 0x4000,
           (r4 % 16383) + 32768, r3, r2, r1);
  return text;
}

// Seeded with the current second, so two calls within the same second return the same identifier.
std::string MakeRandomId() { return MakeRandomIdWithSeed(static_cast<unsigned>(time(nullptr))); }

void GetProcessorInfo(unsigned* count, unsigned* type) {
  SYSTEM_INFO info;
  memset(&info, 0, sizeof(info));
  GetSystemInfo(&info);
  if (count) *count = info.dwNumberOfProcessors;
  if (type) *type = info.dwProcessorType;
}

// Counts decimal megabytes: 8 GiB (8589934592 bytes) reads as 8589, and 0 means the query failed.
unsigned GetPhysicalMemoryMB() {
  MEMORYSTATUSEX status;
  memset(&status, 0, sizeof(status));
  status.dwLength = sizeof(status);
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return static_cast<unsigned>(status.ullTotalPhys / 1000000ULL);
}

// Unlike the memory figure, this counts mebibytes: 1 GiB free reads as 1024. It reports the
// volume's total free bytes, and 0 also means the query failed.
unsigned GetFreeDiskMB(const std::wstring& path) {
  ULARGE_INTEGER available, total, free_bytes;
  if (!GetDiskFreeSpaceExW(path.c_str(), &available, &total, &free_bytes)) return 0;
  return static_cast<unsigned>(free_bytes.QuadPart >> 20);
}

// With C: mapped to "\Device\HarddiskVolume2", the path "\Device\HarddiskVolume2\x\y.exe" becomes
// "C:\x\y.exe"; A: and B: are skipped. With no match, or a drive list that does not fit,
// `dos_path` gets the input unchanged and the result is false. A failed QueryDosDeviceW returns
// false at once without setting `dos_path`.
bool DevicePathToDosPath(const wchar_t* device_path, std::wstring* dos_path) {
  if (!device_path || !dos_path) return false;
  wchar_t drives[512] = {};
  DWORD len = GetLogicalDriveStringsW(ARRAYSIZE(drives) - 1, drives);
  if (len > 0 && len < ARRAYSIZE(drives)) {
    size_t path_len = wcslen(device_path);
    for (const wchar_t* drive = drives; *drive; drive += wcslen(drive) + 1) {
      if (_wcsicmp(drive, L"A:\\") == 0 || _wcsicmp(drive, L"B:\\") == 0) continue;
      wchar_t name[3] = {drive[0], L':', 0};
      wchar_t device[100] = {};
      if (!QueryDosDeviceW(name, device, ARRAYSIZE(device))) return false;
      size_t device_len = wcslen(device);
      // The volume name must end where a path separator (or the path) does:
      // \Device\HarddiskVolume1 is not the volume of \Device\HarddiskVolume10.
      if (device_len == 0 || device_len > path_len ||
          _wcsnicmp(device, device_path, device_len) != 0)
        continue;
      wchar_t next = device_path[device_len];
      if (next != 0 && next != L'\\') continue;
      *dos_path = std::wstring(name) + (device_path + device_len);
      return true;
    }
  }
  *dos_path = device_path;
  return false;
}

bool HasFixedDriveD() {
  wchar_t drives[100] = {};
  DWORD len = GetLogicalDriveStringsW(ARRAYSIZE(drives) - 1, drives);
  if (len == 0 || len >= ARRAYSIZE(drives)) return false;
  for (const wchar_t* drive = drives; *drive; drive += wcslen(drive) + 1) {
    if (wcscmp(drive, L"D:\\") == 0) return GetDriveTypeW(L"D:\\") == DRIVE_FIXED;
  }
  return false;
}

std::wstring GetFileVersionText(const std::wstring& path) {
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  if (size == 0 || size > 16383) return std::wstring();
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return std::wstring();
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_len = 0;
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_len) || !fixed ||
      fixed_len < sizeof(VS_FIXEDFILEINFO))
    return std::wstring();
  wchar_t text[64];
  _snwprintf(text, ARRAYSIZE(text), L"%d.%d.%d.%d", HIWORD(fixed->dwFileVersionMS),
             LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
             LOWORD(fixed->dwFileVersionLS));
  // _snwprintf does not terminate a truncated result, so the last character is forced to null.
  text[ARRAYSIZE(text) - 1] = 0;
  return text;
}

std::wstring GetModuleVersionText(HMODULE module) {
  wchar_t path[MAX_PATH] = {};
  DWORD len = GetModuleFileNameW(module, path, MAX_PATH);
  // A module path truncated at MAX_PATH is refused rather than read.
  if (len == 0 || len >= MAX_PATH) return std::wstring();
  return GetFileVersionText(path);
}

// Switches the display to 32 bits per pixel when it reports another depth or its settings cannot
// be read. The result of ChangeDisplaySettingsW is ignored, so the function always returns true.
bool EnsureTrueColorDisplay() {
  DEVMODEW mode;
  memset(&mode, 0, sizeof(mode));
  mode.dmSize = sizeof(mode);
  if (!EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode) || mode.dmBitsPerPel != 32) {
    mode.dmSize = sizeof(mode);
    mode.dmBitsPerPel = 32;
    mode.dmFields |= DM_BITSPERPEL;
    ChangeDisplaySettingsW(&mode, 0);
  }
  return true;
}
