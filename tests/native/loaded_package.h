// A test fixture whose run reads its package from a memory image named "setup.exe".
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "base/engine_state.h"
#include "base/platform_host.h"
#include "package/package_reader.h"
#include "package_image.h"

class LoadedPackageTest : public testing::Test {
 protected:
  image::Bytes file;

  void SetUp() override {
    ResetEngineState();
    HostResetUi();
    ASSERT_EQ(AllocateRunBuffers(), 1);
    std::strcpy(gEngine.run.modulePath, "setup.exe");
  }
  void TearDown() override {
    FreePackage();
    ReleaseRunBuffers();
    HostRegisterMemoryFile("setup.exe", nullptr, 0);
  }
  // Makes bytes the package file and loads it; LoadPackage's result.
  int Load(const image::Bytes& bytes) {
    file = bytes;
    HostRegisterMemoryFile("setup.exe", file.data(), file.size());
    return LoadPackage();
  }
};
