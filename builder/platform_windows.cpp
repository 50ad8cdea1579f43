// The Windows side of builder/platform.h: wide (UTF-16) system calls throughout, with
// UTF-8 strings converted at the edge.
#include "builder/platform.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace ferry::platform {

namespace fs = std::filesystem;

namespace {

std::wstring Wide(std::string_view utf8, unsigned codepage = CP_UTF8, DWORD flags = 0) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(codepage, flags, utf8.data(), int(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(size_t(n), L'\0');
  MultiByteToWideChar(codepage, flags, utf8.data(), int(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The system's text for error code `error`, as UTF-8, without the trailing line break.
std::string SystemMessage(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n && text ? std::wstring(text, n) : L"";
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.' ||
                              message.back() == L' '))
    message.pop_back();
  if (message.empty()) return "system error " + std::to_string(error);
  return Narrow(message);
}

// One argument as the command line of a Windows program must hold it so that the
// program's start-up code (CommandLineToArgvW and the C runtime alike) reads it back
// as the same single argument: quoted when it holds a blank or a quote or is empty,
// with backslashes doubled where they come before a quote.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// The program `name` names: itself when it holds a folder (relative to `folder`, where
// it runs), else the first match in the folders of PATH, with .exe or .com added when
// it has no extension. Never the current folder or ferry's own folder unless PATH names
// them.
fs::path FindProgram(const std::string& name, const fs::path& folder) {
  const fs::path program = PathFromUtf8(name);
  if (program.has_parent_path() || program.has_root_name()) return program.is_absolute() ? program : folder / program;
  const std::optional<std::string> path = Environment("PATH");
  if (!path) return {};
  std::vector<std::wstring> extensions{L""};
  if (!program.has_extension()) extensions = {L".exe", L".com"};
  size_t start = 0;
  while (start <= path->size()) {
    size_t end = path->find(';', start);
    if (end == std::string::npos) end = path->size();
    std::string dir = path->substr(start, end - start);
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
    if (!dir.empty()) {
      for (const std::wstring& extension : extensions) {
        fs::path candidate = PathFromUtf8(dir) / program;
        candidate += extension;
        const DWORD attributes = GetFileAttributesW(candidate.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
      }
    }
    start = end + 1;
  }
  return {};
}

UINT consoleCodePage = 0;

void RestoreConsole() { SetConsoleOutputCP(consoleCodePage); }

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(Narrow(wide[i]));
  LocalFree(wide);
  return out;
}

void PrepareConsole() {
  // Only a console's own code page needs setting, and it is set back at the end,
  // since it outlives ferry.
  const UINT current = GetConsoleOutputCP();
  if (current != 0 && current != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    consoleCodePage = current;
    std::atexit(RestoreConsole);
  }
}

fs::path PathFromUtf8(std::string_view utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string Utf8Of(const fs::path& path) { return Narrow(path.native()); }

fs::path OwnExecutable() {
  std::wstring buffer(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
  if (length == 0 || length >= buffer.size()) return {};
  buffer.resize(length);
  return fs::path(buffer);
}

std::optional<std::string> Environment(const std::string& name) {
  const std::wstring wideName = Wide(name);
  const DWORD n = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  const DWORD written = GetEnvironmentVariableW(wideName.c_str(), value.data(), n);
  value.resize(written);
  return Narrow(value);
}

bool KnownCodePage(unsigned codepage) { return IsValidCodePage(codepage); }

std::optional<std::string> EncodeCodePage(std::string_view utf8, unsigned codepage) {
  if (!IsValidCodePage(codepage)) return std::nullopt;
  const std::wstring wide = Wide(utf8, CP_UTF8, MB_ERR_INVALID_CHARS);
  if (wide.empty() && !utf8.empty()) return std::nullopt;
  if (codepage == CP_UTF8) return std::string(utf8);
  // Exact characters only: no "best fit" stand-ins (an ä written as a), and no
  // default character for one that is missing.
  BOOL usedDefault = FALSE;
  DWORD flags = WC_NO_BEST_FIT_CHARS;
  int n = WideCharToMultiByte(codepage, flags, wide.data(), int(wide.size()), nullptr, 0, nullptr, &usedDefault);
  if (n <= 0 && GetLastError() == ERROR_INVALID_PARAMETER) {
    flags = 0;  // code pages that take neither flags nor a default character
    n = WideCharToMultiByte(codepage, flags, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  }
  if (n <= 0 || usedDefault) return std::nullopt;
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(codepage, flags, wide.data(), int(wide.size()), out.data(), n, nullptr, flags ? &usedDefault : nullptr);
  if (usedDefault) return std::nullopt;
  // What does not read back as the same text did not fit.
  if (Wide(out, codepage) != wide) return std::nullopt;
  return out;
}

std::optional<std::string> DecodeCodePage(std::string_view text, unsigned codepage, std::string_view replacement) {
  if (!IsValidCodePage(codepage)) return std::nullopt;
  const std::wstring whole = Wide(text, codepage, MB_ERR_INVALID_CHARS);
  if (!whole.empty() || text.empty()) return Narrow(whole);
  // Some byte has no character: one character (a lead byte and its trail) at a time.
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t length = IsDBCSLeadByteEx(codepage, BYTE(text[at])) && at + 1 < text.size() ? 2 : 1;
    std::wstring one = Wide(text.substr(at, length), codepage, MB_ERR_INVALID_CHARS);
    if (one.empty()) {
      out += replacement;
      at += 1;
    } else {
      out += Narrow(one);
      at += length;
    }
  }
  return out;
}

std::string MakeFolder(const fs::path& path) {
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return Utf8Of(path) + ": " + SystemMessage(GetLastError());
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Utf8Of(path) + ": " + SystemMessage(GetLastError());
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return Utf8Of(path) + " is in the way (a file or link, not a folder)";
  return {};
}

std::string WriteNewFile(const fs::path& path, std::span<const uint8_t> bytes, bool /*executable*/) {
  // CREATE_NEW fails on any existing name, a link's included: nothing is written through.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return Utf8Of(path) + " already exists";
    return Utf8Of(path) + ": " + SystemMessage(error);
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = DWORD(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
      const std::string why = Utf8Of(path) + ": " + SystemMessage(GetLastError());
      CloseHandle(file);
      return why;
    }
    done += written;
  }
  if (!CloseHandle(file)) return Utf8Of(path) + ": " + SystemMessage(GetLastError());
  return {};
}

std::string RenameOver(const fs::path& from, const fs::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return SystemMessage(GetLastError());
  return {};
}

int RunProgram(const std::vector<std::string>& words, const fs::path& folder, std::string* error) {
  const fs::path program = FindProgram(words[0], folder);
  if (program.empty()) {
    *error = "it is not found in the folders of PATH";
    return -1;
  }
  std::wstring line;
  AppendQuoted(line, program.native());
  for (size_t i = 1; i < words.size(); ++i) AppendQuoted(line, Wide(words[i]));
  // The program's output goes where ferry's errors go; its handles are inherited.
  HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (errors && errors != INVALID_HANDLE_VALUE && SetHandleInformation(errors, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = errors;
    startup.hStdError = errors;
  }
  PROCESS_INFORMATION process{};
  std::fflush(nullptr);
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, startup.dwFlags != 0, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
    *error = SystemMessage(GetLastError());
    return -1;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  const BOOL known = GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  if (!known) {
    *error = SystemMessage(GetLastError());
    return -1;
  }
  // Exit codes are whole 32-bit values on Windows; one that reads as negative would
  // look like a failure to start, so it is kept positive.
  return int(code & 0x7FFFFFFF);
}

}  // namespace ferry::platform
