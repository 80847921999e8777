// Code in the product's folders that did not come from the checked package:
// what counts as code, what is picked, and the move into the protected work
// area on real files.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "system/code_quarantine.h"
#include "system/work_area.h"
#include "system_test_util.h"

namespace {

using systest::TempFolder;

TEST(CodeQuarantine, CodeByName) {
  for (const wchar_t* name : {L"a.exe", L"B.DLL", L"drv.sys", L"x.ocx", L"s.scr", L"run.bat", L"run.cmd", L"p.ps1",
                              L"v.vbs", L"i.msi", L"app.exe.local", L"app.exe.manifest", L"app.exe.config",
                              L"c.cpl", L"j.js"})
    EXPECT_TRUE(IsCodeFileName(name)) << systest::Narrow(name);
  for (const wchar_t* name : {L"plovex.rcc", L"readme.txt", L"data.json", L"exe", L".dllx", L"settings.ini",
                              L"a.exe.bak", L"dll", L""})
    EXPECT_FALSE(IsCodeFileName(name)) << systest::Narrow(name);
}

std::vector<std::wstring> Relatives(const std::vector<TreeEntry>& entries) {
  std::vector<std::wstring> out;
  for (const TreeEntry& e : entries) out.push_back(e.relative);
  return out;
}

// Links first (whatever they are called), then code the package did not
// bring (also everything in a folder named like code), then such folders,
// deeper first; data and what the package brought stay.
TEST(CodeQuarantine, WhatIsPicked) {
  const std::vector<TreeEntry> listing = {
      {L"Plovex.exe", false, false},
      {L"PlovexCommon.dll", false, false},
      {L"version.dll", false, false},
      {L"plovex.rcc", false, false},
      {L"notes.txt", false, false},
      {L"plugins", true, true},  // a link to elsewhere
      {L"data.lnk", false, true},
      {L"Zazirizuridu", true, false},
      {L"Zazirizuridu\\Zazirizuridu.exe", false, false},
      {L"Zazirizuridu\\extra.dll", false, false},
      {L"Plovex.exe.local", true, false},
      {L"Plovex.exe.local\\comctl32.dll", false, false},
      {L"Plovex.exe.local\\deeper", true, false},
      {L"Plovex.exe.local\\deeper\\anything.bin", false, false},
  };
  const std::vector<std::wstring> brought = {L"plovex.exe", L"PlovexCommon.dll", L"plovex.rcc",
                                             L"Zazirizuridu\\Zazirizuridu.exe"};
  EXPECT_EQ(Relatives(PlanQuarantine(listing, brought)),
            (std::vector<std::wstring>{L"plugins", L"data.lnk", L"version.dll", L"Zazirizuridu\\extra.dll",
                                       L"Plovex.exe.local\\comctl32.dll", L"Plovex.exe.local\\deeper\\anything.bin",
                                       L"Plovex.exe.local"}));
  EXPECT_TRUE(PlanQuarantine({{L"notes.txt", false, false}, {L"sub", true, false}}, {}).empty());
  // Nothing brought: every piece of code goes.
  EXPECT_EQ(PlanQuarantine(listing, {}).size(), 10u);
}

// On real files: the picked code moves into a fresh folder of the work area
// under its relative path, each move logged; the rest stays where it was.
TEST(CodeQuarantine, MovesPickedCodeIntoTheWorkArea) {
  TempFolder tmp(L"quar");
  const std::wstring root = tmp / L"bin";
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((root + L"\\sub").c_str(), nullptr));
  ASSERT_TRUE(systest::WriteBytes(root + L"\\Plovex.exe", "brought"));
  ASSERT_TRUE(systest::WriteBytes(root + L"\\version.dll", "planted"));
  ASSERT_TRUE(systest::WriteBytes(root + L"\\sub\\helper.exe", "planted too"));
  ASSERT_TRUE(systest::WriteBytes(root + L"\\notes.txt", "data"));
  ASSERT_TRUE(SetFileAttributesW((root + L"\\version.dll").c_str(), FILE_ATTRIBUTE_READONLY));

  const std::wstring area = PrepareWorkArea();
  ASSERT_FALSE(area.empty());
  const std::wstring destination = NewQuarantineFolder(area);
  ASSERT_FALSE(destination.empty());
  EXPECT_EQ(destination.compare(0, area.size() + 12, area + L"\\quarantine\\"), 0) << systest::Narrow(destination);
  EXPECT_NE(NewQuarantineFolder(area), destination) << "each run its own";

  int moved = 0;
  EXPECT_TRUE(QuarantineCode(root, {L"Plovex.exe"}, destination, &moved));
  EXPECT_EQ(moved, 2);
  EXPECT_EQ(systest::ReadBytes(root + L"\\Plovex.exe"), "brought");
  EXPECT_EQ(systest::ReadBytes(root + L"\\notes.txt"), "data");
  EXPECT_FALSE(systest::Exists(root + L"\\version.dll"));
  EXPECT_FALSE(systest::Exists(root + L"\\sub\\helper.exe"));
  EXPECT_EQ(systest::ReadBytes(destination + L"\\version.dll"), "planted");
  EXPECT_EQ(systest::ReadBytes(destination + L"\\sub\\helper.exe"), "planted too");

  // Nothing to pick needs no folder; something to pick without one fails.
  EXPECT_TRUE(QuarantineCode(root, {L"Plovex.exe"}, std::wstring(), &moved));
  ASSERT_TRUE(systest::WriteBytes(root + L"\\late.dll", "late"));
  EXPECT_FALSE(QuarantineCode(root, {L"Plovex.exe"}, std::wstring(), &moved));
  EXPECT_TRUE(systest::Exists(root + L"\\late.dll"));
  systest::RemoveTree(destination);
}

// A link in the product's folders is removed as itself, its target kept:
// only Windows makes links.
TEST(CodeQuarantine, WindowsOnlyALinkIsRemovedNotFollowed) {
  if (systest::RunningUnderWine())
    GTEST_SKIP() << "needs Windows: a junction in a product folder is removed by the quarantine, and what it points "
                    "at keeps its files (Wine makes no junctions)";
  TempFolder tmp(L"quarl");
  const std::wstring root = tmp / L"bin";
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((tmp / L"elsewhere").c_str(), nullptr));
  ASSERT_TRUE(systest::WriteBytes(tmp / L"elsewhere\\user.dll", "the user's"));
  ASSERT_TRUE(systest::MakeJunction(root + L"\\plugins", tmp / L"elsewhere"));
  int moved = 0;
  EXPECT_TRUE(QuarantineCode(root, {}, NewQuarantineFolder(PrepareWorkArea()), &moved));
  EXPECT_FALSE(systest::Exists(root + L"\\plugins"));
  EXPECT_EQ(systest::ReadBytes(tmp / L"elsewhere\\user.dll"), "the user's");
}

}  // namespace
