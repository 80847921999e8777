/*
 * Tests the system-information helpers: OS version codes and names, the WOW64 query with its
 * attempt limit, MAC-address choice, random ids, processor, memory and disk figures, device-path
 * conversion, the D: drive check, version resources and the display depth. The decision functions
 * OsVersionCodeFor, QueryWow64With, ChooseMacAddress and MakeRandomIdWithSeed take their inputs as
 * arguments and are driven through tables or fixed inputs. The machine-facing wrappers are
 * compared with direct Windows calls. FlakyIsWow64 and its two counters are global state shared
 * with the WOW64 test, which resets them before each use.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <regex>
#include <string>
#include <vector>

#include "system/sys_info.h"
#include "system_test_util.h"

namespace {

// Builds the version record that the code functions read. lstrcpynW copies at most 127 characters
// and always terminates within the 128-wide CSD field.
OSVERSIONINFOEXW Version(DWORD platform, DWORD major, DWORD minor, const wchar_t* csd = L"") {
  OSVERSIONINFOEXW v = {};
  v.dwOSVersionInfoSize = sizeof(v);
  v.dwPlatformId = platform;
  v.dwMajorVersion = major;
  v.dwMinorVersion = minor;
  lstrcpynW(v.szCSDVersion, csd, 128);
  return v;
}

TEST(OsVersion, CodesAndNamesOfEveryRow) {
  // Worked rows: NT 6.0 gives 7 with no service pack and 8 for exactly Service Pack 1 or 2 in any
  // letter case, while Service Pack 3 or text with a suffix falls back to 7. NT 4.0 through 5.2
  // give -999. Unknown versions and non-NT platforms give -1000, as does a failed query (ok false)
  // even for 10.0.
  struct Case {
    bool ok;
    DWORD platform, major, minor;
    const wchar_t* csd;
    int code;
    const char* name;
  } cases[] = {
      {false, VER_PLATFORM_WIN32_NT, 10, 0, L"", -1000, "unknown"},
      {true, VER_PLATFORM_WIN32_WINDOWS, 4, 10, L"", -1000, "unknown"},
      {true, VER_PLATFORM_WIN32_NT, 4, 0, L"", -999, "unknown"},
      {true, VER_PLATFORM_WIN32_NT, 5, 0, L"", -999, "unknown"},
      {true, VER_PLATFORM_WIN32_NT, 5, 1, L"Service Pack 3", -999, "unknown"},
      {true, VER_PLATFORM_WIN32_NT, 5, 2, L"", -999, "unknown"},
      {true, VER_PLATFORM_WIN32_NT, 5, 3, L"", -1000, "unknown"},
      {true, VER_PLATFORM_WIN32_NT, 6, 0, L"", 7, "WindowsVista"},
      {true, VER_PLATFORM_WIN32_NT, 6, 0, L"Service Pack 1", 8, "WindowsVista"},
      {true, VER_PLATFORM_WIN32_NT, 6, 0, L"service pack 2", 8, "WindowsVista"},
      {true, VER_PLATFORM_WIN32_NT, 6, 0, L"Service Pack 3", 7, "WindowsVista"},
      {true, VER_PLATFORM_WIN32_NT, 6, 0, L"Service Pack 2 (beta)", 7, "WindowsVista"},
      {true, VER_PLATFORM_WIN32_NT, 6, 1, L"Service Pack 1", 9, "Windows7"},
      {true, VER_PLATFORM_WIN32_NT, 6, 2, L"", 10, "Windows8"},
      {true, VER_PLATFORM_WIN32_NT, 6, 3, L"", 11, "Windows8.1"},
      {true, VER_PLATFORM_WIN32_NT, 6, 4, L"", -1000, "unknown"},
      {true, VER_PLATFORM_WIN32_NT, 10, 0, L"", 12, "Windows10"},
      {true, VER_PLATFORM_WIN32_NT, 11, 0, L"", -1000, "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << " platform " << c.platform);
    // The name depends on the code alone, so -999 and -1000 both map to unknown.
    int code = OsVersionCodeFor(c.ok, Version(c.platform, c.major, c.minor, c.csd));
    EXPECT_EQ(code, c.code);
    EXPECT_STREQ(OsVersionNameFor(code), c.name);
  }
}

TEST(OsVersion, RunningSystemIsCachedAndNamed) {
  int code = GetOsVersionCode();
  // Repeated calls must agree, and the running system must fall within the 6.0-to-10.0 rows, codes
  // 7 through 12.
  EXPECT_EQ(GetOsVersionCode(), code);
  EXPECT_EQ(GetOsVersionName(), OsVersionNameFor(code));
  // Wine reports an NT version of Vista or later.
  EXPECT_GE(code, 7);
  EXPECT_LE(code, 12);
}

// Counters shared with FlakyIsWow64: failures still to report, and calls seen. Each part of the
// WOW64 test resets both.
int g_failures_left = 0;
int g_calls = 0;
// Behaves like IsWow64Process that fails while failures remain, then succeeds and reports WOW64.
BOOL WINAPI FlakyIsWow64(HANDLE, PBOOL wow) {
  ++g_calls;
  if (g_failures_left > 0) {
    --g_failures_left;
    return FALSE;
  }
  *wow = TRUE;
  return TRUE;
}

TEST(Wow64, AnswerComesFromTheSystemOrIsUndetermined) {
  bool determined = false;
  // The real query must be determined and must agree with IsWow64Process.
  bool wow = QueryWow64(&determined);
  EXPECT_TRUE(determined);
  BOOL direct = FALSE;
  ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &direct));
  EXPECT_EQ(wow, direct != FALSE);

  // No function at all: five attempts, then undetermined and false.
  determined = true;
  EXPECT_FALSE(QueryWow64With(nullptr, &determined));
  EXPECT_FALSE(determined);

  // The first call that succeeds gives the answer.
  g_failures_left = 3;
  g_calls = 0;
  // Three failures and then a success: four calls and a determined true.
  EXPECT_TRUE(QueryWow64With(FlakyIsWow64, &determined));
  EXPECT_TRUE(determined);
  EXPECT_EQ(g_calls, 4);

  g_failures_left = 5;
  g_calls = 0;
  // Five failures use up the attempts: exactly five calls, no sixth, and an undetermined false.
  EXPECT_FALSE(QueryWow64With(FlakyIsWow64, &determined));
  EXPECT_FALSE(determined);
  EXPECT_EQ(g_calls, 5);
}

// Copies at most eight bytes of mac and fixes the length at six, which every row here uses.
AdapterRecord Adapter(std::vector<std::string> masks, std::vector<unsigned char> mac) {
  AdapterRecord a;
  a.masks = masks;
  for (size_t i = 0; i < mac.size() && i < 8; ++i) a.address[i] = mac[i];
  a.address_length = 6;
  return a;
}

TEST(MacAddress, ChoiceRules) {
  const std::vector<std::string> up = {"255.255.255.0"};
  const std::vector<std::string> down = {"0.0.0.0"};
  AdapterRecord phys1 = Adapter(up, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
  AdapterRecord phys2 = Adapter(up, {0xF0, 0xde, 0xf1, 0x00, 0x01, 0x02});
  AdapterRecord vmware1 = Adapter(up, {0x00, 0x0C, 0x29, 0x01, 0x02, 0x03});
  AdapterRecord vmware2 = Adapter(up, {0x00, 0x50, 0x56, 0x0A, 0x0B, 0x0C});
  AdapterRecord vbox = Adapter(up, {0x0A, 0x00, 0x27, 0x00, 0x00, 0x09});
  AdapterRecord zero = Adapter(up, {0, 0, 0, 0, 0, 0});
  AdapterRecord disconnected = Adapter(down, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
  AdapterRecord no_ip = Adapter({}, {0x00, 0x11, 0x22, 0x33, 0x44, 0x66});
  AdapterRecord two_entries = Adapter({"0.0.0.0", "255.0.0.0"}, {0x00, 0x11, 0x22, 0x33, 0x44, 0x77});

  struct Case {
    const char* what;
    std::vector<AdapterRecord> list;
    const char* mac;
  } cases[] = {
      {"empty list", {}, ""},
      {"only disconnected adapters", {disconnected, no_ip}, ""},
      {"all-zero address", {zero}, ""},
      {"later physical adapter wins", {phys1, phys2}, "F0:DE:F1:00:01:02"},
      {"physical after a virtual one replaces it", {vmware1, phys1}, "00:1A:2B:3C:4D:5E"},
      {"virtual after a physical one does not", {phys1, vmware1}, "00:1A:2B:3C:4D:5E"},
      {"two virtual adapters: the first", {vmware1, vmware2}, "00:0C:29:01:02:03"},
      {"VirtualBox prefix is virtual", {vbox, vmware2}, "0A:00:27:00:00:09"},
      {"two IP entries are never skipped", {two_entries}, "00:11:22:33:44:77"},
      {"skipped adapters leave the choice", {phys1, disconnected, zero}, "00:1A:2B:3C:4D:5E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ChooseMacAddress(c.list), c.mac);
  }
}

TEST(MacAddress, MachineAnswerHasTheTextForm) {
  std::string mac = GetMacAddress();
  // The live answer may be empty on a machine with no qualifying adapter.
  EXPECT_TRUE(mac.empty() || std::regex_match(mac, std::regex("([0-9A-F]{2}:){5}[0-9A-F]{2}")))
      << mac;
}

TEST(RandomId, FormAndGroups) {
  // Five hyphen-separated groups shaped like a version-4 UUID, but each hex run has 1 to 4 digits.
  // So an id is 2+1+4+4+3+4 = 18 to 8+4+4+4+12+4 = 36 characters long.
  std::regex form("([0-9a-f]{1,4}){2}-[0-9a-f]{1,4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-([0-9a-f]{1,4}){3}");
  for (unsigned seed : {0u, 1u, 42u, 65535u, 1700000000u, 0xFFFFFFFFu}) {
    std::string id = MakeRandomIdWithSeed(seed);
    SCOPED_TRACE(id);
    EXPECT_TRUE(std::regex_match(id, form));
    EXPECT_GE(id.size(), 18u);
    EXPECT_LE(id.size(), 36u);
    // The same seed gives the same id; the unseeded MakeRandomId must match the same form.
    EXPECT_EQ(MakeRandomIdWithSeed(seed), id) << "the same second gives the same text";
  }
  EXPECT_NE(MakeRandomIdWithSeed(1), MakeRandomIdWithSeed(2));
  EXPECT_TRUE(std::regex_match(MakeRandomId(), form));
}

TEST(MachineFigures, ProcessorMemoryAndDisk) {
  unsigned count = 0, type = 0;
  GetProcessorInfo(&count, &type);
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  EXPECT_EQ(count, si.dwNumberOfProcessors);
  EXPECT_EQ(type, si.dwProcessorType);
  EXPECT_GE(count, 1u);

  MEMORYSTATUSEX ms = {sizeof(ms)};
  ASSERT_TRUE(GlobalMemoryStatusEx(&ms));
  // Memory is reported in decimal megabytes: 8 GiB (8,589,934,592 bytes) gives 8589, not the 8192
  // that a shift by 20 would give, which the next line guards against.
  EXPECT_EQ(GetPhysicalMemoryMB(), static_cast<unsigned>(ms.ullTotalPhys / 1000000ULL))
      << "decimal megabytes";
  EXPECT_NE(GetPhysicalMemoryMB(), static_cast<unsigned>(ms.ullTotalPhys >> 20));

  // Free space moves while other programs write, so allow a little slack.
  ULARGE_INTEGER avail, total, free_bytes;
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"C:\\", &avail, &total, &free_bytes));
  // Disk space is the total free bytes in binary megabytes. The drive letter, the root and a
  // folder on C: must each give that figure within 256 MiB.
  unsigned expected = static_cast<unsigned>(free_bytes.QuadPart >> 20);
  for (const wchar_t* path : {L"C:", L"C:\\", L"C:\\windows"}) {
    SCOPED_TRACE(testing::Message() << systest::Narrow(path));
    unsigned mb = GetFreeDiskMB(path);
    EXPECT_NEAR(static_cast<double>(mb), static_cast<double>(expected), 256.0);
  }
  // A path that cannot be queried gives 0.
  EXPECT_EQ(GetFreeDiskMB(L"Q:\\no\\such\\drive"), 0u);
}

TEST(DevicePaths, VolumeNamesBecomeDriveLetters) {
  wchar_t device[100] = {};
  // The device name behind C: is looked up so the test works whatever volume number the system
  // assigned.
  ASSERT_TRUE(QueryDosDeviceW(L"C:", device, 100));
  std::wstring volume = device;
  std::wstring out;
  EXPECT_TRUE(DevicePathToDosPath((volume + L"\\windows\\system32\\a.dll").c_str(), &out));
  EXPECT_EQ(out, L"C:\\windows\\system32\\a.dll");

  // Letter case of the volume name does not matter.
  std::wstring upper = volume;
  CharUpperBuffW(&upper[0], static_cast<DWORD>(upper.size()));
  EXPECT_TRUE(DevicePathToDosPath((upper + L"\\x").c_str(), &out));
  EXPECT_EQ(out, L"C:\\x");

  // A volume without a drive letter, and one whose name merely starts with
  // the name of C:'s volume, stay as they are.
  for (std::wstring path : {std::wstring(L"\\Device\\HarddiskVolume77\\x\\y"), volume + L"7\\x\\y"}) {
    SCOPED_TRACE(systest::Narrow(path));
    out.clear();
    EXPECT_FALSE(DevicePathToDosPath(path.c_str(), &out));
    EXPECT_EQ(out, path);
  }
  // A null input or a null output is rejected.
  EXPECT_FALSE(DevicePathToDosPath(nullptr, &out));
  EXPECT_FALSE(DevicePathToDosPath(L"\\Device\\x", nullptr));
}

TEST(Drives, FixedDriveDMatchesTheSystem) {
  // Bit 3 of GetLogicalDrives is D:, counting A: as bit 0.
  bool expected = (GetLogicalDrives() & (1u << 3)) && GetDriveTypeW(L"D:\\") == DRIVE_FIXED;
  EXPECT_EQ(HasFixedDriveD(), expected);
}

TEST(FileVersion, FromTheVersionResource) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // The test executable's own resource carries 3.1.4.15. A null module handle and
  // GetModuleHandleW(nullptr) both refer to it.
  EXPECT_EQ(GetFileVersionText(self), L"3.1.4.15");
  EXPECT_EQ(GetModuleVersionText(nullptr), L"3.1.4.15");
  EXPECT_EQ(GetModuleVersionText(GetModuleHandleW(nullptr)), L"3.1.4.15");
  // No resource, a missing file, and a resource of 16 KiB or more: empty.
  EXPECT_EQ(GetFileVersionText(systest::ChildToolPath()), L"");
  EXPECT_EQ(GetFileVersionText(systest::ExeFolder() + L"\\no_such_file.exe"), L"");
  std::wstring big = systest::ExeFolder() + L"\\big_version_tool.exe";
  DWORD handle = 0;
  // This confirms that the tool really carries a resource of at least 16384 bytes before its
  // rejection is checked.
  ASSERT_GE(GetFileVersionInfoSizeW(big.c_str(), &handle), 16384u);
  EXPECT_EQ(GetFileVersionText(big), L"");
}

TEST(Display, TrueColorAfterwards) {
  // EnsureTrueColorDisplay must succeed and leave the current mode at 32 bits per pixel, whether
  // or not it had to change it.
  EXPECT_TRUE(EnsureTrueColorDisplay());
  DEVMODEW mode = {};
  mode.dmSize = sizeof(mode);
  ASSERT_TRUE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode));
  EXPECT_EQ(mode.dmBitsPerPel, 32u);
}

}  // namespace
