// Registering a type library built from IDL by Wine's compiler.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

#include "base/engine_state.h"
#include "format/bytes.h"
#include "package_image.h"
#include "system/system_registration.h"
#include "test_paths.h"

namespace {

const char kLibraryKey[] = "TypeLib\\{6B1D3C5A-7E2F-4C1B-9A0D-3F5E8C2B1A77}";

bool LibraryRegistered() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kLibraryKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

TEST(TypeLibrary, RegistersThroughTheAutomationLibrary) {
  ResetEngineState();
  ASSERT_EQ(AllocateRunBuffers(), 1);
  gEngine.run.isNT = true;
  gEngine.run.isVistaOrLater = true;
  // Start from a system that does not know the library.
  RegDeleteTreeA(HKEY_CLASSES_ROOT, kLibraryKey);
  ASSERT_FALSE(LibraryRegistered());

  image::Entry shape;
  shape.flags |= 0x1000;   // self-registering
  shape.flags2 = 0x4000;   // as a type library
  shape.strings[0] = "ferry_test_library.tlb";
  image::Bytes entry = image::EntryBytes(shape);
  fmt::StoreU16(entry.data() + 2, 25);  // just created
  std::strcpy(gEngine.run.scratchPath, FERRY_TEST_TYPE_LIBRARY);
  EXPECT_TRUE(RegisterEntry(entry.data(), nullptr));
  EXPECT_TRUE(LibraryRegistered());
  RegDeleteTreeA(HKEY_CLASSES_ROOT, kLibraryKey);
  ReleaseRunBuffers();
}

}  // namespace
