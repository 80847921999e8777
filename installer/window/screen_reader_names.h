// What a screen reader hears of the main window beyond what its layout
// says: the progress bar named by the stage it shows, and the download
// figures (size, speed, time left) read as one line by the first of them.
// The window applies these; UI thread.
#pragma once
#include <string>

class CSkinWindowBase;
struct PromptTexts;

// At creation: the speed and the time left are read out with the size, so
// they leave the tree (before a reader asks: child ids stay stable).
void PrepareScreenReaderNames(CSkinWindowBase& window);
// The bar is the download's or the installation's.
void NameProgressBar(CSkinWindowBase& window, const PromptTexts& prompts, bool installing);
// The figures' line, from the texts shown now.
void NameDownloadFigures(CSkinWindowBase& window);
