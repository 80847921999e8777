/*
 * Turns the text of skin XML attributes into numbers, colours, edge sets and alignment flags. Each
 * reader accepts a null element or a missing attribute and returns 0, an empty string or a default
 * value instead.
 */
#include "ui/layout_values.h"
#include <tinyxml.h>
#include <cstdint>
#include <vector>

namespace layout {

namespace {

template <class Ch>
int ParseIntChars(const Ch* p, const Ch* end) {
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f')) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  uint32_t value = 0;  // wraps: the low 32 bits survive
  for (; p < end && *p >= '0' && *p <= '9'; ++p) value = value * 10u + uint32_t(*p - '0');
  // Negation is done on the unsigned value, so "-12" becomes 12, then 0 - 12, which converts back
  // to -12. Parsing stops at the first non-digit, so " +7x" gives 7 and text without digits gives
  // 0.
  if (negative) value = 0u - value;
  return int32_t(value);
}

std::vector<std::wstring> SplitCommas(const std::wstring& text) {
  std::vector<std::wstring> pieces;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(L',', start);
    if (comma == std::wstring::npos) {
      // Every comma ends a piece, so empty pieces are kept: "1,,2" gives three pieces, and an
      // empty text gives one empty piece.
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

}  // namespace

int ParseInt(const std::string& text) { return ParseIntChars(text.data(), text.data() + text.size()); }
int ParseInt(const std::wstring& text) { return ParseIntChars(text.data(), text.data() + text.size()); }

COLORREF ParseColor(const std::wstring& text) {
  std::vector<std::wstring> parts = SplitCommas(text);
  // Any text that does not split into exactly three pieces, including a missing attribute, yields
  // 0. Each piece is cut to its low byte, so 300 becomes 44.
  if (parts.size() != 3) return 0;
  return RGB(BYTE(ParseInt(parts[0])), BYTE(ParseInt(parts[1])), BYTE(ParseInt(parts[2])));
}

Edges ParseEdges(const std::wstring& text) {
  Edges e;
  std::vector<std::wstring> parts = SplitCommas(text);
  // With anything other than four pieces, the Edges comes back as default-constructed.
  if (parts.size() != 4) return e;
  e.left = ParseInt(parts[0]);
  e.top = ParseInt(parts[1]);
  e.right = ParseInt(parts[2]);
  e.bottom = ParseInt(parts[3]);
  return e;
}

int ParseAlignmentWord(const std::wstring& word, int fallback) {
  if (word == L"left") return kAlignLeft;
  if (word == L"top") return kAlignTop;
  if (word == L"right") return kAlignRight;
  if (word == L"bottom") return kAlignBottom;
  if (word == L"center") return kAlignCenter;
  return fallback;
}

int ParseStretchWord(const std::wstring& word) {
  if (word == L"scale") return kStretchScale;
  if (word == L"fill") return kStretchFill;
  // Any other word, including an empty one, gives kStretchNone.
  return kStretchNone;
}

UINT ParseTextAlignment(const std::wstring& word) {
  if (word == L"LeftTop") return DT_LEFT | DT_TOP;
  if (word == L"Left") return DT_LEFT | DT_VCENTER;
  if (word == L"LeftBottom") return DT_LEFT | DT_BOTTOM;
  if (word == L"Center") return DT_CENTER | DT_TOP;
  if (word == L"RightTop") return DT_RIGHT | DT_TOP;
  if (word == L"Right") return DT_RIGHT | DT_VCENTER;
  if (word == L"RightBottom") return DT_RIGHT | DT_BOTTOM;
  // Unknown words get the same flags as "Left"; "Center" centres only horizontally and keeps the
  // text at the top.
  return DT_LEFT | DT_VCENTER;
}

bool HasAttribute(const TiXmlElement* element, const char* name) {
  return element && element->Attribute(name) != nullptr;
}

std::wstring ReadString(const TiXmlElement* element, const char* name) {
  if (!element) return std::wstring();
  const char* value = element->Attribute(name);
  return value ? Utf8ToWide(value) : std::wstring();
}

int ReadInt(const TiXmlElement* element, const char* name) {
  if (!element) return 0;
  const char* value = element->Attribute(name);
  return value ? ParseInt(std::string(value)) : 0;
}

COLORREF ReadColor(const TiXmlElement* element, const char* name) { return ParseColor(ReadString(element, name)); }

Edges ReadEdges(const TiXmlElement* element, const char* name) { return ParseEdges(ReadString(element, name)); }

std::string TagName(const TiXmlElement* element) { return element ? std::string(element->Value()) : std::string(); }

}  // namespace layout
