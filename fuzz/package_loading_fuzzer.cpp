// Feeds arbitrary bytes to the package reader as the package behind a fixed engine
// image, then reads every text and group it decoded, and releases it all.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/engine_state.h"
#include "base/platform_host.h"
#include "package/messages.h"
#include "package/package_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the run mode; the rest follows the package marker.
  uint8_t mode = size ? data[0] : 0;
  if (size) {
    ++data;
    --size;
  }
  static std::vector<uint8_t> file;
  file.assign(1020, 'S');
  const uint8_t marker[6] = {0x77, 0x77, 0x67, 0x54, 0x29, 0x48};
  file.insert(file.end(), marker, marker + 6);
  file.insert(file.end(), data, data + size);

  ResetEngineState();
  HostResetUi();
  gHostUi.screenWidth = 640 + (mode & 0x30) * 20;
  gHostUi.screenHeight = 480 + (mode & 0xC0) * 2;
  if (!AllocateRunBuffers()) return 0;
  std::strcpy(gEngine.run.modulePath, "fuzz.exe");
  gEngine.run.resumeGroup = mode & 1 ? 2 : 0;
  gEngine.run.showWizard = mode & 2;
  HostRegisterMemoryFile("fuzz.exe", file.data(), file.size());

  if (LoadPackage()) {
    for (int g = 0; g < gEngine.package.groupCount; ++g) {
      SelectInstallGroup(g);
      for (int t = 0; t < 14; ++t)
        for (int e = 0; e < 40; ++e) {
          volatile size_t n = std::strlen(LookupMessage(t, e));
          (void)n;
        }
    }
    AskYesNo(13, 15);
  }
  FreePackage();
  ReleaseRunBuffers();
  HostRegisterMemoryFile("fuzz.exe", nullptr, 0);
  return 0;
}

// A package may announce blocks of up to 4 GiB. Large requests fail here as they
// would in a 32-bit process, which exercises the out-of-memory paths and keeps each
// input fast.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=64"; }
