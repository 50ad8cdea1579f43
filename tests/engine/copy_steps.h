// Steps of the copy phase shared by the in-process installation tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/engine_state.h"
#include "format/bytes.h"
#include "install/extract.h"
#include "install/install_sequence.h"
#include "package/package_reader.h"
#include "win_test_util.h"

namespace copysteps {

// A fresh run state for a silent installation on Windows Vista or later (NT).
inline bool StartSilentRun() {
  ResetEngineState();
  if (AllocateRunBuffers() != 1) return false;
  gEngine.run.osClass = 0x80000;
  gEngine.run.isNT = true;
  gEngine.run.silent = true;
  return true;
}

// Writes installer as dir\setup.exe, loads it as this run's package and installs to
// target. False when the package does not load.
inline bool LoadInstaller(const std::string& dir, const std::vector<uint8_t>& installer, const std::string& target) {
  std::string path = dir + "setup.exe";
  if (!wintest::WriteBytes(path, installer)) return false;
  std::strcpy(gEngine.run.modulePath, path.c_str());
  if (LoadPackage() != 1) return false;
  std::strcpy(gEngine.run.currentInstallDir, target.c_str());
  return true;
}

// PreInstall, then every entry; returns how many calls of ExtractNext returned 1, or
// -1 when PreInstall refused.
inline int CopyAll() {
  if (!PreInstall()) return -1;
  int calls = 0;
  while (ExtractNext()) ++calls;
  return calls;
}

// The install state of the current group's entry index.
inline uint16_t EntryState(int index) {
  uint8_t* e = gEngine.current.firstEntry;
  for (int i = 0; i < index; ++i) e += fmt::LoadU16(e);
  return fmt::LoadU16(e + 2);
}

}  // namespace copysteps
