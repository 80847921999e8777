// Language decision, layout names, prompt tables and prompt loading.
#include <gtest/gtest.h>
#include <windows.h>
#include <set>
#include <string>
#include "app/global.h"
#include "app/language.h"
#include "test_util.h"

namespace {

using testutil::TempFolder;

// One row of DecisionTable: the first four fields are inputs set on a fresh CGlobal, the rest are
// the expected tag, code, index, prompt resource, stored system language and the two layout names.
struct LanguageCase {
  const char* conf;      // conf.ini "language"
  LANGID system;         // system default language
  const char* override;  // "-lan:" or the configuration key
  bool international;
  const wchar_t* tag;
  int code;
  int index;  // kUnchanged: as it was
  const wchar_t* prompt;
  LANGID storedSystem;  // systemLangId afterwards (0: the system was not asked)
  const wchar_t* mainLayout;
  const wchar_t* dialogLayout;
};

// A sentinel that no row sets, so finding it after DecideLanguage shows the index was not written.
const int kUnchanged = 77;

// Rows follow the order the decision takes: conf.ini when international is set, otherwise the
// system language, then the override on top; an unrecognised value ends as lan_en with code 1 and
// index 0.
TEST(Language, DecisionTable) {
  const LanguageCase cases[] = {
      // Simplified Chinese system without conf.ini: English.
      {"", 0x0804, "", true, L"lan_en", 1, 0, L"ENGPROMPTINFO", 0x0804, L"ENGUIMAINWINDOW", L"ENGUICANNOTDOWN"},
      {"", 0x0409, "", true, L"lan_en", 1, 0, L"ENGPROMPTINFO", 0x0409, L"ENGUIMAINWINDOW", L"ENGUICANNOTDOWN"},
      {"", 0x0411, "", true, L"lan_jp", 3, 3, L"JPPROMPTINFO", 0x0411, L"JPUIMainWindow", L"JPUICANNOTDOWN"},
      // Korean and Vietnamese by system keep the index; the tags set it.
      {"", 0x0412, "", true, L"lan_kr", 2, kUnchanged, L"KRPROMPTINFO", 0x0412, L"KRUIMainWindow",
       L"KRUICANNOTDOWN"},
      {"", 0x042A, "", true, L"lan_vn", 4, kUnchanged, L"VNPROMPTINFO", 0x042A, L"VNUIMainWindow",
       L"VNUICANNOTDOWN"},
      {"", 0x0404, "", true, L"lan_tw", 14, kUnchanged, L"TWPROMPTINFO", 0x0404, L"TWUIMainWindow",
       L"TWUICANNOTDOWN"},
      {"", 0x041E, "", true, L"lan_th", 11, kUnchanged, L"THPROMPTINFO", 0x041E, L"THUIMAINWINDOW",
       L"THUICANNOTDOWN"},
      {"", 0x0421, "", true, L"lan_id", 13, kUnchanged, L"IDPROMPTINFO", 0x0421, L"IDUIMAINWINDOW",
       L"IDUICANNOTDOWN"},
      // conf.ini decides without asking the system.
      {"lan_cn", 0x0409, "", true, L"lan_cn", 0, 1, L"PROMPTINFO", 0, L"UIMAINWINDOW", L"UICANNOTDOWN"},
      {"lan_kr", 0x0409, "", true, L"lan_kr", 2, 2, L"KRPROMPTINFO", 0, L"KRUIMainWindow", L"KRUICANNOTDOWN"},
      {"lan_vn", 0x0409, "", true, L"lan_vn", 4, 4, L"VNPROMPTINFO", 0, L"VNUIMainWindow", L"VNUICANNOTDOWN"},
      {"lan_id", 0x0411, "", true, L"lan_id", 13, kUnchanged, L"IDPROMPTINFO", 0, L"IDUIMAINWINDOW",
       L"IDUICANNOTDOWN"},
      {"lan_en", 0x0411, "", true, L"lan_en", 1, 0, L"ENGPROMPTINFO", 0, L"ENGUIMAINWINDOW", L"ENGUICANNOTDOWN"},
      // Tags compare exactly: anything else is English.
      {"LAN_JP", 0x0411, "", true, L"lan_en", 1, 0, L"ENGPROMPTINFO", 0, L"ENGUIMAINWINDOW", L"ENGUICANNOTDOWN"},
      // Without the international flag conf.ini is not used.
      {"lan_cn", 0x0411, "", false, L"lan_jp", 3, 3, L"JPPROMPTINFO", 0x0411, L"JPUIMainWindow",
       L"JPUICANNOTDOWN"},
      // The override replaces everything before it.
      {"", 0x0411, "lan_tw", true, L"lan_tw", 14, 3, L"TWPROMPTINFO", 0x0411, L"TWUIMainWindow",
       L"TWUICANNOTDOWN"},
      {"lan_jp", 0x0412, "lan_cn", true, L"lan_cn", 0, 1, L"PROMPTINFO", 0, L"UIMAINWINDOW", L"UICANNOTDOWN"},
      {"lan_cn", 0x0409, "lan_xx", true, L"lan_en", 1, 0, L"ENGPROMPTINFO", 0, L"ENGUIMAINWINDOW",
       L"ENGUICANNOTDOWN"},
  };
  for (const LanguageCase& c : cases) {
    SCOPED_TRACE(std::string("conf=") + c.conf + " system=" + std::to_string(c.system) + " lan=" + c.override);
    CGlobal g;
    g.international = c.international;
    g.languageOverride = c.override;
    int index = kUnchanged;
    // Worked row: conf empty, system 0x0411, override lan_tw. The system step gives Japanese,
    // index 3 and stores 0x0411; the override then sets lan_tw and code 14 but leaves index at 3.
    DecideLanguage(c.conf, c.system, g, &index);
    EXPECT_EQ(g.languageTag, c.tag);
    EXPECT_EQ(g.languageCode, c.code);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(g.promptResourceName, c.prompt);
    EXPECT_EQ(g.systemLangId, c.storedSystem);
    // Layout names are chosen from languageCode alone, so they follow the override too.
    LayoutNames names = LayoutNamesFor(g.languageCode);
    EXPECT_EQ(names.mainWindow, c.mainLayout);
    EXPECT_EQ(names.promptDialog, c.dialogLayout);
  }
  // Code 5 has its own layouts though no decision row produces it, and an unknown code such as 42
  // falls back to the English main window.
  EXPECT_EQ(LayoutNamesFor(5).mainWindow, L"RUUIMainWindow");
  EXPECT_EQ(LayoutNamesFor(5).promptDialog, L"RUUICANNOTDOWN");
  EXPECT_EQ(LayoutNamesFor(42).mainWindow, L"ENGUIMAINWINDOW");
}

// MB_ERR_INVALID_CHARS makes the size query return 0 on any invalid sequence; an empty string also
// gives 0, so it is accepted first.
bool IsValidUtf8(const std::string& s) {
  return s.empty() ||
         MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), nullptr, 0) > 0;
}

// Every shipped table, read and loaded as the program does.
TEST(PromptTables, EveryTableIsCompleteUtf8WithCrlf) {
  // hasApkInstalling marks the three tables that carry the ApkInstalling key; for the others it
  // must read empty.
  struct {
    const char* tag;
    bool hasApkInstalling;
  } tables[] = {{"lan_en", true},  {"lan_cn", true},  {"lan_jp", true},  {"lan_kr", false},
                {"lan_vn", false}, {"lan_id", false}, {"lan_th", false}, {"lan_tw", false}};
  std::set<std::wstring> diskSpaceTexts;
  for (auto& t : tables) {
    SCOPED_TRACE(t.tag);
    CGlobal g;
    int index = 0;
    // Resolves promptResourceName and the row index from the tag, as the program does before
    // loading.
    SelectLanguageByTag(t.tag, g, &index);
    std::string bytes;
    ASSERT_TRUE(ReadPromptTable(GetModuleHandleW(nullptr), g.promptResourceName, &bytes));
    EXPECT_EQ(bytes.compare(0, 8, "[INFO]\r\n"), 0);
    EXPECT_TRUE(IsValidUtf8(bytes));
    // Every LF must be preceded by CR; the i > 0 check also rejects an LF as the first byte.
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\n') {
        ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare LF at " << i;
      }
    }
    if (std::string(t.tag) == "lan_en") {
      // Testing bit 0x80 works whether char is signed or not; any set bit marks a non-ASCII byte.
      for (char c : bytes) ASSERT_FALSE(c & 0x80) << "the English table is plain ASCII";
    }

    // Loads the table into g.prompts, with index choosing the built-in row for when the table
    // cannot be read.
    LoadPromptTexts(GetModuleHandleW(nullptr), g, index);
    for (int i = 0; i < kPromptKeyCount; ++i) {
      std::wstring key = kPromptKeys[i];
      std::wstring text = g.prompts.Get(key);
      if (key == L"ApkInstalling" && !t.hasApkInstalling) {
        EXPECT_TRUE(text.empty());
        continue;
      }
      EXPECT_FALSE(text.empty()) << testutil::WideToUtf8(key);
      // No shipped text may come near the 399-byte cut.
      EXPECT_LT(testutil::WideToUtf8(text).size(), 399u) << testutil::WideToUtf8(key);
    }
    // Collecting DiskSpace per table checks that no two languages share the same text, as a copied
    // table would.
    diskSpaceTexts.insert(g.prompts.Get(L"DiskSpace"));
  }
  EXPECT_EQ(diskSpaceTexts.size(), 8u) << "each language has its own texts";
}

TEST(PromptTables, EnglishTextsAsShipped) {
  CGlobal g;
  int index = 0;
  SelectLanguageByTag("lan_en", g, &index);
  LoadPromptTexts(GetModuleHandleW(nullptr), g, index);
  EXPECT_EQ(g.prompts.Get(L"ServiceError"), L"Server error, please try again later!");
  EXPECT_EQ(g.prompts.Get(L"Repair"), L"Overwrite Install");
  EXPECT_EQ(g.prompts.Get(L"64error"), L"Processor error, please restart the installer!");
  EXPECT_EQ(g.prompts.Get(L"FREEDISK1"), L"Low disk space on ");
  EXPECT_EQ(g.prompts.Get(L"FREEDISK2"),
            L" drive to perform the installation. Please free up at least 2GB of disk space.");
  // Only the scheme of FAQUrl is pinned, so the address itself may change.
  EXPECT_EQ(g.prompts.Get(L"FAQUrl").compare(0, 8, L"https://"), 0);
}

TEST(PromptLoading, MissingKeyLongValuesQuotesAndCase) {
  std::string thai300;  // 150 three-byte characters
  for (int i = 0; i < 150; ++i) thai300 += "\xE0\xB8\x81";
  std::string table = std::string("[INFO]\r\n") +
                      "ServiceError=\"" + std::string(500, 'a') + "\"\r\n" +  // 500 bytes
                      "Repair=\"" + thai300 + "\"\r\n" +                       // 450 bytes
                      "freedisk1=\"Low disk space on \"\r\n" +                 // other case, blank kept
                      "  Authority =   plain text  \r\n" +                     // no quotes, blanks trimmed
                      "[OTHER]\r\nDiskSpace=\"wrong section\"\r\n";
  CGlobal g;
  // With a table given, row 0 supplies nothing: Graphics, which row 0 holds, still reads empty
  // below.
  FillPromptTexts(&table, 0, g);
  // 500 bytes of ASCII are cut to the 399-byte limit.
  EXPECT_EQ(g.prompts.Get(L"ServiceError"), std::wstring(399, L'a'));
  // 399 bytes would split the 134th character: 133 whole characters remain.
  EXPECT_EQ(g.prompts.Get(L"Repair"), std::wstring(133, L'\x0E01'));
  // Keys match regardless of case, and the blank inside the quotes survives while the unquoted
  // Authority loses its outer blanks.
  EXPECT_EQ(g.prompts.Get(L"FREEDISK1"), L"Low disk space on ");
  EXPECT_EQ(g.prompts.Get(L"Authority"), L"plain text");
  EXPECT_EQ(g.prompts.Get(L"DiskSpace"), L"") << "a key of another section is not read";
  EXPECT_EQ(g.prompts.Get(L"Graphics"), L"") << "a missing key reads empty";
}

TEST(PromptLoading, MissingTableFallsBackToTheBuiltInRow) {
  std::string table;
  EXPECT_FALSE(ReadPromptTable(GetModuleHandleW(nullptr), L"NOSUCHPROMPTINFO", &table));

  // A Korean system keeps languageIndex 0: the English row is used.
  int index = 0;
  CGlobal korean;
  // Korean by system does not write the index, so it stays at the 0 passed in and picks the
  // English row.
  DecideLanguage("", 0x0412, korean, &index);
  EXPECT_EQ(index, 0);
  korean.promptResourceName = L"NOSUCHPROMPTINFO";
  // The resource name is forced to one that does not exist, so only the built-in row can fill the
  // texts.
  LoadPromptTexts(GetModuleHandleW(nullptr), korean, index);
  EXPECT_EQ(korean.prompts.Get(L"ServiceError"), L"Server error, please try again later!");
  EXPECT_EQ(korean.prompts.Get(L"Authority"), L"Installation failed. Please run as administrator.");
  EXPECT_EQ(korean.prompts.Get(L"Reboot"), L"") << "keys outside the built-in row stay empty";

  // The other rows hold the same messages in their languages.
  CGlobal kr;
  // A null table uses the built-in row alone; row 2 is checked for a word of its own language
  // rather than the English text.
  FillPromptTexts(nullptr, 2, kr);
  EXPECT_NE(kr.prompts.Get(L"ServiceError").find(L"서버"), std::wstring::npos);
}

// The tables are read where they are, in the program: nothing goes through
// the temporary folder, which any program of the user may write. With no
// temporary folder at all the whole table still loads.
TEST(PromptLoading, NothingPassesThroughTheTemporaryFolder) {
  // TMP is pointed at a folder that does not exist for the duration of the load, then restored.
  TempFolder tmp(L"prompttmp");
  wchar_t saved[MAX_PATH + 1] = {};
  DWORD had = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH + 1);
  SetEnvironmentVariableW(L"TMP", (tmp / L"missing").c_str());
  CGlobal g;
  int index = 0;
  SelectLanguageByTag("lan_jp", g, &index);
  LoadPromptTexts(GetModuleHandleW(nullptr), g, index);
  // When TMP was unset before, had is 0 and passing null removes the variable again.
  SetEnvironmentVariableW(L"TMP", had ? saved : nullptr);
  // Keys that only the table has, not the built-in rows.
  EXPECT_FALSE(g.prompts.Get(L"Reboot").empty());
  EXPECT_FALSE(g.prompts.Get(L"FolderOwner").empty());
  // The missing folder was never made, so the TempFolder stays empty.
  EXPECT_EQ(testutil::CountFiles(tmp.path(), L"*"), 0);
}

TEST(PromptLoading, BuiltInRowsAreComplete) {
  const wchar_t* keys[] = {L"ServiceError", L"Repair",   L"DiskSpace",  L"Memsize",   L"CPUtype",
                           L"System",       L"Fat",      L"Filedamage", L"Graphics",  L"Resolution",
                           L"Installed",    L"64error",  L"Fileoccupied", L"Authority"};
  // Rows 0 to 4 each hold all fourteen keys, and rows 1 to 4 must differ from row 0 so no row is a
  // copy of English; FREEDISK1, FREEDISK2 and Reboot have no built-in text in any row.
  for (int row = 0; row < 5; ++row) {
    SCOPED_TRACE(row);
    for (const wchar_t* key : keys) {
      EXPECT_FALSE(FallbackPromptText(row, key).empty()) << testutil::WideToUtf8(key);
      if (row > 0) {
        EXPECT_NE(FallbackPromptText(row, key), FallbackPromptText(0, key)) << testutil::WideToUtf8(key);
      }
    }
    EXPECT_EQ(FallbackPromptText(row, L"FREEDISK1"), L"");
    EXPECT_EQ(FallbackPromptText(row, L"FREEDISK2"), L"");
    EXPECT_EQ(FallbackPromptText(row, L"Reboot"), L"");
  }
  EXPECT_EQ(FallbackPromptText(0, L"DiskSpace"),
            L"There is not enough disk space, please free sufficient space for installation first.");
  EXPECT_EQ(FallbackPromptText(0, L"Resolution"), L"Please set your screen resolution to True Color (32 bit)");
}

TEST(PromptLoading, IniReaderRules) {
  // The text opens with a UTF-8 byte order mark and a lower-case section name, repeats Key in
  // another case, quotes one value in single quotes and leaves one double quote unclosed.
  std::string text = "\xEF\xBB\xBF[info]\r\nKey=\"a\"\r\nkey=\"second\"\r\nq='single'\r\nodd=\"x\r\n";
  EXPECT_EQ(ReadIniValue(text, "INFO", "KEY", 400), "a") << "first occurrence, any case";
  EXPECT_EQ(ReadIniValue(text, "INFO", "q", 400), "single");
  EXPECT_EQ(ReadIniValue(text, "INFO", "odd", 400), "\"x") << "unmatched quote kept";
  EXPECT_EQ(ReadIniValue("[INFO]\nk=v\n", "INFO", "k", 400), "v") << "LF-only lines";
  // A limit of 4 keeps at most 3 bytes, as 400 keeps 399 above; the second two-byte é would be
  // split there, so only the first is returned.
  EXPECT_EQ(ReadIniValue("[INFO]\r\nk=\"\xC3\xA9\xC3\xA9\"\r\n", "INFO", "k", 4), "\xC3\xA9");
}

}  // namespace
