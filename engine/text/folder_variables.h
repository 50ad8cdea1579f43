// Folder variables: #Name# tokens in paths and texts that stand for a folder of the
// target machine, the install folder, the user's details or the date.
//
// The token scanner and the rules that pick a value (with their fallbacks for older
// systems) are portable; the system queries they rest on come from a FolderSource,
// which the Windows build fills with Win32 calls and tests fill with fixed answers.
#pragma once

#include <cstddef>

// Size of the work buffer of one expansion; also the capacity callers pass when they
// only measure a text (destination null).
constexpr size_t kExpandWorkSize = 65500;

// Shell folder ids used by the variables and the destination kinds.
enum ShellFolderId : int {
  kShellPersonal = 5,
  kShellDesktopDirectory = 16,
  kShellFonts = 20,
  kShellCommonDesktop = 25,
  kShellAppData = 26,
  kShellLocalAppData = 28,
  kShellCommonAppData = 35,
  kShellProfile = 40,
  kShellCommonDocuments = 46,
};

// The system queries behind the variables. Every out buffer has room for 260 bytes
// and is left terminated.
struct FolderSource {
  bool (*windowsFolder)(char* out);
  bool (*systemFolder)(char* out);
  bool (*tempFolder)(char* out);
  bool (*shellFolder)(int id, char* out);  // false when the folder is unknown
  // Reads a value of HKLM\Software\Microsoft\Windows\CurrentVersion, through the
  // 64-bit registry view when view64 is set: 1 read, 0 the value is missing,
  // -1 the key cannot be opened.
  int (*currentVersionValue)(const char* name, bool view64, char* out);
  void (*localDate)(int* year, int* month, int* day);
};

// The running system's answers (Win32 in the Windows build; a stand-in on the host).
const FolderSource& SystemFolderSource();

// buffer holds one token "#Name#" on entry and its value on return; it must have room
// for 260 bytes. Names are compared without regard to case; an unknown name gives
// the empty text. The value has at most 259 characters and no trailing backslash
// unless it is a drive root.
void ResolveVariable(char* buffer);
void ResolveVariableFrom(const FolderSource& source, char* buffer);

// Replaces every #Name# token of source and returns the length of the whole result
// (without terminator). With destination null only the length is computed. Otherwise
// destination receives at most capacity - 1 characters and is always terminated when
// capacity is not 0. destination may be source itself. A result longer than the work
// buffer is cut at kExpandWorkSize - 1 characters, and that is the length returned.
size_t ExpandVariables(char* destination, const char* source, size_t capacity);
size_t ExpandVariablesFrom(const FolderSource& source, char* destination, const char* text, size_t capacity);

// Measures the expansion of source, allocates a block of exactly that length plus
// one and fills it. Returns 1 with *out owning the block, 0 when memory is short.
int ExpandIntoNewBlock(const char* source, char** out);
