#include "installer/query/info_url.h"

#include "app/global.h"
#include "base/text_conversion.h"

std::string BuildInfoUrl() {
  const CGlobal& g = Global();
  return g.infoEndpoint + "/downloder/2.0/infoV2?channel=" + g.channel + "&clientVersion=" + g.playerVersion +
         "&lan=" + WideToAnsi(g.languageTag);
}
