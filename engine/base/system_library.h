// Libraries and programs of the system folder, named by their full path so that a
// file planted beside the setup program or in the current folder is never used.
// The engine often runs elevated from a Downloads folder: anything found through
// the ordinary search order (the program's own folder first, the current folder
// later) could be a stranger's file run with administrator rights.
#pragma once

#include <windows.h>

// From here on, libraries that anything in the process loads by name come from the
// system folder only (SetDefaultDllDirectories, looked up at run time). False on
// systems that lack it; they rely on the full paths below alone.
bool RestrictLibrarySearch();

// Loads, by full path from the system folder, the libraries that the system's own
// libraries used by the engine load later by plain name (uxtheme's drawing library,
// for one). A library already in the process is found by its name and not looked
// for again, which covers the loaders that search the program's folder first for
// such later loads: systems without SetDefaultDllDirectories, and Wine, whose
// delay-loaded imports ignore it. They stay loaded for the rest of the process.
void PreloadSystemLibraries();

// True when the loader knows the LOAD_LIBRARY_SEARCH_ flags (the systems that have
// SetDefaultDllDirectories); older loaders reject or misread them.
bool LoaderKnowsSearchFlags();

// out (MAX_PATH + 32 bytes) receives the system folder, a backslash and name.
bool SystemFilePath(const char* name, char* out);

// The full path of a program of the system (out, MAX_PATH + 32 bytes): from the
// system folder, else from the Windows folder; false when it is in neither.
bool SystemProgramPath(const char* name, char* out);

// Loads name from the system folder only; its own imports come from the system
// folder too (or from the library's folder first on older systems). Null when it
// cannot be loaded.
HMODULE LoadSystemLibrary(const char* name);

// The common controls library in the version the engine's manifest asks for: by
// name, so that the activation context can send it to the side-by-side store
// (version 6), but never through the search order's own folders: where the loader
// cannot be told "system folder only" and the activation context does not redirect
// the name, the system folder's copy is loaded by full path. The library stays
// loaded for the rest of the process (its window classes are used until the end).
HMODULE LoadCommonControls();

// True for "X:\..." and "\\server\..." paths: the only kind of path the engine
// starts or opens, as a bare or relative name would be looked up in the folders
// that the search order tries first.
bool IsFullPath(const char* path);
