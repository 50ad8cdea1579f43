// Controls of the host (Linux) implementation of the platform functions, for native
// tests and fuzzers: memory images that open like files, scripted message-box
// answers, a fixed screen size and counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

// Files whose path equals name read from this memory image (not copied; it must
// outlive the use). A null data pointer removes the image.
void HostRegisterMemoryFile(const char* name, const uint8_t* data, size_t size);

struct HostUi {
  int messageBoxCount;
  std::string lastText;
  std::string lastTitle;
  unsigned lastType;
  int nextAnswer;  // what the next message boxes return (default 6 = yes)
  // Answers given before nextAnswer, first to last, one per message box.
  std::deque<int> answers;
  // Called for each message box after it is counted (may change files or answers).
  std::function<void()> onMessageBox;
  int folderListings;  // calls of RefreshFolderListing
  int pumpCount;
  uint32_t milliseconds;  // what MillisecondsNow returns; tests move it on
  int32_t screenWidth;
  int32_t screenHeight;
};
extern HostUi gHostUi;
void HostResetUi();
