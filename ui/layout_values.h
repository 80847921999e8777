// Value syntaxes of layout documents: integers, colours, rectangles and the
// alignment words. Malformed input never fails; it reads as the documented
// default.
#pragma once
#include <windows.h>
#include <string>
#include "base/text_conversion.h"

class TiXmlElement;

namespace layout {

// Alignment codes.
enum { kAlignLeft = 1, kAlignTop = 2, kAlignRight = 3, kAlignBottom = 4, kAlignCenter = 5 };
// Stretch codes.
enum { kStretchNone = 0, kStretchScale = 1, kStretchFill = 2 };

struct Edges {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Edges& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};

// The shared conversions, by the names layout code has used.
using ::Utf8ToWide;
using ::WideToUtf8;

// Decimal with optional sign as "%d" reads it; values beyond 32 bits keep
// their low 32 bits ("2248146944" is 0x86000000). Not a number: 0.
int ParseInt(const std::string& text);
int ParseInt(const std::wstring& text);

// "r,g,b" -> r + 256 g + 65536 b, each component modulo 256; anything that
// does not split into exactly three comma pieces is black.
COLORREF ParseColor(const std::wstring& text);

// "l,t,r,b"; anything that does not split into exactly four pieces is all 0.
Edges ParseEdges(const std::wstring& text);

// "left" 1, "top" 2, "right" 3, "bottom" 4, "center" 5; else `fallback`.
int ParseAlignmentWord(const std::wstring& word, int fallback);
// "none" 0, "scale" 1, "fill" 2; else 0.
int ParseStretchWord(const std::wstring& word);
// Text alignment words to DrawText flags; unknown words read as "Left" (4).
UINT ParseTextAlignment(const std::wstring& word);

// Attribute reads of one element (UTF-8 in the document, UTF-16 out).
bool HasAttribute(const TiXmlElement* element, const char* name);
std::wstring ReadString(const TiXmlElement* element, const char* name);
int ReadInt(const TiXmlElement* element, const char* name);
COLORREF ReadColor(const TiXmlElement* element, const char* name);
Edges ReadEdges(const TiXmlElement* element, const char* name);

// Tag name of an element, as written.
std::string TagName(const TiXmlElement* element);

}  // namespace layout
