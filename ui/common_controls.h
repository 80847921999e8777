// The system's common controls (the tooltip class): loaded on first need
// instead of at start, since loading them costs as long as showing a whole
// plain window. UI thread.
#pragma once

// Loads the library by name (so the manifest's version applies; the
// program's DLL search reaches only the system folder) and registers the
// bar classes, once. False when the library is missing.
bool EnsureCommonControls();
