// The download-information request URL: a small unit that only builds it from
// the configured endpoint and the run's channel, version and language.
#pragma once
#include <string>

// endpoint + "/downloder/2.0/infoV2?channel=…&clientVersion=…&lan=…"
std::string BuildInfoUrl(const std::string& endpoint, const std::string& channel, const std::string& client_version,
                         const std::wstring& language_tag);
