// Feeds arbitrary text to the command-line parser and to the argument reader: the
// run-mode flags take only the values the switches allow, /S never writes past the
// path buffer, and an argument never runs past its text or its destination.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/engine_state.h"
#include "startup/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the argument reader's capacity; the rest is the text, up to
  // its first NUL as Windows would hand it over.
  const size_t capacity = size ? data[0] % 24 : 0;
  std::string text(reinterpret_cast<const char*>(data + (size ? 1 : 0)), size ? size - 1 : 0);
  text = text.c_str();

  ResetEngineState();
  // An exact-size buffer, so that any write past it is caught.
  std::vector<char> module(kPathSize, 'm');
  module[kPathSize - 1] = 0;
  gEngine.run.modulePath = module.data();
  ParseCommandLine(text.c_str());
  const RunState& r = gEngine.run;
  if (r.resumeGroup < 0 || r.resumeGroup > 99) std::abort();
  if (!std::memchr(module.data(), 0, module.size())) std::abort();
  gEngine.run.modulePath = nullptr;
  // Without a path buffer /S reads its argument into scratch space.
  ParseCommandLine(text.c_str());

  std::vector<char> destination(capacity ? capacity : 1, 'd');
  const char* end = ReadArgument(text.c_str(), capacity ? destination.data() : nullptr, capacity);
  if (end < text.c_str() || end > text.c_str() + text.size()) std::abort();
  if (capacity && std::strlen(destination.data()) >= capacity) std::abort();
  return 0;
}
