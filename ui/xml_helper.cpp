/*
 * Parses one XML document held in a heap-allocated TiXmlDocument and reads its elements and
 * attributes. Each Load method first swaps in an empty document, so a failed load leaves nothing
 * from the previous one. LoadFromResource copies the resource bytes into a string and hands them
 * to LoadFromText. The attribute getters pass raw text to the xml_value parsers, where a null
 * pointer stands for an absent attribute.
 */
#include "ui/xml_helper.h"
#include <cstdio>
#include <cstring>
#include "base/text_conversion.h"

namespace xml_value {

int ParseInt(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  unsigned value = 0;  // unsigned arithmetic wraps, keeping the low 32 bits
  while (*p >= '0' && *p <= '9') value = value * 10u + unsigned(*p++ - '0');
  // Negating in unsigned arithmetic and then converting gives the signed result: "-12" builds 12,
  // 0u - 12 is 4294967284, and int() yields -12.
  if (negative) value = 0u - value;
  return int(value);
}

bool ParseBool(const char* text) {
  if (!text) return true;
  // The comparisons are exact and case-sensitive, so "False" or " no" count as true.
  return !(strcmp(text, "false") == 0 || strcmp(text, "no") == 0 || strcmp(text, "0") == 0);
}

}  // namespace xml_value

CXmlHelper::CXmlHelper() : doc_(new TiXmlDocument) {}
CXmlHelper::~CXmlHelper() { delete doc_; }

CXmlHelper& CXmlHelper::Instance() {
  static CXmlHelper* instance = new CXmlHelper;  // never destroyed: used until the end
  return *instance;
}

bool CXmlHelper::LoadFromResource(HMODULE module, const wchar_t* name, const wchar_t* type) {
  // Dropping the old document first means a failed lookup leaves GetRootElement returning null
  // rather than stale elements.
  delete doc_;
  doc_ = new TiXmlDocument;
  HRSRC res = FindResourceW(module, name, type);
  if (!res) return false;
  HGLOBAL handle = LoadResource(module, res);
  if (!handle) return false;
  const char* bytes = static_cast<const char*>(LockResource(handle));
  DWORD size = SizeofResource(module, res);
  if (!bytes) return false;
  // Resource data has no terminating zero; the size-bounded copy gets one through c_str.
  return LoadFromText(std::string(bytes, size));
}

bool CXmlHelper::LoadFile(const std::wstring& path) {
  delete doc_;
  doc_ = new TiXmlDocument;
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return false;
  bool ok = doc_->LoadFile(f);
  fclose(f);
  return ok;
}

bool CXmlHelper::LoadFromText(const std::string& utf8) {
  delete doc_;
  doc_ = new TiXmlDocument;
  // The parser reads up to the first zero byte.
  const char* text = utf8.c_str();
  // strncmp stops at the terminator, so text shorter than three bytes simply fails the match.
  if (strncmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3;
  doc_->Parse(text, nullptr, TIXML_ENCODING_UTF8);
  return !doc_->Error();
}

TiXmlElement* CXmlHelper::GetRootElement() const { return doc_->RootElement(); }

std::vector<TiXmlElement*> CXmlHelper::GetChildElements(TiXmlElement* element) const {
  std::vector<TiXmlElement*> children;
  if (!element) return children;
  // Children come back in document order; the pointers belong to doc_ and die with the next Load
  // call.
  for (TiXmlElement* c = element->FirstChildElement(); c; c = c->NextSiblingElement()) children.push_back(c);
  return children;
}

std::wstring CXmlHelper::GetElementName(TiXmlElement* element) const {
  if (!element) return std::wstring();
  return Utf8ToWide(element->ValueStr());
}

std::wstring CXmlHelper::GetStringAttribute(TiXmlElement* element, const char* name) const {
  const char* v = element ? element->Attribute(name) : nullptr;
  return v ? Utf8ToWide(v) : std::wstring();
}

int CXmlHelper::GetIntAttribute(TiXmlElement* element, const char* name) const {
  return xml_value::ParseInt(element ? element->Attribute(name) : nullptr);
}

bool CXmlHelper::GetBoolAttribute(TiXmlElement* element, const char* name) const {
  return xml_value::ParseBool(element ? element->Attribute(name) : nullptr);
}
