// Reader of the product configuration resource CUSTOM_SETTING (type "xml").
#pragma once
#include <windows.h>
#include "app/global.h"

class CXmlHelper;

// Reads the resource of `module` into g. With no resource or no document
// root it logs "get custom setting failed!" and leaves g unchanged.
bool ReadCustomSetting(HMODULE module, CGlobal& g);
// Takes the keys of a loaded document into g; false when it has no root.
bool ApplyCustomSetting(CXmlHelper& xml, CGlobal& g);
