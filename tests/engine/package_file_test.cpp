/*
 * Writes a small package image to a temporary file and checks two things: that the engine loads it
 * while another handle has the file open for reading, and that it unpacks a zlib-packed archive
 * piece into a file. Each test starts from reset engine state with run buffers allocated. Each
 * test frees the package and the buffers afterwards, so message lookups only see the package just
 * loaded.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

#include "base/engine_state.h"
#include "format/bytes.h"
#include "package/messages.h"
#include "package/package_reader.h"
#include "package/stream_reader.h"
#include "package_image.h"
#include "win_test_util.h"

namespace {

using image::Bytes;

class PackageFile : public testing::Test {
 protected:
  void SetUp() override {
    ResetEngineState();
    ASSERT_EQ(AllocateRunBuffers(), 1);
  }
  void TearDown() override {
    FreePackage();
    ReleaseRunBuffers();
  }
};

Bytes SamplePackage(const Bytes& archive) {
  image::Group g;
  g.tables = {{7, {"Acme Setup"}}};
  // The archive chunk comes last, so its data starts archive.size() bytes before the end of the
  // image.
  return image::Package({image::PackedChunk(0x1435, image::SetupRecord(0)), image::PackedChunk(0x143E, image::GroupHeader(g)),
                         image::PackedChunk(0x143A, image::FileList({"a.txt"}), 2), image::ArchiveChunk(archive)});
}

TEST_F(PackageFile, LoadsFromAFileThatOthersHaveOpenForReading) {
  std::string path = wintest::TempFolder() + "setup.exe";
  Bytes pkg = SamplePackage(Bytes(4000, 9));
  ASSERT_TRUE(wintest::WriteBytes(path, pkg));
  // This handle shares only reading, so the engine's open succeeds only if it asks for read access
  // and allows others to read.
  HANDLE other = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  std::strcpy(gEngine.run.modulePath, path.c_str());
  ASSERT_EQ(LoadPackage(), 1);
  CloseHandle(other);
  EXPECT_STREQ(gEngine.package.packagePath, path.c_str());
  EXPECT_STREQ(gEngine.run.packagePath, path.c_str());
  // 4000 is the archive's size, so its data begins at the image size less 4000.
  EXPECT_EQ(gEngine.package.archiveDataPosition, pkg.size() - 4000);
  EXPECT_STREQ(LookupMessage(7, 0), "Acme Setup");
}

TEST_F(PackageFile, DecompressesAnArchivePieceIntoAFile) {
  Bytes data(100000);
  // Multiplying by 7 modulo 251 gives varied bytes, so the zlib stream is real work and not one
  // repeated byte.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 % 251);
  // The piece is a leading byte of 1 followed by the zlib data; its full size, including that
  // byte, is passed to DecompressToFile.
  Bytes piece = {1};
  image::Append(piece, image::Zlib(data));
  std::string dir = wintest::TempFolder();
  ASSERT_TRUE(wintest::WriteBytes(dir + "piece.bin", piece));
  FileRef in = OpenFileForRead((dir + "piece.bin").c_str());
  FileRef out = CreateFileForWrite((dir + "out.bin").c_str());
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  uint32_t written = 0, sum = 0;
  EXPECT_EQ(DecompressToFile(out, &in, uint32_t(piece.size()), &written, &sum), kDecodeOk);
  CloseFile(in);
  CloseFile(out);
  EXPECT_EQ(written, data.size());
  EXPECT_EQ(wintest::ReadBytes(dir + "out.bin"), data);
}

}  // namespace
