// The tests' watchdog at work: a copy of this program runs three victims with short
// limits; the box nobody answers fails its test, the test that never ends is named,
// and the test after it still runs.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Run only by the watchdog test below (disabled tests are left out of normal runs).
TEST(WatchdogVictims, DISABLED_ShowsABoxNobodyAnswers) {
  int answer = MessageBoxA(nullptr, "nobody answers this", "Victim", MB_YESNO);
  std::printf("victim: the box was answered with %d\n", answer);
}

TEST(WatchdogVictims, DISABLED_NeverEnds) { Sleep(INFINITE); }

TEST(WatchdogVictims, DISABLED_RunsAfterTheHang) { SUCCEED(); }

// Runs this program with arguments and the given environment additions; returns the
// exit code and everything it (and any copy of itself it waits for) printed.
DWORD RunSelf(const std::string& arguments, const char* const* environment, std::string* output) {
  char self[MAX_PATH];
  if (!GetModuleFileNameA(nullptr, self, MAX_PATH)) return 0xFFFFFFFF;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return 0xFFFFFFFF;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  for (const char* const* e = environment; *e; e += 2) SetEnvironmentVariableA(e[0], e[1]);
  std::string commandLine = "\"" + std::string(self) + "\" " + arguments;
  STARTUPINFOA si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  PROCESS_INFORMATION pi;
  BOOL started = CreateProcessA(self, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  for (const char* const* e = environment; *e; e += 2) SetEnvironmentVariableA(e[0], nullptr);
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    return 0xFFFFFFFF;
  }
  // Read while the program runs, then what is left once it has ended. The end of the
  // pipe cannot be waited for: Wine's desktop process, started by the first window
  // of a program, inherits the program's handles and keeps the pipe open.
  char buffer[4096];
  for (bool ended = false;;) {
    if (!ended) ended = WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0;
    DWORD waiting = 0, got = 0;
    if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &waiting, nullptr)) break;
    if (waiting == 0) {
      if (ended) break;
      continue;
    }
    if (!ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
    output->append(buffer, got);
  }
  CloseHandle(readEnd);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

TEST(Watchdog, FailsAnUnansweredBoxNamesAHangingTestAndRunsTheRest) {
  const char* environment[] = {"FERRY_TEST_TIME_LIMIT", "4", "FERRY_TEST_BOX_SECONDS", "1", nullptr};
  std::string output;
  DWORD code = RunSelf("--gtest_also_run_disabled_tests --gtest_filter=WatchdogVictims.*", environment, &output);
  EXPECT_NE(code, 0u) << output;
  struct Expected {
    const char* what;
    const char* text;
  } expected[] = {
      {"the box fails its test, with its text", "in WatchdogVictims.DISABLED_ShowsABoxNobodyAnswers: \"Victim\" | "
                                                "\"nobody answers this\""},
      {"the box gets the refusing answer (No)", "victim: the box was answered with 7"},
      {"the box's test is failed", "[  FAILED  ] WatchdogVictims.DISABLED_ShowsABoxNobodyAnswers"},
      {"the hanging test is named", "[  TIMEOUT ] WatchdogVictims.DISABLED_NeverEnds did not end within 4 s"},
      {"the test after it runs", "[       OK ] WatchdogVictims.DISABLED_RunsAfterTheHang"},
      {"the hanging test counts as failed", "[  FAILED  ] WatchdogVictims.DISABLED_NeverEnds (time limit)"},
  };
  for (const Expected& e : expected) EXPECT_NE(output.find(e.text), std::string::npos) << e.what << "\n" << output;
  // The test after the hang runs once, in the new process only.
  size_t first = output.find("[ RUN      ] WatchdogVictims.DISABLED_RunsAfterTheHang");
  ASSERT_NE(first, std::string::npos) << output;
  EXPECT_EQ(output.find("[ RUN      ] WatchdogVictims.DISABLED_RunsAfterTheHang", first + 1), std::string::npos)
      << output;
}

}  // namespace
