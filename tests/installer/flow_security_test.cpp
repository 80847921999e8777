// Roads through the real program as an unprivileged user would try them: a
// package URL of someone else's on the command line, an install folder of the
// user's with a planted process-stop tool, and an earlier installation that
// anyone may write, with a replaced tool, a planted library and a planted
// staging folder, upgraded with "-auto" while the product runs. None may lead
// to anything run, loaded or downloaded with the program's rights.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "flow_support.h"
#include "standin_process.h"
#include "system/admin_folder.h"

using namespace flow_test;
using standin_test::StandIn;

namespace {

const wchar_t kInstallRoot[] = L"C:\\PlovexSecurityTest";
const wchar_t kInstallPath[] = L"C:\\PlovexSecurityTest\\Plovex";
const int kStepTimeout = 120;

class FlowSecurityTest : public testing::Test {
 protected:
  void SetUp() override { ResetMachine(kInstallRoot); }
  void TearDown() override {
    if (program_) program_->Kill();
    for (HANDLE p : started_) {
      TerminateProcess(p, 0);
      WaitForSingleObject(p, 10000);
      CloseHandle(p);
    }
    ResetMachine(kInstallRoot);
  }

  void StartProgram(const StandIn& vendor, std::vector<std::wstring> args) {
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(vendor.port());
    args.push_back(L"-debug");
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    program_.reset(new FlowProgram(std::string(info->test_suite_name()) + "." + info->name()));
    ASSERT_TRUE(program_->Start(args, {{"PLOVEX_FLOW_INFO_ENDPOINT", endpoint},
                                       {"PLOVEX_FLOW_ANALYTICS_ENDPOINT", endpoint},
                                       {"PLOVEX_FLOW_ANSWERS", "1"}}));
  }

  HANDLE Launch(const std::wstring& exe) {
    std::wstring line = L"\"" + exe + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return nullptr;
    CloseHandle(pi.hThread);
    started_.push_back(pi.hProcess);
    return pi.hProcess;
  }

  std::unique_ptr<FlowProgram> program_;
  std::vector<HANDLE> started_;
};

// "-url:" naming a host outside the vendor's list, with an MD5 its giver
// made: nothing is asked of that host; the vendor's query runs and its
// package is installed.
TEST_F(FlowSecurityTest, ForeignPackageUrlIsNeverFetched) {
  StandIn vendor, foreign;
  ASSERT_TRUE(vendor.Start()) << vendor.error();
  ASSERT_TRUE(foreign.Start()) << foreign.error();
  Json::Value state = foreign.State();
  // The same kind of server under another name: "localhost" is not the
  // vendor's host, whatever address it leads to.
  std::string url = state["package_url"].asString();
  url.replace(url.find("127.0.0.1"), 9, "localhost");
  ASSERT_NO_FATAL_FAILURE(StartProgram(vendor, {L"-auto", L"-installpath:" + std::wstring(kInstallPath),
                                                L"-url:" + Wide(url), L"-size:" + std::to_wstring(state["size"].asInt()),
                                                L"-md5:" + Wide(state["md5"].asString())}));
  ASSERT_TRUE(program_->WaitFor("complete", nullptr, kStepTimeout)) << LogText();
  EXPECT_EQ(foreign.Records()["package"].size(), 0u) << "the foreign host was asked for the package";
  Json::Value records = vendor.Records();
  EXPECT_GE(records["info"].size(), 1u) << "the vendor's query ran as without the URL";
  EXPECT_GE(records["package"].size(), 1u);
  EXPECT_NE(LogText().find("-url: ignored (not a host of the vendor): " + url), std::string::npos) << LogText();
  ASSERT_TRUE(program_->Click("id_close"));
  ASSERT_TRUE(program_->WaitForExit(kStepTimeout));
}

// A user makes the install folder (a path any user may create), plants the
// product's process-stop tool in it and runs a program of theirs under a
// product name there: the program refuses the folder before anything is
// downloaded, and the planted tool never runs.
TEST_F(FlowSecurityTest, PlantedToolInAUsersInstallFolderIsNotRun) {
  CreateDirectoryW(kInstallRoot, nullptr);
  if (!OwnersTellWhoMade(kInstallRoot))
    GTEST_SKIP() << "owners tell nothing here (Wine keeps none): the refusal of a user's install folder and of the "
                    "tool planted in it shows only on Windows; the decision is tested in system_admin_folder_test";
  // The sample product stands in for what the user planted.
  std::wstring package = Wide(standin_test::WindowsPathOf(standin_test::SamplePackageLinuxPath()));
  ASSERT_TRUE(standin_test::ExtractArchive(package, kInstallPath));
  // Owned by Users, as a folder an unelevated user made.
  BYTE users[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(users);
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &size));
  ASSERT_EQ(SetNamedSecurityInfoW(const_cast<LPWSTR>(kInstallPath), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, users,
                                  nullptr, nullptr, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  const std::wstring bin = std::wstring(kInstallPath) + L"\\bin\\";
  ASSERT_TRUE(CopyFileW((bin + L"Plovex.exe").c_str(), (bin + L"adb.exe").c_str(), FALSE));
  HANDLE adb = Launch(bin + L"adb.exe");
  ASSERT_NE(adb, nullptr);

  StandIn vendor;
  ASSERT_TRUE(vendor.Start()) << vendor.error();
  ASSERT_NO_FATAL_FAILURE(StartProgram(vendor, {L"-auto", L"-installpath:" + std::wstring(kInstallPath)}));
  DWORD code = 0;
  ASSERT_TRUE(program_->WaitForExit(kStepTimeout, &code)) << LogText();
  std::vector<Json::Value> prompts = program_->Prompts();
  ASSERT_FALSE(prompts.empty()) << LogText();
  EXPECT_NE(prompts.back()["text"].asString().find(Utf8(kInstallPath)), std::string::npos)
      << "the prompt names the refused folder";
  EXPECT_NE(LogText().find("install folder refused (owned by another account)"), std::string::npos) << LogText();
  EXPECT_FALSE(FileExists(bin + L"drvctl32.log"));
  EXPECT_FALSE(FileExists(bin + L"drvctl64.log"));
  EXPECT_EQ(WaitForSingleObject(adb, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "nothing was stopped for it";
  EXPECT_EQ(vendor.Records()["package"].size(), 0u) << "nothing is downloaded for a refused folder";
}

// An earlier installation whose folder anyone may write (Everyone: full
// control, as the earlier program left them). The user replaces the
// process-stop tools with a program of theirs (here the sample tools, which
// log every run of theirs), drops a library beside the installers and a
// staging folder with a commit mark; the product runs; the upgrade starts
// with "-auto". The product is stopped without the tools, the library goes
// to the quarantine before any installer runs, the planted staging folder
// is discarded, and the folder is an administrator's again.
TEST_F(FlowSecurityTest, UpgradeOfAnOpenInstallationRunsAndLoadsNothingOfIt) {
  std::wstring package = Wide(standin_test::WindowsPathOf(standin_test::SamplePackageLinuxPath()));
  ASSERT_TRUE(standin_test::ExtractArchive(package, kInstallPath));
  const std::wstring bin = std::wstring(kInstallPath) + L"\\bin\\";
  const std::wstring engine = std::wstring(kInstallPath) + L"\\engine\\";
  ASSERT_TRUE(WriteFileText(engine + L"version.dll", "MZ planted"));
  const std::wstring staging = std::wstring(kInstallPath) + L"\\~staging";
  ASSERT_TRUE(CreateDirectoryW(staging.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((staging + L"\\bin").c_str(), nullptr));
  ASSERT_TRUE(WriteFileText(staging + L"\\bin\\planted.txt", "the user's"));
  ASSERT_TRUE(WriteFileText(std::wstring(kInstallPath) + L"\\~staging.commit",
                            "commit begun\r\nbin\\planted.txt\r\nlisted\r\n"));
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;WD)", SDDL_REVISION_1, &sd,
                                                                   nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL everyone = nullptr;
  GetSecurityDescriptorDacl(sd, &present, &everyone, &defaulted);
  ASSERT_EQ(SetNamedSecurityInfoW(const_cast<LPWSTR>(kInstallPath), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  everyone, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  LocalFree(sd);
  WriteSetupInstallPath(kInstallPath);
  HANDLE player = Launch(bin + L"Plovex.exe");
  ASSERT_NE(player, nullptr);
  ASSERT_TRUE(WaitForChangeUnder(std::wstring(kInstallPath) + L"\\bin", 60000,
                                 [&] { return FileExists(bin + L"Plovex.run"); }));

  StandIn vendor;
  ASSERT_TRUE(vendor.Start()) << vendor.error();
  ASSERT_NO_FATAL_FAILURE(StartProgram(vendor, {L"-auto", L"-installpath:" + std::wstring(kInstallPath)}));
  ASSERT_TRUE(program_->WaitFor("complete", nullptr, kStepTimeout)) << LogText();
  const std::string log = LogText();
  EXPECT_EQ(WaitForSingleObject(player, 30000), WAIT_OBJECT_0) << "the running product was stopped";
  EXPECT_FALSE(FileExists(bin + L"drvctl32.log")) << "the installation's tool never ran";
  EXPECT_FALSE(FileExists(bin + L"drvctl64.log"));
  EXPECT_FALSE(FileExists(engine + L"version.dll")) << "the planted library is not beside the installers";
  EXPECT_NE(log.find("quarantined: " + Utf8(engine) + "version.dll"), std::string::npos) << log;
  EXPECT_NE(log.find("staging folder discarded: the folder was open to others"), std::string::npos) << log;
  EXPECT_FALSE(FileExists(bin + L"planted.txt")) << "the planted staging folder was not rolled forward";
  EXPECT_FALSE(FileExists(std::wstring(kInstallPath) + L"\\~repair.pending"));
  EXPECT_TRUE(FileExists(bin + L"Plovex.exe"));
  EXPECT_TRUE(FileExists(engine + L"engine7.run")) << "the new engine installer ran";
  // Nobody but administrators may write the folder now.
  PACL acl = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(kInstallPath, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                                  nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  BYTE world[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(world);
  ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, world, &size));
  for (DWORD i = 0; acl && i < acl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    ASSERT_TRUE(GetAce(acl, i, reinterpret_cast<void**>(&header)));
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    EXPECT_FALSE(EqualSid(&ace->SidStart, world) && (ace->Mask & FILE_WRITE_DATA)) << "Everyone may still write";
  }
  LocalFree(sd);
  ASSERT_TRUE(program_->Click("id_close"));
  ASSERT_TRUE(program_->WaitForExit(kStepTimeout));
}

}  // namespace
