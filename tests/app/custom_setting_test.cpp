// The product configuration resource and the XML reader under it.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "app/custom_setting.h"
#include "app/global.h"
#include "test_util.h"
#include "ui/xml_helper.h"

namespace {

// Reads the configuration resource linked into the test executable itself, since
// GetModuleHandleW(nullptr) gives the module of the running program, and checks the fields it
// fills.
TEST(CustomSetting, ShippedResourceFillsTheRecord) {
  CGlobal g;
  ASSERT_TRUE(ReadCustomSetting(GetModuleHandleW(nullptr), g));
  EXPECT_EQ(g.playerVersion, "1.0.0.2200");
  EXPECT_EQ(g.romVersion, "7");
  EXPECT_FALSE(g.rotational);
  EXPECT_EQ(g.token, "");
  EXPECT_EQ(g.playerExe, L"Plovex.exe");
  EXPECT_EQ(g.productFolder, L"Plovex");
  EXPECT_EQ(g.uninstallerExe, L"Plovex_unload.exe");
  EXPECT_EQ(g.windowClassName, L"PlovexDownloaderWindow");
  // A fresh CGlobal holds two locked files (see NoDocumentLeavesTheRecordAlone); after the
  // resource is read the list holds these four.
  EXPECT_EQ(g.lockedFiles,
            (std::vector<std::string>{"PlovexCommon.dll", "plovex.rcc", "Plovex.exe", "Plovex_unload.exe"}));
  EXPECT_EQ(g.languageOverride, "");
  EXPECT_EQ(g.mainTitle, L"");
  // The endpoints are the ones this build was configured with.
  EXPECT_EQ(g.infoEndpoint, PLOVEX_TEST_INFO_ENDPOINT);
  EXPECT_EQ(g.analyticsEndpoint, PLOVEX_TEST_ANALYTICS_ENDPOINT);
}

TEST(CustomSetting, EveryKeyAndItsConversion) {
  // Besides each key, the document carries things the reader must pass over: a comment, stray
  // text, the unknown has_multiplayer, and ZEL in capitals, which must not replace productFolder
  // because element names compare with case.
  const char* doc =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<settings>\n"
      "  <!-- a comment between keys -->\n"
      "  <zel value=\"Plovex Beta\"/>\n"
      "  <zel_exe value=\"PlovexBeta.exe\"/>\n"
      "  <zel_uninstall value=\"uninst.exe\"/>\n"
      "  <zel_installer_win value=\"BetaWindow\"/>\n"
      "  <zel_shortcut_name value=\"Beta\"/>\n"
      "  <uninstall_shortcut_name value=\"Remove Beta\"/>\n"
      "  <shortcut_name_path value=\"\\Beta\"/>\n"
      "  <language value=\"lan_jp\"/>\n"
      "  <main_title value=\"\xE7\x92\x9E\xE7\x8F\x9E Beta\"/>\n"
      "  <player_version value=\"2.1.0.5\"/>\n"
      "  <rom_version value=\"9\"/>\n"
      "  <token value=\"abc\"/>\n"
      "  <info_endpoint value=\"http://127.0.0.1:1\"/>\n"
      "  <analytics_endpoint value=\"http://127.0.0.1:2\"/>\n"
      "  <ZEL value=\"case matters\"/>\n"
      "  <has_multiplayer value=\"true\"/>\n"
      "  some stray text\n"
      "  <Rotational/>\n"
      "</settings>\n";
  CXmlHelper xml;
  ASSERT_TRUE(xml.LoadFromText(doc));
  CGlobal g;
  ASSERT_TRUE(ApplyCustomSetting(xml, g));
  EXPECT_EQ(g.productFolder, L"Plovex Beta");
  EXPECT_EQ(g.playerExe, L"PlovexBeta.exe");
  EXPECT_EQ(g.uninstallerExe, L"uninst.exe");
  EXPECT_EQ(g.windowClassName, L"BetaWindow");
  EXPECT_EQ(g.shortcutName, L"Beta");
  EXPECT_EQ(g.uninstallShortcutName, L"Remove Beta");
  EXPECT_EQ(g.shortcutFolder, L"\\Beta");
  EXPECT_EQ(g.languageOverride, "lan_jp");
  // main_title arrives as UTF-8 bytes in the attribute and is stored converted to UTF-16.
  EXPECT_EQ(g.mainTitle, L"璞珞 Beta");
  EXPECT_EQ(g.playerVersion, "2.1.0.5");
  EXPECT_EQ(g.romVersion, "9");
  EXPECT_EQ(g.token, "abc");
  EXPECT_EQ(g.infoEndpoint, "http://127.0.0.1:1");
  EXPECT_EQ(g.analyticsEndpoint, "http://127.0.0.1:2");
  EXPECT_TRUE(g.rotational) << "a Rotational without value reads true";
  // No key here names locked files, yet the count goes from a fresh record's two to four once the
  // document applies.
  EXPECT_EQ(g.lockedFiles.size(), 4u);
}

// Only false, no and 0 read false; any other word reads true, and when Rotational repeats, the
// last occurrence decides.
TEST(CustomSetting, RotationalWordsAndRepeats) {
  struct {
    const char* body;
    bool expected;
  } cases[] = {
      {"<Rotational value=\"false\"/>", false},
      {"<Rotational value=\"true\"/>", true},
      {"<Rotational value=\"yes\"/>", true},
      {"<Rotational value=\"no\"/>", false},
      {"<Rotational value=\"0\"/>", false},
      {"<Rotational value=\"anything\"/>", true},
      {"<Rotational value=\"true\"/><Rotational value=\"false\"/>", false},  // each occurrence is read
      {"<Rotational value=\"false\"/><Rotational value=\"1\"/>", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.body);
    CXmlHelper xml;
    ASSERT_TRUE(xml.LoadFromText(std::string("<s>") + c.body + "</s>"));
    CGlobal g;
    // The return value is ignored; only the rotational field is checked.
    ApplyCustomSetting(xml, g);
    EXPECT_EQ(g.rotational, c.expected);
  }
}

TEST(CustomSetting, NoDocumentLeavesTheRecordAlone) {
  // Three texts that yield no root element: empty, not XML, and a declaration with no element
  // after it.
  for (const char* text : {"", "not xml at all", "<?xml version=\"1.0\"?>"}) {
    SCOPED_TRACE(text);
    CXmlHelper xml;
    xml.LoadFromText(text);
    CGlobal g;
    EXPECT_FALSE(ApplyCustomSetting(xml, g));
    EXPECT_EQ(g.productFolder, L"");
    // Two is what a fresh CGlobal holds, so this shows lockedFiles was not touched.
    EXPECT_EQ(g.lockedFiles.size(), 2u);
  }
  // A module without the resource.
  CGlobal g;
  // kernel32.dll is loaded in the test process but lacks the resource, so reading fails and
  // windowClassName keeps its empty start.
  EXPECT_FALSE(ReadCustomSetting(GetModuleHandleW(L"kernel32.dll"), g));
  EXPECT_EQ(g.windowClassName, L"");
}

TEST(XmlHelper, IntegerAndBooleanValueRules) {
  CXmlHelper xml;
  // Integer reading takes leading blanks and an optional sign, stops at the first non-digit, and
  // gives 0 when there are no digits or no attribute.
  ASSERT_TRUE(xml.LoadFromText(
      "<w style=\"2248146944\" neg=\"-5\" plus=\"+7\" lead=\" 12abc\" word=\"abc\" big=\"4294967297\""
      " t=\"true\" y=\"yes\" one=\"1\" f=\"false\" n=\"no\" z=\"0\" caps=\"FALSE\" empty=\"\"/>"));
  TiXmlElement* w = xml.GetRootElement();
  ASSERT_TRUE(w);
  // 2248146944 is 0x86000000, beyond the int range; it comes back as its low 32 bits rather than
  // clamped.
  EXPECT_EQ(unsigned(xml.GetIntAttribute(w, "style")), 0x86000000u) << "low 32 bits kept";
  EXPECT_EQ(xml.GetIntAttribute(w, "neg"), -5);
  EXPECT_EQ(xml.GetIntAttribute(w, "plus"), 7);
  EXPECT_EQ(xml.GetIntAttribute(w, "lead"), 12);
  EXPECT_EQ(xml.GetIntAttribute(w, "word"), 0);
  // 4294967297 is 2^32 + 1, so its low 32 bits are 1.
  EXPECT_EQ(xml.GetIntAttribute(w, "big"), 1);
  EXPECT_EQ(xml.GetIntAttribute(w, "absent"), 0);
  // Only the exact lowercase false, no and 0 read false: FALSE in capitals, an empty value and a
  // missing attribute all read true.
  for (const char* name : {"t", "y", "one", "caps", "empty", "absent"}) EXPECT_TRUE(xml.GetBoolAttribute(w, name)) << name;
  for (const char* name : {"f", "n", "z"}) EXPECT_FALSE(xml.GetBoolAttribute(w, name)) << name;
  EXPECT_EQ(xml.GetStringAttribute(w, "absent"), L"");
  // A null element reads 0 instead of failing.
  EXPECT_EQ(xml.GetIntAttribute(nullptr, "style"), 0);
}

TEST(XmlHelper, ElementsInOrderAndAnUnclosedContainerKeepsItsChildren) {
  // The last panel is never closed; the elements before the fault are kept.
  CXmlHelper xml;
  // The text opens with a UTF-8 byte order mark; the text, the comment and the stray '/>' after
  // link are not elements, so window keeps three element children, while the load still returns
  // false.
  EXPECT_FALSE(xml.LoadFromText(
      "\xEF\xBB\xBF<window title=\"\xE5\xAE\x89\xE8\xA3\x85\"><button id=\"a\"/>text<!-- c --><link id=\"b\"/>/>"
      "<panel id=\"p\"><button id=\"c\"/></window>"));
  TiXmlElement* root = xml.GetRootElement();
  ASSERT_TRUE(root);
  EXPECT_EQ(xml.GetElementName(root), L"window");
  EXPECT_EQ(xml.GetStringAttribute(root, "title"), L"安装");
  std::vector<TiXmlElement*> kids = xml.GetChildElements(root);
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(xml.GetStringAttribute(kids[0], "id"), L"a");
  EXPECT_EQ(xml.GetElementName(kids[1]), L"link");
  EXPECT_EQ(xml.GetElementName(kids[2]), L"panel");
  std::vector<TiXmlElement*> inner = xml.GetChildElements(kids[2]);
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(xml.GetStringAttribute(inner[0], "id"), L"c");
  EXPECT_TRUE(xml.GetChildElements(nullptr).empty());
}

TEST(XmlHelper, LoadsFilesAndResources) {
  testutil::TempFolder tmp(L"xml");
  std::wstring path = tmp / L"布局.xml";
  // The content uses CRLF line ends and a UTF-8 attribute value.
  ASSERT_TRUE(testutil::WriteBytes(path, "<window>\r\n  <static title=\"\xC3\xA9t\xC3\xA9\"/>\r\n</window>\r\n"));
  CXmlHelper xml;
  ASSERT_TRUE(xml.LoadFile(path)) << "a path outside the ANSI code page";
  auto kids = xml.GetChildElements(xml.GetRootElement());
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(xml.GetStringAttribute(kids[0], "title"), L"été");
  // A failed load also drops the document loaded before, leaving no root.
  EXPECT_FALSE(xml.LoadFile(tmp / L"missing.xml"));
  EXPECT_EQ(xml.GetRootElement(), nullptr);

  EXPECT_TRUE(xml.LoadFromResource(GetModuleHandleW(nullptr), L"custom_setting", L"XML"))
      << "names and types match without regard to case";
  EXPECT_NE(xml.GetRootElement(), nullptr);
  // Failing to find a resource clears the previous root the same way.
  EXPECT_FALSE(xml.LoadFromResource(GetModuleHandleW(nullptr), L"NO_SUCH_LAYOUT", L"xml"));
  EXPECT_EQ(xml.GetRootElement(), nullptr);

  // Parsing from memory leaves no temporary file behind.
  wchar_t tmpDir[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, tmpDir);
  // GH_* files in the temporary folder are counted before and after five loads; any left behind by
  // a resource load would raise the count.
  int before = testutil::CountFiles(tmpDir, L"GH_*");
  for (int i = 0; i < 5; ++i) xml.LoadFromResource(GetModuleHandleW(nullptr), L"CUSTOM_SETTING", L"xml");
  EXPECT_EQ(testutil::CountFiles(tmpDir, L"GH_*"), before);
}

}  // namespace
