/*
 * Tests CEnvironmentChecks, whose probes member holds a replaceable function for each fact it asks
 * of the machine: OS version, processor, memory, free space, folders, file systems and the
 * graphics probe. probes also holds a reportExit callback. The fixture fills the prompt table in
 * EnvCheckSettings, then builds checks either on the real machine or on a faked one, and each test
 * swaps single probes to steer one check. A failing check sets promptText and exitReason, and most
 * failing checks shown here also pass the reason to reportExit. The last test sends the checks'
 * log lines through a UI message loop and the log thread into a file, then reads them back.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>

#include "base/closure.h"
#include "base/message_loop.h"
#include "base/thread.h"
#include "log/log.h"
#include "system/embedded_tools.h"
#include "system/env_checks.h"
#include "system/process_util.h"
#include "system/sys_info.h"
#include "system_test_util.h"

namespace {

using systest::Quote;
using systest::TempFolder;

// Prompt texts that name their key, and the exit events the checks report.
class EnvChecksTest : public testing::Test {
 protected:
  // Every key the checks may use gets a text that names it, so promptText shows which prompt was
  // chosen. FREEDISK1 and FREEDISK2 are the two halves placed around a drive letter, as in "Low
  // disk space on D drive to perform the installation."
  void SetUp() override {
    for (const wchar_t* key : {L"System", L"DiskSpace", L"CPUtype", L"Graphics", L"Authority", L"Fat",
                               L"Character", L"Reboot"})
      settings_.prompts.byKey[key] = std::wstring(L"text of ") + key;
    settings_.prompts.byKey[L"FREEDISK1"] = L"Low disk space on ";
    settings_.prompts.byKey[L"FREEDISK2"] = L" drive to perform the installation.";
  }

  // Checks on the real machine, their exit events caught.
  CEnvironmentChecks Real() {
    // Tests change settings_ before calling Real or FakeMachine, so each set of checks sees those
    // settings.
    CEnvironmentChecks c(settings_);
    // Exit reasons are collected rather than ending anything, so each test can compare the list.
    c.probes.reportExit = [this](const std::string& reason) { reasons_.push_back(reason); };
    return c;
  }
  // Checks whose machine is fully described by the test.
  CEnvironmentChecks FakeMachine() {
    // Starts from the real checks, keeping the exit catcher, and replaces the probes for a Windows
    // 10 machine. That machine has four cores of type 586, 8000 MB of memory, 100000 MB free, the
    // fixture's writable temporary folder as Program Files, and a graphics probe answering 4.5.
    CEnvironmentChecks c = Real();
    c.probes.osVersionCode = [] { return kOsWin10; };
    c.probes.processorInfo = [](unsigned* n, unsigned* t) {
      *n = 4;
      *t = 586;
    };
    c.probes.physicalMemoryMB = [] { return 8000u; };
    c.probes.freeDiskMB = [](const std::wstring&) { return 100000u; };
    c.probes.programFilesFolder = [this] { return program_files_.path(); };
    c.probes.writeGraphicsTool = [] { return true; };
    c.probes.runGraphicsTool = [](DWORD* code, std::string* out) {
      *code = 0;
      *out = "4.5 Mesa";
      return true;
    };
    c.probes.builtinAuthorityText = [] { return std::wstring(L"built-in Authority"); };
    return c;
  }

  EnvCheckSettings settings_;
  std::vector<std::string> reasons_;
  TempFolder program_files_{L"plovex_pf_"};
};

TEST_F(EnvChecksTest, StartupChecksInOrderFirstFailureWins) {
  // The rows follow the check order: OS, write access, graphics, free space, processor count. Each
  // row gives the later checks failing values, to show that the first failing check decides. The
  // graphics tool is written in every row except the too-old OS, and the OS refusal is the only
  // failure that reports no exit event.
  struct Case {
    const char* what;
    int os;
    bool writable;
    DWORD gl_code;
    const char* gl_out;
    unsigned free_mb;
    unsigned cores;
    bool result;
    const wchar_t* prompt;
    const char* reason;
    std::vector<std::string> events;
    bool tool_written;
  } cases[] = {
      {"all fine", kOsWin10, true, 0, "4.5", 100000, 4, true, L"", "", {}, true},
      {"Windows XP", kOsTooOld, false, 0, "1.1", 10, 1, false, L"text of System", "Operating system", {}, false},
      {"unknown version passes", kOsUnknown, true, 0, "3.0", 4096, 2, true, L"", "", {}, true},
      {"no write access", kOsWin7, false, 0, "1.1", 10, 1, false, L"built-in Authority", "Authority",
       {"Authority"}, true},
      {"OpenGL 1.1", kOsWin7, true, 0, "1.1 GDI Generic", 10, 1, false, L"text of Graphics",
       "OpenGL Version", {"OpenGL Version"}, true},
      {"empty probe answer", kOsWin8, true, 0, "", 100000, 4, false, L"text of Graphics", "OpenGL Version",
       {"OpenGL Version"}, true},
      {"probe failed", kOsWin8, true, 1, "", 100000, 4, true, L"", "", {}, true},
      {"probe timed out", kOsWin8, true, 301, "", 100000, 4, true, L"", "", {}, true},
      {"2047 MiB", kOsWin81, true, 0, "2.1", 2047, 1, false, L"text of DiskSpace", "Freedisksize",
       {"Freedisksize"}, true},
      {"2048 MiB", kOsWin81, true, 0, "2.1", 2048, 2, true, L"", "", {}, true},
      {"one processor", kOsWin10, true, 0, "4.6", 500000, 1, false, L"text of CPUtype", "CPU", {"CPU"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reasons_.clear();
    // Each row starts from the faked machine and overrides only the probes it varies.
    CEnvironmentChecks checks = FakeMachine();
    bool tool_written = false;
    checks.probes.osVersionCode = [&] { return c.os; };
    // A missing subfolder cannot be written in, so the write-access check fails.
    if (!c.writable) checks.probes.programFilesFolder = [this] { return program_files_ / L"missing"; };
    // The assignment inside the return both records that the tool was written and reports success.
    checks.probes.writeGraphicsTool = [&] { return tool_written = true; };
    // Returning false stands for a probe that did not finish, marked in the table by code 301.
    // Neither that nor a nonzero exit fails the check; only exit 0 with a missing or too-low
    // version does.
    checks.probes.runGraphicsTool = [&](DWORD* code, std::string* out) {
      *code = c.gl_code;
      *out = c.gl_out;
      return c.gl_code != 301;
    };
    // 2048 MiB passes and 2047 fails, so the required free space is at least 2048 MiB.
    checks.probes.freeDiskMB = [&](const std::wstring&) { return c.free_mb; };
    checks.probes.processorInfo = [&](unsigned* n, unsigned* t) {
      *n = c.cores;
      *t = 586;
    };
    EXPECT_EQ(checks.RunStartupChecks(), c.result);
    EXPECT_EQ(checks.promptText, c.prompt);
    EXPECT_EQ(checks.exitReason, c.reason);
    EXPECT_EQ(reasons_, c.events);
    EXPECT_EQ(tool_written, c.tool_written);
  }
}

// The startup run's free-space check asks about settings_.packageVolume exactly as given, not
// about its drive root; 5000 MB then passes.
TEST_F(EnvChecksTest, DiskSpaceIsAskedForThePackageFolder) {
  settings_.packageVolume = L"C:\\users\\someone\\AppData\\Local";
  CEnvironmentChecks checks = FakeMachine();
  std::wstring asked;
  checks.probes.freeDiskMB = [&](const std::wstring& path) {
    asked = path;
    return 5000u;
  };
  EXPECT_TRUE(checks.RunStartupChecks());
  EXPECT_EQ(asked, settings_.packageVolume);
}

// Runs against the real Program Files folder. A folder named Zel_test is made there and removed
// together with its contents; a folder already present, with a file in it, still counts as
// written.
TEST_F(EnvChecksTest, WriteAccessInTheRealProgramFilesFolder) {
  CEnvironmentChecks checks = Real();
  checks.probes.builtinAuthorityText = [] { return std::wstring(L"built-in Authority"); };
  std::wstring probe = checks.probes.programFilesFolder() + L"\\Zel_test";
  ASSERT_FALSE(checks.probes.programFilesFolder().empty());
  CreateDirectoryW(probe.c_str(), nullptr);  // an earlier left-over counts as created
  systest::WriteBytes(probe + L"\\left.txt", "x");
  EXPECT_TRUE(checks.CheckWriteAccess());
  EXPECT_FALSE(systest::Exists(probe)) << "the test folder is removed with its contents";
  EXPECT_TRUE(reasons_.empty());

  // A folder that cannot be made: the built-in text, not the prompt file's.
  checks.probes.programFilesFolder = [this] { return program_files_ / L"no\\such"; };
  EXPECT_FALSE(checks.CheckWriteAccess());
  EXPECT_EQ(checks.promptText, L"built-in Authority");
  EXPECT_EQ(checks.exitReason, "Authority");
  // Only this failure is reported; the earlier successful call added no event.
  EXPECT_EQ(reasons_, std::vector<std::string>{"Authority"});
}

// The compiled-in text speaks the user's language wherever a row of it is
// built in, whatever the prompt file says.
TEST_F(EnvChecksTest, WriteAccessRefusalInTheUsersLanguage) {
  // Language codes 0 to 4 each have a row of their own, and the other codes shown fall back to the
  // English row.
  struct Case {
    int languageCode;
    const wchar_t* expected;
  } cases[] = {
      {1, L"Installation failed. Please run as administrator."},
      {0, L"安装失败，请以管理员身份运行。"},
      {2, L"설치에 실패했습니다. 관리자 권한으로 실행해 주세요."},
      {3, L"インストールに失敗しました。管理者として実行してください。"},
      {4, L"Cài đặt thất bại. Vui lòng chạy với quyền quản trị viên."},
      // No built-in row of their own: English.
      {11, L"Installation failed. Please run as administrator."},
      {13, L"Installation failed. Please run as administrator."},
      {14, L"Installation failed. Please run as administrator."},
  };
  for (const Case& c : cases) {
    settings_.languageCode = c.languageCode;
    // Real keeps the built-in text probe, so the text follows the language set just above.
    CEnvironmentChecks checks = Real();  // the real built-in text
    checks.probes.programFilesFolder = [this] { return program_files_ / L"no\\such"; };
    EXPECT_FALSE(checks.CheckWriteAccess());
    EXPECT_EQ(checks.promptText, c.expected) << "language " << c.languageCode;
  }
}

// Each row runs the child helper as the probe, printing the given output and error text and
// exiting with the given code. A run fails only when it exits with 0 and its answer's first
// character is below 2 or is not a digit. Nonzero exits and the child's own usage error pass.
TEST_F(EnvChecksTest, GraphicsAnswersOfRealChildren) {
  struct Case {
    std::wstring args;
    int timeout_ms;
    bool passes;
  } cases[] = {
      {L"print \"4.5 (Compatibility Profile) Mesa\" \"\" 0", 50000, true},
      {L"print \"2.1\" \"\" 0", 50000, true},
      {L"print \"10.0\" \"\" 0", 50000, false},  // only the first character counts
      {L"print \"1.1.0\" \"\" 0", 50000, false},
      {L"print \"\" \"\" 0", 50000, false},
      {L"print \"OpenGL\" \"\" 0", 50000, false},
      {L"print \"\" \"Error: CreateContext failed\" 1", 50000, true},
      {L"print \"1.1\" \"\" 3", 50000, true},
      {L"", 50000, true},  // the child itself reports a usage error
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(systest::Narrow(c.args));
    reasons_.clear();
    CEnvironmentChecks checks = FakeMachine();
    // The lambda captures the row by reference and is used only within that row's pass.
    checks.probes.runGraphicsTool = [&](DWORD* code, std::string* out) {
      std::string err;
      return RunWithPipe(Quote(systest::ChildToolPath()) + L" " + c.args, c.timeout_ms, code, out, &err);
    };
    EXPECT_EQ(checks.CheckGraphicsVersion(), c.passes);
    if (!c.passes) {
      EXPECT_EQ(checks.promptText, L"text of Graphics");
      EXPECT_EQ(checks.exitReason, "OpenGL Version");
      EXPECT_EQ(reasons_, std::vector<std::string>{"OpenGL Version"});
    } else {
      EXPECT_TRUE(reasons_.empty());
    }
  }
}

// A probe path that does not exist, and a probe left waiting on an event that is not set before
// the 300 ms timeout, both let the check pass.
TEST_F(EnvChecksTest, GraphicsProbeThatDoesNotStartOrHangsPasses) {
  TempFolder dir;
  systest::NamedEvent release;
  std::wstring slow = dir / L"slowprobe.exe";
  ASSERT_TRUE(CopyFileW(systest::ChildToolPath().c_str(), slow.c_str(), FALSE));
  for (std::wstring cmd : {Quote(dir / L"missing.exe"), Quote(slow) + L" wait " + release.name()}) {
    CEnvironmentChecks checks = FakeMachine();
    checks.probes.runGraphicsTool = [&](DWORD* code, std::string* out) {
      std::string err;
      return RunWithPipe(cmd, 300, code, out, &err);
    };
    EXPECT_TRUE(checks.CheckGraphicsVersion()) << systest::Narrow(cmd);
  }
  // After both checks the waiting copies are released. Any copy still running after 30 seconds is
  // ended, since its image lies in the temporary folder.
  release.Set();
  for (DWORD pid : FindProcessesByName(L"slowprobe.exe")) {
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
    if (h && WaitForSingleObject(h, 30000) != WAIT_OBJECT_0) TerminateProcess(h, 1);
    if (h) CloseHandle(h);
  }
}

// Uses the real probes. settings_ names the probe's path in a temporary folder and whether the
// system is 64-bit, so writeGraphicsTool and the graphics check use the probe of that kind.
TEST_F(EnvChecksTest, GraphicsWithTheEmbeddedProbe) {
  TempFolder data;
  settings_.graphicsTool = GraphicsToolPathIn(data.path());
  bool determined = false;
  // is64 is true only when QueryWow64 returns true and also reports that it could decide.
  settings_.is64 = QueryWow64(&determined) && determined;
  CEnvironmentChecks checks = Real();  // writes and runs the probe of this system
  ASSERT_TRUE(checks.probes.writeGraphicsTool());
  EXPECT_TRUE(checks.CheckGraphicsVersion()) << "Wine's drivers give OpenGL 2 or more, or no context";
}

// The free-space check asks about the bare drive with its colon, D:. It builds its refusal from
// FREEDISK1, the letter without the colon, and FREEDISK2, and reports Freedisksize.
TEST_F(EnvChecksTest, InstallDriveSpace) {
  struct Case {
    unsigned free_mb;
    bool result;
  } cases[] = {{2048, true}, {100000, true}, {2047, false}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free_mb);
    reasons_.clear();
    CEnvironmentChecks checks = FakeMachine();
    std::wstring asked;
    checks.probes.freeDiskMB = [&](const std::wstring& root) {
      asked = root;
      return c.free_mb;
    };
    EXPECT_EQ(checks.CheckInstallDriveSpace(L"D:\\Program Files\\Plovex"), c.result);
    EXPECT_EQ(asked, L"D:");
    if (c.result) {
      EXPECT_TRUE(reasons_.empty());
    } else {
      EXPECT_EQ(checks.promptText, L"Low disk space on D drive to perform the installation.");
      EXPECT_EQ(reasons_, std::vector<std::string>{"Freedisksize"});
    }
  }
  // The real probe on the real C: drive.
  CEnvironmentChecks real = Real();
  // On the real machine the result must match the real free space of C: compared with
  // kRequiredFreeDiskMB.
  EXPECT_EQ(real.CheckInstallDriveSpace(L"C:\\Program Files\\Plovex"), GetFreeDiskMB(L"C:") >= kRequiredFreeDiskMB);
}

// IsOnFat32 asks the file system name of the folder's root, with its trailing backslash, and is
// true only for the name FAT32. Plain FAT and a failed query, which gives an empty name, are not
// FAT32.
TEST_F(EnvChecksTest, Fat32IsTold) {
  struct Case {
    const wchar_t* folder;
    const wchar_t* fs;
    const wchar_t* root;
    bool fat32;
  } cases[] = {
      {L"E:\\Games\\Plovex", L"FAT32", L"E:\\", true},
      {L"E:\\Games\\Plovex", L"NTFS", L"E:\\", false},
      {L"F:\\", L"FAT", L"F:\\", false},
      {L"G:\\x", L"", L"G:\\", false},  // the query failed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(systest::Narrow(c.folder));
    CEnvironmentChecks checks = FakeMachine();
    std::wstring asked;
    checks.probes.fileSystemName = [&](const std::wstring& root) {
      asked = root;
      return std::wstring(c.fs);
    };
    EXPECT_EQ(checks.IsOnFat32(c.folder), c.fat32);
    EXPECT_EQ(asked, c.root);
  }
  // The real volume of C: is no FAT32 volume under Wine.
  CEnvironmentChecks real = Real();
  EXPECT_FALSE(real.IsOnFat32(L"C:\\Program Files"));
}

// A drive that stores no access lists (FAT, exFAT) refuses the folder; one
// that stores them, or one that cannot be asked, does not.
TEST_F(EnvChecksTest, DrivesWithoutAccessListsAreRefused) {
  // FAT-like drives are described by flags without FILE_PERSISTENT_ACLS. A drive is refused when
  // its query is answered and that bit is missing, even when no flag is set at all.
  const DWORD ntfs = FILE_PERSISTENT_ACLS | FILE_UNICODE_ON_DISK | FILE_CASE_PRESERVED_NAMES;
  const DWORD fat = FILE_UNICODE_ON_DISK | FILE_CASE_PRESERVED_NAMES;
  struct Case {
    const wchar_t* folder;
    bool answered;
    DWORD flags;
    const wchar_t* root;
    bool refused;
  } cases[] = {
      {L"E:\\Games\\Plovex", true, fat, L"E:\\", true},
      {L"e:\\x", true, 0, L"e:\\", true},
      {L"E:\\Games\\Plovex", true, ntfs, L"E:\\", false},
      {L"G:\\x", false, 0, L"G:\\", false},  // the query failed: the folder's own checks decide
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(systest::Narrow(c.folder));
    CEnvironmentChecks checks = FakeMachine();
    std::wstring asked;
    checks.probes.fileSystemFlags = [&](const std::wstring& root, DWORD* flags) {
      asked = root;
      *flags = c.flags;
      return c.answered;
    };
    EXPECT_EQ(checks.StoresNoAccessLists(c.folder), c.refused);
    // The asked root keeps the case of the folder's drive letter, as in e:\.
    EXPECT_EQ(asked, c.root);
  }
  // The real C: stores access lists under Wine too.
  CEnvironmentChecks real = Real();
  EXPECT_FALSE(real.StoresNoAccessLists(L"C:\\Program Files"));
}

// A folder that holds the subfolder named below is refused, while a sibling without that subfolder
// is usable. A path containing a percent sign and an empty path are both refused.
TEST_F(EnvChecksTest, UsableInstallLocation) {
  TempFolder base;
  std::wstring with_safe = base / L"360\\Plovex", without_safe = base / L"360x\\Plovex";
  CreateDirectoryW((base / L"360").c_str(), nullptr);
  CreateDirectoryW(with_safe.c_str(), nullptr);
  CreateDirectoryW((with_safe + L"\\360Safe").c_str(), nullptr);
  CreateDirectoryW((base / L"360x").c_str(), nullptr);
  CreateDirectoryW(without_safe.c_str(), nullptr);
  CEnvironmentChecks real = Real();
  EXPECT_FALSE(real.IsUsableInstallPath(with_safe));
  EXPECT_TRUE(real.IsUsableInstallPath(without_safe)) << "a fixed drive without 360Safe";
  EXPECT_FALSE(real.IsUsableInstallPath(base / L"100%\\Plovex"));
  EXPECT_TRUE(real.IsUsableInstallPath(L"C:\\Program Files\\Plovex"));
  EXPECT_FALSE(real.IsUsableInstallPath(L""));

  struct Case {
    UINT type;
    bool usable;
  } cases[] = {{DRIVE_FIXED, true},    {DRIVE_REMOVABLE, false}, {DRIVE_REMOTE, false},
               {DRIVE_CDROM, false},   {DRIVE_RAMDISK, false},   {DRIVE_NO_ROOT_DIR, false}};
  for (const Case& c : cases) {
    CEnvironmentChecks checks = FakeMachine();
    std::wstring asked;
    checks.probes.driveType = [&](const std::wstring& root) {
      asked = root;
      return c.type;
    };
    EXPECT_EQ(checks.IsUsableInstallPath(L"N:\\Plovex"), c.usable) << c.type;
    EXPECT_EQ(asked, L"N:\\");
  }
}

// The folder name holds two characters outside code page 1252, given as escapes. A refusal needs
// the domestic edition, an ANSI code page other than 936, and a folder that does not fit that code
// page.
TEST_F(EnvChecksTest, CodePageRefusal) {
  const std::wstring chinese = L"C:\\\x6E38\x620F\\Plovex";
  struct Case {
    UINT acp;
    bool international;
    std::wstring folder;
    bool refused;
  } cases[] = {
      {1252, true, chinese, false},           // the international edition never refuses
      {936, false, chinese, false},
      {1252, false, L"C:\\Games\\Plovex", false},
      {1252, false, chinese, true},
  };
  for (const Case& c : cases) {
    settings_.international = c.international;
    CEnvironmentChecks checks = FakeMachine();
    checks.probes.ansiCodePage = [&] { return c.acp; };
    // The probe's code page picks the case, but the conversion follows the system's own code page.
    // On a 936 system the refusing row therefore cannot refuse, and it is skipped.
    if (c.refused && GetACP() == 936) continue;  // the conversion itself follows the system
    EXPECT_EQ(checks.IsOutsideCodePage(c.folder), c.refused) << c.acp << " " << c.international;
  }
}

// The always-written lines reach the program's log with their exact texts
// (the full-width signs in the GBK code page of the log).
TEST_F(EnvChecksTest, LogLines) {
  // A UI loop is registered for this thread before logging starts, because the log lines pass
  // through the UI thread on their way to the log thread.
  base::MessageLoop* loop = new base::MessageLoop(base::MessageLoop::TYPE_UI);
  base::RegisterThreadLoop(base::THREAD_UI, loop);
  TempFolder log_dir;
  std::string dir = systest::Narrow(log_dir.path());
  simlog::GetLog().SetFilePrefix("SystemChecksLog");
  // Logging starts at level 3 and writes files named from the prefix into the temporary folder;
  // the file read below is the one ending in 0.
  simlog::GetLog().Start(3, dir);

  CEnvironmentChecks checks = FakeMachine();
  EXPECT_TRUE(checks.RunStartupChecks());
  checks.CheckInstallDriveSpace(L"D:\\Program Files\\Plovex");
  TempFolder base;
  std::wstring folder = base / L"360";
  CreateDirectoryW(folder.c_str(), nullptr);
  CreateDirectoryW((folder + L"\\360Safe").c_str(), nullptr);
  EXPECT_FALSE(checks.IsUsableInstallPath(folder));

  // Let the UI hop and the log thread write everything.
  loop->PostQuit();
  loop->Run();
  base::Thread* t = base::LogThread();
  // A task that sets an event is posted to the log thread after the lines, and the test waits up
  // to 10 seconds for it before reading the file.
  if (t->IsRunning()) {
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    t->GetLoop()->PostTask(base::MakeLambdaClosure([done] { SetEvent(done); }));
    WaitForSingleObject(done, 10000);
    CloseHandle(done);
  }
  // The loop is unregistered before it is deleted, so no pointer to the freed loop stays
  // registered.
  base::RegisterThreadLoop(base::THREAD_UI, nullptr);
  delete loop;

  std::string text = systest::ReadBytes(log_dir / L"SystemChecksLog0.log");
  // GBK full-width comma "，" and colon "：" in the memory and 360 lines.
  for (std::string line : {std::string("Check Authority!\r\n"), std::string("OpenGL Version:4.5 Mesa\r\n"),
                           std::string("memsize:8000\xA3\xAC" "cpu_type:586,freedisksize:100000,cpu_core_num:4\r\n"),
                           std::string("installpath:D: free disk size:100000\r\n"),
                           "360 install path\xA3\xBA" + systest::Narrow(folder) + "\r\n"}) {
    // Each text must follow a space, so it matches a whole message after the log's line prefix
    // rather than the tail of a longer message.
    EXPECT_NE(text.find(" " + line), std::string::npos) << line << "\n---\n" << text;
  }
}

}  // namespace
