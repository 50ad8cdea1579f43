/*
 * Fetches one external data file, either by copying a local file or through wininet, which is
 * loaded at run time. The bytes go to "<name>.part", which is renamed only when its byte count
 * equals the expected size. The library, its function slots and one session live in
 * gEngine.external and are shared by every fetch of the run. OpenDownloadSession loads them on
 * first use, and CloseDownloadSession releases them. In DownloadFile, OpenSource picks the kind of
 * location and checks the server's answer. ReadBlock then supplies pieces of up to 4096 bytes, and
 * each piece is counted against the expected size, written and shown on the progress bar.
 */
#include "install/download.h"

#include <windows.h>

#include <cstring>

#include "base/engine_state.h"
#include "base/memory.h"
#include "base/run_log.h"
#include "base/system_library.h"
#include "format/message_table.h"
#include "install/data_location.h"
#include "install/file_helpers.h"
#include "install/progress.h"
#include "package/messages.h"
#include "text/path_text.h"

namespace {

// The internet library's functions, in the order they are looked up. The first six
// are needed; setting the time limits is used when present.
typedef void*(WINAPI* OpenSessionFunction)(const char*, DWORD, const char*, const char*, DWORD);
typedef BOOL(WINAPI* CloseHandleFunction)(void*);
typedef void*(WINAPI* OpenLocationFunction)(void*, const char*, const char*, DWORD, DWORD, DWORD_PTR);
typedef BOOL(WINAPI* QueryAvailableFunction)(void*, DWORD*, DWORD, DWORD_PTR);
typedef BOOL(WINAPI* ReadFunction)(void*, void*, DWORD, DWORD*);
typedef BOOL(WINAPI* QueryInfoFunction)(void*, DWORD, void*, DWORD*, DWORD*);
typedef BOOL(WINAPI* SetOptionFunction)(void*, DWORD, void*, DWORD);

enum Function { kOpenSession, kCloseHandle, kOpenLocation, kQueryAvailable, kRead, kQueryInfo, kSetOption, kFunctionCount };
// The only optional function is kSetOption, because it is the last before the count; a new
// required function must come before it.
constexpr int kRequiredFunctions = kSetOption;
const char* const kFunctionNames[kFunctionCount] = {
    "InternetOpenA", "InternetCloseHandle", "InternetOpenUrlA", "InternetQueryDataAvailable",
    "InternetReadFile", "HttpQueryInfoA", "InternetSetOptionA",
};
// One slot per name, in enum order: the lookup loop fills slot i from kFunctionNames[i].
static_assert(sizeof(ExternalDataState::functions) / sizeof(void*) == kFunctionCount, "one slot per function");

template <typename T>
T Fn(Function f) {
  // Casts a stored slot to its signature; a null slot must not be called, which is why the
  // optional one is checked first.
  return reinterpret_cast<T>(gEngine.external.functions[f]);
}

// The request: always from the server (no cache, no cookies, no dialogs), and never
// followed to another place: a redirection is answered as it is (3xx), which is not
// the data.
constexpr DWORD kRequestFlags = 0x80000000 /* INTERNET_FLAG_RELOAD */ | 0x04000000 /* NO_CACHE_WRITE */ |
                                0x00200000 /* NO_AUTO_REDIRECT */ | 0x00080000 /* NO_COOKIES */ |
                                0x00000200 /* NO_UI */ | 0x00000100 /* PRAGMA_NOCACHE */;
constexpr DWORD kQueryStatusCode = 19;      // HTTP_QUERY_STATUS_CODE
constexpr DWORD kQueryContentLength = 5;    // HTTP_QUERY_CONTENT_LENGTH
constexpr DWORD kQueryNumber = 0x20000000;  // HTTP_QUERY_FLAG_NUMBER
constexpr DWORD kOptionConnectTimeout = 2;  // INTERNET_OPTION_CONNECT_TIMEOUT
constexpr DWORD kOptionReceiveTimeout = 6;  // INTERNET_OPTION_RECEIVE_TIMEOUT
constexpr DWORD kTimeLimit = 30000;         // ms a server may stay silent

// Both the read size and the size of DownloadFile's stack buffer.
constexpr uint32_t kBlock = 4096;

// Where the bytes come from: an open local file or an open request.
struct Source {
  HANDLE file = INVALID_HANDLE_VALUE;
  // OpenSource can fail with the request already open; DownloadFile still calls CloseSource, which
  // closes whichever handle is set.
  void* request = nullptr;
};

void LogFailure(const char* location, const char* why) { LogLine("External data %s: not fetched, %s", location, why); }

// Opens the source of location; false (with the reason logged) when it cannot be.
bool OpenSource(const char* location, uint32_t expectedSize, Source* source) {
  if (KindOfDataLocation(location) == kLocationLocalFile) {
    char path[kPathSize];
    if (!LocalPathOfLocation(location, path, sizeof path)) {
      LogFailure(location, "the location names no drive path or network share");
      return false;
    }
    source->file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (source->file == INVALID_HANDLE_VALUE) {
      LogFailure(location, "the file cannot be opened");
      return false;
    }
    return true;
  }
  if (KindOfDataLocation(location) != kLocationWeb) {
    LogFailure(location, "the location is neither a web address nor a local file");
    return false;
  }
  void* session = OpenDownloadSession();
  if (!session) {
    LogFailure(location, "the system's internet library cannot be used");
    return false;
  }
  source->request = Fn<OpenLocationFunction>(kOpenLocation)(session, location, nullptr, 0, kRequestFlags, 0);
  if (!source->request) {
    LogFailure(location, "the server cannot be reached");
    return false;
  }
  // A failed status query leaves status 0, which is what the log line then shows.
  DWORD status = 0, size = sizeof status;
  if (!Fn<QueryInfoFunction>(kQueryInfo)(source->request, kQueryStatusCode | kQueryNumber, &status, &size, nullptr) ||
      status != 200) {
    LogLine("External data %s: not fetched, the server answered with status %lu", location, static_cast<unsigned long>(status));
    return false;
  }
  DWORD length = 0;
  size = sizeof length;
  // The announced length is compared only when the header is present: expecting 5000 with 4096
  // announced fails before any byte is read. Without the header, the length test after the loop
  // decides.
  if (Fn<QueryInfoFunction>(kQueryInfo)(source->request, kQueryContentLength | kQueryNumber, &length, &size, nullptr) &&
      length != expectedSize) {
    LogLine("External data %s: not fetched, the server announces %lu bytes instead of %lu", location,
            static_cast<unsigned long>(length), static_cast<unsigned long>(expectedSize));
    return false;
  }
  return true;
}

void CloseSource(Source* source) {
  if (source->file != INVALID_HANDLE_VALUE) CloseHandle(source->file);
  if (source->request) Fn<CloseHandleFunction>(kCloseHandle)(source->request);
  *source = Source{};
}

// Reads the next block: the bytes read, 0 at the end of the data, -1 on a failure.
long ReadBlock(Source* source, uint8_t* buffer) {
  DWORD got = 0;
  // ReadFile at the end of the file reports 0 bytes, which ends the loop.
  if (source->file != INVALID_HANDLE_VALUE) return ReadFile(source->file, buffer, kBlock, &got, nullptr) ? long(got) : -1;
  DWORD available = 0;
  // A query that fails ends the data as one that reports nothing more: the length
  // test after the loop decides whether the file is whole.
  if (!Fn<QueryAvailableFunction>(kQueryAvailable)(source->request, &available, 0, 0) || available == 0) return 0;
  // Clamped to the buffer: with 10000 available, 4096 are read now and the rest on later calls.
  if (available > kBlock) available = kBlock;
  if (Fn<ReadFunction>(kRead)(source->request, buffer, available, &got) != 1) return -1;
  return long(got);
}

}  // namespace

void* OpenDownloadSession() {
  ExternalDataState& x = gEngine.external;
  if (x.session) return x.session;
  // Once set, the library is not tried again; nothing in this code clears the flag.
  if (x.libraryUnusable) return nullptr;
  if (!x.library) {
    x.library = LoadSystemLibrary("wininet.dll");
    for (int i = 0; x.library && i < kFunctionCount; ++i)
      x.functions[i] = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(x.library), kFunctionNames[i]));
    bool complete = x.library != nullptr;
    for (int i = 0; complete && i < kRequiredFunctions; ++i) complete = x.functions[i] != nullptr;
    // A missing library or required function frees the library and clears every slot before the
    // flag is set.
    if (!complete) {
      CloseDownloadSession();
      x.libraryUnusable = true;
      return nullptr;
    }
  }
  const char* agent = LookupMessage(fmt::messages::kGeneralTable, fmt::messages::kProductTitle);
  // An empty product title falls back to "Setup" as the agent text.
  x.session = Fn<OpenSessionFunction>(kOpenSession)(*agent ? agent : "Setup", 0, nullptr, nullptr, 0);
  // Without the optional function, the session keeps the library's own time limits.
  if (x.session && x.functions[kSetOption]) {
    DWORD limit = kTimeLimit;
    Fn<SetOptionFunction>(kSetOption)(x.session, kOptionConnectTimeout, &limit, sizeof limit);
    Fn<SetOptionFunction>(kSetOption)(x.session, kOptionReceiveTimeout, &limit, sizeof limit);
  }
  return x.session;
}

void CloseDownloadSession() {
  ExternalDataState& x = gEngine.external;
  if (x.session && x.functions[kCloseHandle]) Fn<CloseHandleFunction>(kCloseHandle)(x.session);
  x.session = nullptr;
  if (x.library) FreeLibrary(static_cast<HMODULE>(x.library));
  x.library = nullptr;
  // Cleared slots make the next OpenDownloadSession look the functions up again after loading the
  // library.
  for (void*& f : x.functions) f = nullptr;
}

bool DownloadFile(const char* localPath, const char* location, uint32_t expectedSize, int from, int to) {
  RunState& run = gEngine.run;
  // The bytes go to "<name>.part", made new in the fetch folder (which this run made);
  // only a whole file is renamed to the name the copy phase opens.
  char part[kPathSize];
  CopyText(part, localPath, sizeof part);
  // A name with no room for ".part" fails without a log line.
  if (!AppendText(part, ".part", sizeof part)) return false;
  // A leftover part file is removed first, because CREATE_NEW fails when the name exists.
  DeleteFileA(part);
  HANDLE out = CreateFileA(part, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    LogFailure(location, "the file in the fetch folder cannot be created");
    return false;
  }
  Source source;
  // When the source cannot be opened the loop is skipped, but the cleanup below still runs.
  bool failed = !OpenSource(location, expectedSize, &source);
  uint8_t buffer[kBlock];
  uint64_t received = 0;
  // Starts at -1 so the first computed percentage is always sent.
  int shown = -1;
  // A cancel request (pageResult not 0) is noticed between blocks.
  while (!failed && run.pageResult == 0) {
    const long got = ReadBlock(&source, buffer);
    if (got < 0) {
      LogFailure(location, "reading from it failed");
      failed = true;
      break;
    }
    if (got == 0) break;
    received += uint64_t(got);
    // Checked before the write, so excess bytes never reach the file: expecting 5000, blocks of
    // 4096 and 4096 give 8192 and fail.
    if (received > expectedSize) {
      LogLine("External data %s: not fetched, it holds more than the %lu bytes expected", location,
              static_cast<unsigned long>(expectedSize));
      failed = true;
      break;
    }
    DWORD written = 0;
    if (!WriteFile(out, buffer, DWORD(got), &written, nullptr) || written != DWORD(got)) {
      LogFailure(location, "writing it to the fetch folder failed");
      failed = true;
      break;
    }
    // With equal ends or nothing expected, the bar does not move during the transfer.
    if (to != from && expectedSize > 0) {
      const int p = ProgressBetween(from, to, received, expectedSize);
      if (p != shown) {
        shown = p;
        SetProgress(p);
      }
    }
    // Dispatching window messages here is what lets a cancel set pageResult during the transfer.
    PumpPendingMessages();
  }
  CloseSource(&source);
  CloseHandle(out);
  const bool cancelled = run.pageResult != 0;
  // Catches a transfer that ends early: expecting 5000, a block of 4096 followed by the end fails
  // here.
  if (!failed && !cancelled && received != expectedSize) {
    LogLine("External data %s: not fetched, it ended after %lu of %lu bytes", location,
            static_cast<unsigned long>(received), static_cast<unsigned long>(expectedSize));
    failed = true;
  }
  // MoveFileA does not overwrite, so an existing localPath also leads to deleting the part file
  // and returning false.
  if (failed || cancelled || !MoveFileA(part, localPath)) {
    DeleteFileA(part);
    return false;
  }
  // The bar reaches `to` only after a successful fetch.
  SetProgress(to);
  LogLine("External data %s: fetched, %lu bytes", location, static_cast<unsigned long>(received));
  return true;
}
