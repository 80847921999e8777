// Adjustable values of the transfer layer. They are read when a transfer
// starts; change them before starting transfers (start-up or tests).
#pragma once
#include <windows.h>
#include <string>

namespace net {

struct NetSettings {
  // Credentials handed to the POST request's connection; the server asks for
  // them only when it wants them.
  std::wstring post_user;
  std::wstring post_password = L"guestpass";
  // The whole-file transfer gives up on a server that takes longer than this
  // to accept the connection, or that sends less than low_speed_limit bytes
  // per second for low_speed_time_s seconds.
  long curl_connect_timeout_s = 30;
  long curl_low_speed_limit = 1;
  long curl_low_speed_time_s = 60;
};

// The process-wide settings.
NetSettings& Settings();

}  // namespace net
