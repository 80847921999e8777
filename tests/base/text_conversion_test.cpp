#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "base/text_conversion.h"

namespace {

std::string Hex(const std::wstring& text) {
  std::string out;
  char buf[8];
  for (wchar_t c : text) {
    snprintf(buf, sizeof buf, "%04X ", unsigned(c));
    out += buf;
  }
  return out;
}

TEST(TextConversionTest, Utf8ToWideDropsOnlyALeadingByteOrderMark) {
  struct Case {
    const char* what;
    std::string utf8;
    std::wstring wide;
  } cases[] = {
      {"empty", "", L""},
      {"the mark alone", "\xEF\xBB\xBF", L""},
      {"mark then text", "\xEF\xBB\xBF" "abc", L"abc"},
      {"plain text", "abc", L"abc"},
      {"a mark later on is kept", "a\xEF\xBB\xBF", L"a\xFEFF"},
      {"only the first of two marks goes", "\xEF\xBB\xBF\xEF\xBB\xBF" "x", L"\xFEFF" L"x"},
      {"Chinese", "\xE4\xB8\xAD\xE6\x96\x87", L"\x4E2D\x6587"},
      {"outside the basic plane", "\xF0\x9F\x98\x80", L"\xD83D\xDE00"},
      {"zeros inside are text", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(Utf8ToWide(c.utf8)), Hex(c.wide)) << c.what;
  // Two bytes of a mark are no mark: they are converted (replaced), not dropped.
  std::wstring cut = Utf8ToWide("\xEF\xBB" "a");
  EXPECT_GT(cut.size(), 1u) << Hex(cut);
  EXPECT_EQ(cut.back(), L'a');
}

TEST(TextConversionTest, WideToUtf8IsTheInverseAndAddsNoMark) {
  const std::wstring texts[] = {L"", L"abc", L"\x4E2D\x6587", L"\xD83D\xDE00", L"x\xFEFF",
                                std::wstring(L"a\0b", 3)};
  for (const std::wstring& text : texts) {
    std::string utf8 = WideToUtf8(text);
    EXPECT_NE(utf8.compare(0, 3, "\xEF\xBB\xBF"), 0) << Hex(text);
    EXPECT_EQ(Hex(Utf8ToWide(utf8)), Hex(text));
  }
  EXPECT_EQ(WideToUtf8(L"\x4E2D\xD83D\xDE00"), "\xE4\xB8\xAD\xF0\x9F\x98\x80");
  // The one text that does not come back: a leading U+FEFF reads as the mark.
  EXPECT_EQ(WideToUtf8(L"\xFEFF" L"x"), "\xEF\xBB\xBF" "x");
  EXPECT_EQ(Utf8ToWide(WideToUtf8(L"\xFEFF" L"x")), L"x");
}

// Whole strings keep their zeros; C strings end at the first one, as the
// log's narrow calls and the extraction's error record always read them.
TEST(TextConversionTest, CStringsEndAtTheFirstZeroAndStringsDoNot) {
  const std::wstring wide(L"ab\0cd", 5);
  const std::string narrow("ab\0cd", 5);
  EXPECT_EQ(WideToAnsi(wide), narrow);
  EXPECT_EQ(WideToAnsi(wide.c_str()), "ab");
  EXPECT_EQ(AnsiToWide(narrow), wide);
  EXPECT_EQ(AnsiToWide(narrow.c_str()), L"ab");
  EXPECT_EQ(WideToAnsi(static_cast<const wchar_t*>(nullptr)), "");
  EXPECT_EQ(AnsiToWide(static_cast<const char*>(nullptr)), L"");
  EXPECT_EQ(WideToAnsi(L""), "");
  EXPECT_EQ(AnsiToWide(""), L"");
  EXPECT_EQ(WideToAnsi(L"path\\to\\file.txt"), "path\\to\\file.txt");
  EXPECT_EQ(AnsiToWide(std::string("path\\to\\file.txt")), L"path\\to\\file.txt");
}

// Runic letters are in no ANSI code page: they come out as the default
// character and do not come back.
TEST(TextConversionTest, AnsiLosesWhatTheCodePageCannotSpell) {
  const std::wstring runes = L"a\x16A0\x16A1z";
  std::string narrow = WideToAnsi(runes);
  EXPECT_EQ(narrow, "a??z") << "code page " << GetACP();
  EXPECT_EQ(AnsiToWide(narrow), L"a??z");
  EXPECT_NE(AnsiToWide(narrow), runes);
}

}  // namespace
