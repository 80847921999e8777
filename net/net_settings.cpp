/*
 * Holds the one process-wide NetSettings, built on first use.
 */
#include "net/net_settings.h"

namespace net {

NetSettings& Settings() {
  static NetSettings settings;
  return settings;
}

}  // namespace net
