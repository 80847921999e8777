/*
 * Chooses the language from a conf.ini tag, the system language id or an override, using two
 * tables. Each row gives a tag, a code, an optional built-in row index and a prompt resource name.
 * LoadPromptTexts then reads that resource and parses its [INFO] section with ReadIniValue into
 * g.prompts; when the resource is missing, it uses the built-in row instead. DecideLanguage must
 * run first, because it sets promptResourceName.
 */
#include "app/language.h"
#include "app/builtin_prompts.h"
#include "base/text_conversion.h"
#include <cstring>
#include <vector>

namespace {

struct TagRow {
  const char* tag;
  int code;
  int index;  // -1: leave languageIndex as it is
  const wchar_t* prompt;
};

const TagRow kByTag[] = {
    {"lan_cn", 0, 1, L"PROMPTINFO"},    {"lan_en", 1, 0, L"ENGPROMPTINFO"},
    {"lan_jp", 3, 3, L"JPPROMPTINFO"},  {"lan_vn", 4, 4, L"VNPROMPTINFO"},
    {"lan_kr", 2, 2, L"KRPROMPTINFO"},  {"lan_id", 13, -1, L"IDPROMPTINFO"},
    {"lan_th", 11, -1, L"THPROMPTINFO"}, {"lan_tw", 14, -1, L"TWPROMPTINFO"},
};

struct SystemRow {
  LANGID id;
  const wchar_t* tag;
  int code;
  int index;
  const wchar_t* prompt;
};

// The rows differ from kByTag in their index: lan_kr (0x0412) and lan_vn (0x042A) carry -1 here,
// so the built-in row index stays as it was, while their tags in kByTag set 2 and 4.
const SystemRow kBySystem[] = {
    {0x0404, L"lan_tw", 14, -1, L"TWPROMPTINFO"}, {0x0411, L"lan_jp", 3, 3, L"JPPROMPTINFO"},
    {0x0412, L"lan_kr", 2, -1, L"KRPROMPTINFO"},  {0x041E, L"lan_th", 11, -1, L"THPROMPTINFO"},
    {0x0421, L"lan_id", 13, -1, L"IDPROMPTINFO"}, {0x042A, L"lan_vn", 4, -1, L"VNPROMPTINFO"},
};

// A null index is allowed; then only g is set.
void Apply(CGlobal& g, int* index, const std::wstring& tag, int code, int idx, const wchar_t* prompt) {
  g.languageTag = tag;
  g.languageCode = code;
  g.promptResourceName = prompt;
  if (idx >= 0 && index) *index = idx;
}


bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only ASCII A-Z is folded; every other byte, including UTF-8, must match exactly.
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string Trim(const std::string& s) {
  // Space, tab and CR are trimmed, so the CR left by CRLF line endings is dropped.
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Length of `s` cut to at most `max` bytes, dropping a UTF-8 sequence that
// the cut would split.
size_t Utf8Cut(const std::string& s, size_t max) {
  if (s.size() <= max) return s.size();
  // The loop looks back at most four bytes. For example, with "aé" (61 C3 A9) and max 2: the byte
  // at 1 is C3, a two-byte lead, and 1+2 > 2, so the result is 1 and the split "é" is dropped.
  for (size_t i = max; i > 0 && max - i < 4;) {
    unsigned char c = static_cast<unsigned char>(s[--i]);
    if ((c & 0xC0) == 0x80) continue;  // inside a sequence: look further back
    size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return i + need > max ? i : max;
  }
  return max;
}

}  // namespace

const wchar_t* const kPromptKeys[] = {
    L"ServiceError", L"Repair",       L"DiskSpace", L"ApkInstalling", L"Memsize",     L"CPUtype",
    L"System",       L"Fat",          L"Filedamage", L"DownloadFail", L"Graphics",    L"Resolution",
    L"pstrDownloaderUp", L"Installed", L"64error",  L"Fileoccupied",  L"Authority",   L"Reboot",
    L"Character",    L"Downloading",  L"BlueScreen", L"FAQUrl",       L"FREEDISK1",   L"FREEDISK2",
    // An install folder refused for its owner or list, its drive, or its place.
    L"FolderOwner",  L"FolderFileSystem", L"InstallPathRefused",
    // A package refused or damaged: the remedy is a new download.
    L"PackageDamaged",
    // What a screen reader calls the progress bar in each stage.
    L"ProgressDownload", L"ProgressInstall",
    // The folder picker of the custom panel.
    L"FolderPickTitle", L"FolderPickNew", L"FolderPickOk", L"FolderPickCancel",
    // What the user starts or opens when the desktop shell cannot do it.
    L"StartFromShortcut", L"OpenPageYourself",
    // Words of the download figures.
    L"DownSpeed",    L"DownLeft",     L"TimeHours", L"TimeMinutes",  L"TimeSeconds",
    // The download waits for the network or the service.
    L"waiting",
};
// The count follows the array, so a key added above is read with no other change.
const int kPromptKeyCount = sizeof(kPromptKeys) / sizeof(kPromptKeys[0]);

LayoutNames LayoutNamesFor(int languageCode) {
  switch (languageCode) {
    case 0: return {L"UIMAINWINDOW", L"UICANNOTDOWN"};
    case 2: return {L"KRUIMainWindow", L"KRUICANNOTDOWN"};
    case 3: return {L"JPUIMainWindow", L"JPUICANNOTDOWN"};
    case 4: return {L"VNUIMainWindow", L"VNUICANNOTDOWN"};
    case 5: return {L"RUUIMainWindow", L"RUUICANNOTDOWN"};
    case 11: return {L"THUIMAINWINDOW", L"THUICANNOTDOWN"};
    case 13: return {L"IDUIMAINWINDOW", L"IDUICANNOTDOWN"};
    case 14: return {L"TWUIMainWindow", L"TWUICANNOTDOWN"};
    // Code 1 (English) and every code without a case of its own use the English layouts.
    default: return {L"ENGUIMAINWINDOW", L"ENGUICANNOTDOWN"};
  }
}

void SelectLanguageByTag(const std::string& tag, CGlobal& g, int* index) {
  for (const TagRow& row : kByTag) {
    if (tag == row.tag) {
      Apply(g, index, AnsiToWide(row.tag), row.code, row.index, row.prompt);
      return;
    }
  }
  Apply(g, index, L"lan_en", 1, 0, L"ENGPROMPTINFO");
}

bool IsLanguageTag(const std::string& tag) {
  for (const TagRow& row : kByTag)
    if (tag == row.tag) return true;
  return false;
}

void SelectLanguageBySystem(LANGID systemLang, CGlobal& g, int* index) {
  g.systemLangId = systemLang;
  for (const SystemRow& row : kBySystem) {
    if (systemLang == row.id) {
      Apply(g, index, row.tag, row.code, row.index, row.prompt);
      return;
    }
  }
  Apply(g, index, L"lan_en", 1, 0, L"ENGPROMPTINFO");
}

void DecideLanguage(const std::string& confValue, LANGID systemLang, CGlobal& g, int* index) {
  // The conf.ini tag counts only when international is set. The override runs last, so for example
  // "-lan:lan_jp" gives code 3 whatever was chosen before. systemLangId is set only when the
  // system path is taken.
  if (!confValue.empty() && g.international)
    SelectLanguageByTag(confValue, g, index);
  else
    SelectLanguageBySystem(systemLang, g, index);
  if (!g.languageOverride.empty()) SelectLanguageByTag(g.languageOverride, g, index);
}

bool ReadPromptTable(HMODULE module, const std::wstring& resource_name, std::string* table) {
  // Read in place: a copy in a folder the user can write could be swapped
  // for the user's own texts before it is read back.
  HRSRC res = FindResourceW(module, resource_name.c_str(), L"XML");
  if (!res) return false;
  HGLOBAL handle = LoadResource(module, res);
  const char* bytes = handle ? static_cast<const char*>(LockResource(handle)) : nullptr;
  if (!bytes) return false;
  // Resource bytes have no terminator, so the length comes from SizeofResource.
  table->assign(bytes, SizeofResource(module, res));
  return true;
}

std::string ReadIniValue(const std::string& text, const std::string& section, const std::string& key,
                         size_t maxBytes) {
  if (maxBytes == 0) return std::string();
  bool inSection = false;
  // A UTF-8 byte order mark at the start is skipped.
  size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      // A header without ']' ends the current section; any text after ']' is ignored.
      inSection = close != std::string::npos && EqualsNoCase(Trim(line.substr(1, close - 1)), section);
      continue;
    }
    if (!inSection) continue;
    size_t eq = line.find('=');
    // The first matching key in the section wins; lines without '=' are skipped.
    if (eq == std::string::npos || !EqualsNoCase(Trim(line.substr(0, eq)), key)) continue;
    std::string value = Trim(line.substr(eq + 1));
    // Quotes are removed only when both ends carry the same quote character, so 'x" keeps both.
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
      value = value.substr(1, value.size() - 2);
    // With maxBytes 400 the value keeps at most 399 bytes, like a 400-character profile buffer.
    value.resize(Utf8Cut(value, maxBytes - 1));
    return value;
  }
  return std::string();
}

void FillPromptTexts(const std::string* table, int index, CGlobal& g) {
  // Cleared first, so texts of an earlier language do not remain.
  g.prompts.byKey.clear();
  if (table) {
    for (int i = 0; i < kPromptKeyCount; ++i)
      g.prompts.byKey[kPromptKeys[i]] = Utf8ToWide(ReadIniValue(*table, "INFO", WideToAnsi(kPromptKeys[i]), 400));
  } else {
    // Only the 16 fallback keys are filled; every other key stays absent and Get returns empty.
    for (int i = 0; i < kFallbackKeyCount; ++i) g.prompts.byKey[kFallbackKeys[i]] = FallbackPromptText(index, kFallbackKeys[i]);
  }
}

void LoadPromptTexts(HMODULE module, CGlobal& g, int index) {
  std::string table;
  bool have = ReadPromptTable(module, g.promptResourceName, &table);
  FillPromptTexts(have ? &table : nullptr, index, g);
}
