// The main of the Windows tests: Google Test with a watchdog, so that one test that
// hangs fails by name and cannot hide the results of the tests after it.
//
// Under Wine a test hangs in one of two ways. Most often the engine shows a message
// box the test did not expect (a damaged checksum asks whether to go on) and waits
// for an answer that never comes. For that the watchdog looks for message boxes of
// this process every 200 ms; a box still open after the grace time fails the running
// test, with the box's title and text, and is answered with its refusing button
// (Cancel, No or OK), so the test runs on to its end and the next one starts.
// Otherwise a wait or loop never ends. Such a thread cannot be stopped from outside
// safely, so a test still running after its time limit is reported by name, the
// tests after it run in a fresh copy of this program (same arguments, a filter that
// names them), and this process ends with a failure once that copy is done.
//
// One process with a watchdog was chosen over one CTest test per case
// (gtest_discover_tests): listing and starting every case as its own Wine process
// costs far more than the tests, and a hung case would still wait for CTest's limit.
//
// FERRY_TEST_TIME_LIMIT (seconds, default 120) and FERRY_TEST_BOX_SECONDS (default 15)
// change the two limits; the watchdog's own test uses short ones.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

struct Watch {
  CRITICAL_SECTION lock;
  std::string current;  // the running test, empty between tests
  DWORD startedAt = 0;
  std::vector<std::string> order;  // every test that runs, in order
  size_t position = 0;             // index of the running test in order
  DWORD limitMs = 120000;
  DWORD boxGraceMs = 15000;
  std::vector<std::string> arguments;  // argv[1..] as given
};

Watch gWatch;

DWORD SecondsFromEnvironment(const char* name, DWORD fallback) {
  char value[32];
  DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  if (n == 0 || n >= sizeof value) return fallback;
  long seconds = std::strtol(value, nullptr, 10);
  return seconds > 0 ? DWORD(seconds) : fallback;
}

class Listener : public testing::EmptyTestEventListener {
  void OnTestProgramStart(const testing::UnitTest& unit) override {
    EnterCriticalSection(&gWatch.lock);
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
      const testing::TestSuite* suite = unit.GetTestSuite(i);
      for (int j = 0; j < suite->total_test_count(); ++j) {
        const testing::TestInfo* test = suite->GetTestInfo(j);
        if (test->should_run()) gWatch.order.push_back(std::string(suite->name()) + "." + test->name());
      }
    }
    LeaveCriticalSection(&gWatch.lock);
  }
  void OnTestStart(const testing::TestInfo& test) override {
    EnterCriticalSection(&gWatch.lock);
    gWatch.current = std::string(test.test_suite_name()) + "." + test.name();
    for (size_t i = 0; i < gWatch.order.size(); ++i)
      if (gWatch.order[i] == gWatch.current) gWatch.position = i;
    gWatch.startedAt = GetTickCount();
    LeaveCriticalSection(&gWatch.lock);
  }
  void OnTestEnd(const testing::TestInfo&) override {
    EnterCriticalSection(&gWatch.lock);
    gWatch.current.clear();
    LeaveCriticalSection(&gWatch.lock);
  }
};

// The argument quoted for a command line the way the C runtime splits it again.
std::string Quoted(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, '\\');
  return out + "\"";
}

// Runs the tests after the hung one in a copy of this program and waits for it;
// true when it ran and passed.
bool RunRemainingTests(const std::vector<std::string>& remaining) {
  char self[MAX_PATH];
  if (!GetModuleFileNameA(nullptr, self, MAX_PATH)) return false;
  std::string commandLine = Quoted(self);
  for (const std::string& a : gWatch.arguments)
    if (a.rfind("--gtest_filter=", 0) != 0) commandLine += " " + Quoted(a);
  std::string filter = "--gtest_filter=";
  for (size_t i = 0; i < remaining.size(); ++i) filter += (i ? ":" : "") + remaining[i];
  commandLine += " " + Quoted(filter);
  STARTUPINFOA si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi;
  if (!CreateProcessA(self, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    std::printf("[ WATCHDOG ] could not start the remaining tests (error %lu)\n", GetLastError());
    return false;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code == 0;
}

// The test ran past its limit: report it, let the rest run elsewhere, end here.
[[noreturn]] void GiveUpOn(const std::string& test, const std::vector<std::string>& remaining) {
  std::printf("[  TIMEOUT ] %s did not end within %lu s\n", test.c_str(), gWatch.limitMs / 1000);
  if (!remaining.empty())
    std::printf("[ WATCHDOG ] the %u tests after it run in a new process\n", unsigned(remaining.size()));
  std::fflush(stdout);
  std::fflush(stderr);
  if (!remaining.empty()) RunRemainingTests(remaining);
  std::printf("[  FAILED  ] %s (time limit)\n", test.c_str());
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 1);
  for (;;) Sleep(INFINITE);
}

struct OwnBoxes {
  std::vector<HWND> found;
};

BOOL CALLBACK CollectOwnBox(HWND window, LPARAM param) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  char cls[16];
  if (pid == GetCurrentProcessId() && IsWindowVisible(window) && GetClassNameA(window, cls, sizeof cls) &&
      lstrcmpA(cls, "#32770") == 0 && GetDlgItem(window, 0xFFFF))
    reinterpret_cast<OwnBoxes*>(param)->found.push_back(window);
  return TRUE;
}

std::string TextOf(HWND window) {
  char text[1024] = "";
  GetWindowTextA(window, text, sizeof text);
  return text;
}

DWORD WINAPI WatchdogThread(void*) {
  std::map<HWND, DWORD> firstSeen;
  for (;;) {
    Sleep(200);
    const DWORD now = GetTickCount();
    OwnBoxes boxes;
    EnumWindows(CollectOwnBox, reinterpret_cast<LPARAM>(&boxes));
    std::map<HWND, DWORD> seen;
    for (HWND box : boxes.found) {
      auto earlier = firstSeen.find(box);
      const DWORD since = earlier == firstSeen.end() ? now : earlier->second;
      seen[box] = since;
      if (now - since < gWatch.boxGraceMs) continue;
      EnterCriticalSection(&gWatch.lock);
      const std::string test = gWatch.current;
      ADD_FAILURE() << "a message box nobody answered within " << gWatch.boxGraceMs / 1000 << " s"
                    << (test.empty() ? std::string(" between tests") : " in " + test) << ": \"" << TextOf(box)
                    << "\" | \"" << TextOf(GetDlgItem(box, 0xFFFF)) << "\"; the watchdog answers it";
      LeaveCriticalSection(&gWatch.lock);
      int answer = IDOK;
      for (int id : {IDCANCEL, IDNO, IDOK})
        if (GetDlgItem(box, id)) {
          answer = id;
          break;
        }
      PostMessageA(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), LPARAM(GetDlgItem(box, answer)));
      seen[box] = now;  // asked again only if it is still there after another grace time
    }
    firstSeen.swap(seen);

    EnterCriticalSection(&gWatch.lock);
    // Read under the lock: a test that started after `now` was taken would otherwise
    // seem to have run for almost 50 days.
    const bool late = !gWatch.current.empty() && GetTickCount() - gWatch.startedAt >= gWatch.limitMs;
    std::string test = gWatch.current;
    std::vector<std::string> remaining;
    if (late && gWatch.position + 1 < gWatch.order.size())
      remaining.assign(gWatch.order.begin() + long(gWatch.position) + 1, gWatch.order.end());
    LeaveCriticalSection(&gWatch.lock);
    if (late) GiveUpOn(test, remaining);
  }
}

}  // namespace

int main(int argc, char** argv) {
  InitializeCriticalSection(&gWatch.lock);
  gWatch.limitMs = SecondsFromEnvironment("FERRY_TEST_TIME_LIMIT", 120) * 1000;
  gWatch.boxGraceMs = SecondsFromEnvironment("FERRY_TEST_BOX_SECONDS", 15) * 1000;
  for (int i = 1; i < argc; ++i) gWatch.arguments.push_back(argv[i]);
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new Listener);
  HANDLE thread = CreateThread(nullptr, 0, WatchdogThread, nullptr, 0, nullptr);
  if (thread) CloseHandle(thread);
  return RUN_ALL_TESTS();
}
