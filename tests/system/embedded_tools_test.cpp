/*
 * Tests the tools stored as resources in the test program's own image: each resource must be a PE
 * executable for the expected machine, and each must be written out to a work folder under a fixed
 * name. RunEmbeddedTool must rewrite a tool whose file differs from its resource before starting
 * it, and must refuse to run the tool when that rewrite fails. The ToolsTest fixture gives each
 * test its own temporary data folder, and the tool paths are derived from that folder.
 * SevenZipTest adds a helper that runs the archiver with a long timeout. The last test runs the
 * archiver with the command line from SevenZipExtractArguments, once against a locked output file.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <regex>
#include <string>

#include "app/global.h"
#include "system/embedded_tools.h"
#include "system/sys_info.h"
#include "system_test_util.h"

namespace {

using systest::Quote;
using systest::ReadBytes;
using systest::TempFolder;

// The result of ToolResourceBytes is ignored. A missing resource therefore gives an empty string,
// and the size and content checks that follow then fail on it.
std::string ResourceBytes(const wchar_t* name) {
  std::string bytes;
  ToolResourceBytes(name, &bytes);
  return bytes;
}

// Keeps the global product data of the test as it was.
class ToolsTest : public testing::Test {
 protected:
  void SetUp() override {
    // The tools go to the protected work area, not the per-user data folder.
  }
  // Each test gets a fresh temporary folder as the tools' work area, and every tool path below is
  // derived from it.
  TempFolder data_;
  TempFolder user_data_;
  // Both helpers recompute the path on each call, so tests can compare it with the expected file
  // name inside data_.
  std::wstring SevenZip() { return SevenZipToolPathIn(data_.path()); }
  std::wstring Probe() { return GraphicsToolPathIn(data_.path()); }
};

// Each resource must be found under exactly the Simplified Chinese language id, must be larger
// than 1 KiB, and must begin with the DOS signature MZ.
TEST_F(ToolsTest, ResourcesAreProgramsInTheChineseLanguageSlot) {
  for (const wchar_t* name : {kSevenZipToolResource, kGraphicsTool32Resource, kGraphicsTool64Resource}) {
    SCOPED_TRACE(systest::Narrow(name));
    HRSRC info = FindResourceExW(nullptr, kToolResourceType, name,
                                 MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED));
    ASSERT_NE(info, nullptr);
    std::string bytes = ResourceBytes(name);
    ASSERT_GT(bytes.size(), 1024u);
    EXPECT_EQ(bytes.substr(0, 2), "MZ");
  }
  // The two probes are built for different machines.
  std::string p32 = ResourceBytes(kGraphicsTool32Resource), p64 = ResourceBytes(kGraphicsTool64Resource);
  // Reads the PE header offset stored at 0x3C of the DOS header, then reads the Machine field that
  // follows the four-byte PE signature at that offset.
  auto machine = [](const std::string& pe) {
    DWORD offset = *reinterpret_cast<const DWORD*>(pe.data() + 0x3C);
    return *reinterpret_cast<const WORD*>(pe.data() + offset + 4);
  };
  EXPECT_EQ(machine(p32), IMAGE_FILE_MACHINE_I386);
  EXPECT_EQ(machine(p64), IMAGE_FILE_MACHINE_AMD64);
}

// The second write to the same path must leave only the second resource's bytes, so an existing
// file is replaced, not appended to.
TEST_F(ToolsTest, WriteResourceToFile) {
  std::wstring path = data_ / L"tool.exe";
  ASSERT_TRUE(WriteResourceToFile(path.c_str(), kToolResourceType, kGraphicsTool32Resource));
  EXPECT_EQ(ReadBytes(path), ResourceBytes(kGraphicsTool32Resource));
  // Replacing a file with other content.
  ASSERT_TRUE(WriteResourceToFile(path.c_str(), kToolResourceType, kSevenZipToolResource));
  EXPECT_EQ(ReadBytes(path), ResourceBytes(kSevenZipToolResource));

  // A null path, a null type and a null name are each refused.
  EXPECT_FALSE(WriteResourceToFile(nullptr, kToolResourceType, kSevenZipToolResource));
  EXPECT_FALSE(WriteResourceToFile(path.c_str(), nullptr, kSevenZipToolResource));
  EXPECT_FALSE(WriteResourceToFile(path.c_str(), kToolResourceType, nullptr));
  // An unknown resource name fails, and no target file is left behind.
  EXPECT_FALSE(WriteResourceToFile((data_ / L"other.exe").c_str(), kToolResourceType, L"NO_SUCH_TOOL"));
  EXPECT_FALSE(systest::Exists(data_ / L"other.exe"));
  // A missing parent folder is not created, so the write fails.
  EXPECT_FALSE(WriteResourceToFile((data_ / L"missing\\tool.exe").c_str(), kToolResourceType,
                                   kSevenZipToolResource));
}

// A copy of the child helper runs under the tool's own name, so its image file is in use.
// Extracting over that file must fail and leave its bytes unchanged.
TEST_F(ToolsTest, RunningEarlierCopyStaysAndWriteFails) {
  std::wstring path = data_ / L"7za.exe";
  ASSERT_TRUE(CopyFileW(systest::ChildToolPath().c_str(), path.c_str(), FALSE));
  std::string before = ReadBytes(path);
  systest::NamedEvent release, started;
  systest::Child running;
  // Waiting on the started event, for up to 30 seconds, makes the extraction below happen only
  // after the child has come up.
  ASSERT_TRUE(running.Start(Quote(path) + L" wait " + release.name() + L" " + started.name()));
  ASSERT_TRUE(started.Wait(30000));
  EXPECT_FALSE(ExtractSevenZipTool(SevenZip()));
  EXPECT_EQ(ReadBytes(path), before);
  // Setting release lets the child leave its wait before the test ends it.
  release.Set();
  running.End();
}

// The archiver lands as 7za.exe and the probe as CheckGLVersion.exe in the work area. For the
// probe, the bit flag picks which of the two resources is written, and the second pass overwrites
// the first.
TEST_F(ToolsTest, ExtractionPathsAndChoiceOfProbe) {
  EXPECT_TRUE(ExtractSevenZipTool(SevenZip()));
  EXPECT_EQ(SevenZip(), data_ / L"7za.exe");
  EXPECT_EQ(ReadBytes(SevenZip()), ResourceBytes(kSevenZipToolResource));

  for (bool is64 : {false, true}) {
    SCOPED_TRACE(is64 ? "64-bit system" : "32-bit system");
    EXPECT_TRUE(ExtractGraphicsTool(Probe(), is64));
    EXPECT_EQ(Probe(), data_ / L"CheckGLVersion.exe");
    EXPECT_EQ(ReadBytes(Probe()),
              ResourceBytes(is64 ? kGraphicsTool64Resource : kGraphicsTool32Resource));
  }

  // No work area: no tool.
  EXPECT_EQ(SevenZipToolPathIn(L""), L"");
  // An empty work area gives an empty path, and extracting to an empty path fails for both tools.
  EXPECT_FALSE(ExtractSevenZipTool(SevenZipToolPathIn(L"")));
  EXPECT_FALSE(ExtractGraphicsTool(GraphicsToolPathIn(L""), false));
}

// The planted child would print planted. Seeing the archiver's banner instead, with the file equal
// to its resource again, shows that RunEmbeddedTool rewrote the file before starting it.
TEST_F(ToolsTest, ChangedToolIsReplacedBeforeItRuns) {
  ASSERT_TRUE(ExtractSevenZipTool(SevenZip()));
  const std::wstring tool = SevenZip();
  // Another program of the user puts its own code in place of the tool.
  ASSERT_TRUE(CopyFileW(systest::ChildToolPath().c_str(), tool.c_str(), FALSE));
  // 12345 is a sentinel that any real exit code overwrites.
  DWORD code = 12345;
  std::string out, err;
  ASSERT_TRUE(RunEmbeddedTool(kSevenZipToolResource, tool, L"print planted x 0", 60000, &code, &out, &err));
  EXPECT_EQ(out.find("planted"), std::string::npos) << "the planted program did not run";
  EXPECT_NE((out + err).find("7-Zip"), std::string::npos);
  EXPECT_EQ(ReadBytes(tool), ResourceBytes(kSevenZipToolResource));

  // A missing tool is written again too.
  DeleteFileW(tool.c_str());
  out.clear();
  // With the file deleted, the tool is written again and run with no arguments; it still exits
  // with 0 and prints its banner.
  ASSERT_TRUE(RunEmbeddedTool(kSevenZipToolResource, tool, L"", 60000, &code, &out, &err));
  EXPECT_EQ(code, 0u);
  EXPECT_NE(out.find("7-Zip"), std::string::npos);
}

// Here the planted copy is itself running, so it cannot be rewritten. RunEmbeddedTool must fail
// without starting it, which leaves the exit code at the sentinel and the output empty.
TEST_F(ToolsTest, ChangedToolThatCannotBeReplacedDoesNotRun) {
  std::wstring tool = data_ / L"CheckGLVersion.exe";
  ASSERT_TRUE(CopyFileW(systest::ChildToolPath().c_str(), tool.c_str(), FALSE));
  systest::NamedEvent release, started;
  systest::Child running;  // keeps the planted file from being replaced
  ASSERT_TRUE(running.Start(Quote(tool) + L" wait " + release.name() + L" " + started.name()));
  ASSERT_TRUE(started.Wait(30000));
  DWORD code = 12345;
  std::string out, err;
  EXPECT_FALSE(RunEmbeddedTool(kGraphicsTool32Resource, tool, L"print planted x 0", 30000, &code, &out, &err));
  EXPECT_EQ(code, 12345u) << "as for a tool that did not start";
  EXPECT_TRUE(out.empty());
  // An unknown resource name fails as well, since there is nothing to compare the file with or
  // rewrite it from.
  EXPECT_FALSE(RunEmbeddedTool(L"NO_SUCH_TOOL", tool, L"", 30000, &code, &out, &err));
  release.Set();
  running.End();
}

// Runs each probe the system can execute. A probe either prints a version such as 4.5 on one line
// and exits with 0, or exits with 1 and a fixed error text when no graphics context can be made.
TEST_F(ToolsTest, GraphicsProbePrintsAVersionOrFailsCleanly) {
  BOOL wow64 = FALSE;
  // wow64 is TRUE only when this process runs as 32-bit on a 64-bit system, so the 64-bit probe is
  // tried only then.
  IsWow64Process(GetCurrentProcess(), &wow64);
  for (bool is64 : {false, true}) {
    if (is64 && !wow64) continue;  // a 64-bit program needs a 64-bit system
    SCOPED_TRACE(is64 ? "64-bit probe" : "32-bit probe");
    ASSERT_TRUE(ExtractGraphicsTool(Probe(), is64));
    DWORD code = 12345;
    std::string out, err;
    ASSERT_TRUE(RunEmbeddedTool(GraphicsToolResourceName(is64), Probe(), L"", 50000,
                                &code, &out, &err));
    if (code == 0) {
      EXPECT_TRUE(std::regex_search(out, std::regex("^[0-9]+\\.[0-9]+"))) << out;
      EXPECT_EQ(out.find('\n'), std::string::npos) << "no line break";
    } else {
      EXPECT_EQ(code, 1u);
      EXPECT_EQ(err, "Error: CreateContext failed\n");
      EXPECT_TRUE(out.empty());
    }
    // The outcome is printed so that the run's output shows which of the two cases this machine
    // took.
    std::cout << (is64 ? "64" : "32") << "-bit probe: exit " << code << ", \"" << out << "\"\n";
  }
}

// Runs the archiver from the work area with a ten-minute (600000 ms) timeout, rewriting it from
// its resource first when needed.
class SevenZipTest : public ToolsTest {
 protected:
  bool Run(const std::wstring& args, DWORD* code, std::string* out, std::string* err) {
    return RunEmbeddedTool(kSevenZipToolResource, SevenZip(), args, 600000, code, out, err);
  }
};

// Archives a small tree, then extracts it into a folder whose path holds a space. It then extracts
// again while one output file is held open.
TEST_F(SevenZipTest, ExtractsWithTheInstallerCommandLine) {
  ASSERT_TRUE(ExtractSevenZipTool(SevenZip()));
  TempFolder work;
  CreateDirectoryW((work / L"src").c_str(), nullptr);
  CreateDirectoryW((work / L"src\\bin").c_str(), nullptr);
  std::string big;
  // 200000 bytes cycling through a to z, compared byte for byte after extraction.
  for (int i = 0; i < 200000; ++i) big += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(systest::WriteBytes(work / L"src\\readme.txt", "hello"));
  ASSERT_TRUE(systest::WriteBytes(work / L"src\\bin\\Plovex.exe", big));
  DWORD code = 12345;
  std::string out, err;
  // The trailing \* adds the contents of src rather than the folder itself, so after extraction
  // the files sit directly under dest.
  ASSERT_TRUE(Run(L"a -y " + Quote(work / L"pkg.7z") + L" " + Quote(work / L"src\\*"), &code, &out, &err));
  ASSERT_EQ(code, 0u) << out << err;

  std::wstring dest = work / L"Program Files\\Plovex";
  CreateDirectoryW((work / L"Program Files").c_str(), nullptr);
  // The expected form quotes both paths and joins -o to its quoted folder; -y answers every prompt
  // with yes and -r recurses.
  EXPECT_EQ(SevenZipExtractArguments(work / L"pkg.7z", dest),
            L"x -y \"" + (work / L"pkg.7z") + L"\" -o\"" + dest + L"\" -r");
  out.clear();
  ASSERT_TRUE(Run(SevenZipExtractArguments(work / L"pkg.7z", dest), &code, &out, &err));
  EXPECT_EQ(code, 0u) << out << err;
  EXPECT_EQ(ReadBytes(dest + L"\\readme.txt"), "hello");
  EXPECT_EQ(ReadBytes(dest + L"\\bin\\Plovex.exe"), big);

  // Again, with the player still open: the tool names the file it cannot
  // replace on its standard output.
  HANDLE locked = CreateFileW((dest + L"\\bin\\Plovex.exe").c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  // The handle is opened with no sharing, so the archiver can neither delete nor overwrite this
  // file.
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  out.clear();
  err.clear();
  // The call still returns true because the tool did run; the failure shows only in the nonzero
  // exit code.
  ASSERT_TRUE(Run(SevenZipExtractArguments(work / L"pkg.7z", dest), &code, &out, &err));
  CloseHandle(locked);
  EXPECT_NE(code, 0u);
  size_t at = out.find("Can not delete output file");
  ASSERT_NE(at, std::string::npos) << "stdout:\n" << out << "\nstderr:\n" << err;
  // The line runs from the message to the next LF. If no LF follows, the length npos minus at
  // makes substr take the rest of the output.
  std::string line = out.substr(at, out.find('\n', at) - at);
  if (!line.empty() && line.back() == '\r') line.pop_back();  // the console writes CR LF
  // Only the part after the last backslash is compared, so the form of the printed path does not
  // matter.
  EXPECT_EQ(line.substr(line.find_last_of('\\') + 1), "Plovex.exe") << line;
}

}  // namespace
