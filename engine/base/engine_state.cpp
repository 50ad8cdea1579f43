/*
 * Defines the engine's single state object, gives it its start values at static initialisation and
 * on each reset, decides when a long copy should pump messages, and allocates or releases the run
 * state's zero-filled buffers. AllocateRunBuffers must run before those buffers are used.
 */
#include "base/engine_state.h"

#include <cstring>

#include "base/memory.h"
#include "base/platform.h"

EngineState gEngine;

void ResetEngineState() {
  // Every field, pointers included, becomes zero; the lines after set those whose start value is
  // not zero, such as index -1 and 0xFFFF for no fixed page.
  std::memset(&gEngine, 0, sizeof gEngine);
  gEngine.run.launchChecked = true;
  gEngine.run.pumpCountdown = kPumpInterval;
  gEngine.package.fixedPageKind = 0xFFFF;
  gEngine.current.index = -1;
}

bool PumpIsDue() {
  const uint32_t now = MillisecondsNow();
  // Unsigned difference: right across the wrap of the tick count.
  if (now - gEngine.run.lastPump < kPumpDelay) return false;
  gEngine.run.lastPump = now;
  return true;
}

namespace {
struct EngineStateInit {
  // Runs at static initialisation, so gEngine holds its start values before any code reads it.
  EngineStateInit() { ResetEngineState(); }
} engineStateInit;
}  // namespace

int AllocateRunBuffers() {
  RunState& r = gEngine.run;
  if (!r.modulePath && !AllocateZeroed(kPathSize, &r.modulePath)) return 0;
  if (!AllocateZeroed(kPathSize, &r.packagePath)) return 0;
  if (!AllocateZeroed(kPathSize, &r.currentInstallDir)) return 0;
  if (!AllocateZeroed(2 * kPathSize, &r.scratchPath)) return 0;
  if (!AllocateZeroed(kPathSize, &r.errorSubject)) return 0;
  for (char*& b : r.pathBuffers)
    if (!AllocateZeroed(kPathSize, &b)) return 0;
  if (!AllocateZeroed(670, &r.userDetails)) return 0;
  return 1;
}

void ReleaseRunBuffers() {
  RunState& r = gEngine.run;
  Release(r.modulePath);
  Release(r.packagePath);
  Release(r.currentInstallDir);
  Release(r.scratchPath);
  Release(r.errorSubject);
  for (char*& b : r.pathBuffers) Release(b);
  Release(r.userDetails);
}
