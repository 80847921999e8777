// Where the program's DLLs come from. The program runs elevated from wherever
// the user saved it (Downloads, say), a folder any program of the user can
// write: a DLL planted there under a system DLL's name must never load.
// The program imports at load time only DLLs that Windows loads from its
// known-DLL list; every other system DLL is delay-loaded and comes from the
// system folder by full path (the hook in dll_search.cpp). Later loads by
// name search the system folder only.
#pragma once
#include <stddef.h>

// Limits the DLL search of the process to the system folder and takes the
// current folder out of it. The program's first statement. Works with what
// the system offers: without SetDefaultDllDirectories (Windows 7 without
// KB2533623, XP) only the current folder is taken out.
void HardenDllSearch();

// Writes into `path` (room for `capacity` characters) the full path in the
// system folder of a DLL named `dll_name` (a bare file name); false for a
// name with a path part, a drive or nothing at all, or too little room.
// Without the C++ library: the graphics probes carry this file too.
bool SystemDllPath(const wchar_t* dll_name, wchar_t* path, size_t capacity);
