/*
 * Joins the endpoint, the fixed path and the channel, clientVersion and lan parameters, with the
 * wide language tag converted by WideToAnsi.
 */
#include "installer/query/info_url.h"

#include "base/text_conversion.h"

std::string BuildInfoUrl(const std::string& endpoint, const std::string& channel, const std::string& client_version,
                         const std::wstring& language_tag) {
  return endpoint + "/downloder/2.0/infoV2?channel=" + channel + "&clientVersion=" + client_version +
         "&lan=" + WideToAnsi(language_tag);
}
