// One parsed XML document (layouts, product configuration) with element and
// attribute reads. Attribute texts are UTF-8 in the document and UTF-16 here.
#pragma once
#include <windows.h>
#include <string>
#include <vector>
#include "tinyxml.h"

class CXmlHelper {
 public:
  CXmlHelper();
  ~CXmlHelper();

  // Loads the document from a resource of the module. The resource is parsed
  // from memory, so no temporary file is ever made or left behind. A parse
  // error returns false but keeps the elements read before the error.
  bool LoadFromResource(HMODULE module, const wchar_t* name, const wchar_t* type);
  bool LoadFile(const std::wstring& path);
  // Parses UTF-8 text (a leading byte-order mark is allowed).
  bool LoadFromText(const std::string& utf8);

  TiXmlElement* GetRootElement() const;
  std::vector<TiXmlElement*> GetChildElements(TiXmlElement* element) const;
  std::wstring GetElementName(TiXmlElement* element) const;
  // "" when absent.
  std::wstring GetStringAttribute(TiXmlElement* element, const char* name) const;
  // Decimal with optional sign; 0 when absent or not a number. Values beyond
  // 32 bits keep their low 32 bits ("2248146944" gives 0x86000000).
  int GetIntAttribute(TiXmlElement* element, const char* name) const;
  // "false", "no", "0" are false; anything else, absence included, is true.
  bool GetBoolAttribute(TiXmlElement* element, const char* name) const;

  // The process-wide instance for one-off integer reads.
  static CXmlHelper& Instance();

 private:
  TiXmlDocument* doc_;
  CXmlHelper(const CXmlHelper&) = delete;
  CXmlHelper& operator=(const CXmlHelper&) = delete;
};

// Value texts as layouts and configuration write them.
namespace xml_value {
// "%d"-style integer with 32-bit wrap-around; 0 for text without leading digits.
int ParseInt(const char* text);
bool ParseBool(const char* text);  // null (absent) gives true
}  // namespace xml_value
