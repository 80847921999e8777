/*
 * Checks PathExists, IsFolder and IsFile against a small fixture tree in the temporary folder,
 * made fresh for each test in SetUp and removed in TearDown. The tree holds a folder, a plain file
 * and a read-only file.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "base/file_kind.h"
#include "tests/support/test_files.h"

namespace {

class FileKindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    root_ = std::wstring(temp) + L"plovex_file_kind_test";
    // The root has a fixed name, so leftovers from an earlier run are removed first; otherwise
    // CreateDirectoryW would fail on the existing folder.
    test_support::RemoveTree(root_);
    ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((root_ + L"\\folder").c_str(), nullptr));
    HANDLE h = CreateFileW((root_ + L"\\file.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    // A read-only file must still count as a file and as existing.
    h = CreateFileW((root_ + L"\\read-only").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_READONLY,
                    nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
  }
  void TearDown() override { test_support::RemoveTree(root_); }

  std::wstring root_;
};

TEST_F(FileKindTest, TellsNothingFilesAndFoldersApart) {
  struct Case {
    std::wstring path;
    bool exists, folder, file;
  } cases[] = {
      {root_ + L"\\folder", true, true, false},
      {root_ + L"\\folder\\", true, true, false},
      {root_ + L"/folder", true, true, false},
      {root_ + L"\\file.txt", true, false, true},
      {root_ + L"\\read-only", true, false, true},
      {root_ + L"\\missing", false, false, false},
      {root_ + L"\\missing\\file.txt", false, false, false},
      {L"", false, false, false},
  };
  // Missing paths, a path under a missing folder, and the empty string must all be false for all
  // three checks; a trailing separator or a forward slash must not change the answer for the
  // folder.
  for (const Case& c : cases) {
    // Each wide character is narrowed to a char, only to label failure messages.
    std::string name(c.path.begin(), c.path.end());
    EXPECT_EQ(PathExists(c.path), c.exists) << name;
    EXPECT_EQ(IsFolder(c.path), c.folder) << name;
    EXPECT_EQ(IsFile(c.path), c.file) << name;
  }
}

}  // namespace
