/*
 * Defines the record's single instance, built on first call, and the start-up globals.
 */
#include "app/global.h"

CGlobal& Global() {
  static CGlobal global;
  return global;
}

std::string channelId;
std::string channelToken;
std::string macAddress;
int languageIndex = 0;
HINSTANCE appInstance = nullptr;
UINT taskbarButtonCreatedMessage = 0;
