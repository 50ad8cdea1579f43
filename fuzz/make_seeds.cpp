// Writes seed packages for the package-loading fuzzer: the bytes after the marker,
// preceded by the mode byte the fuzzer reads first.
#include <cstdio>
#include <string>
#include <vector>

#include "package_image.h"

using image::Bytes;

namespace {

void Write(const std::string& dir, const std::string& name, uint8_t mode, const std::vector<Bytes>& chunks) {
  Bytes b = {mode};
  for (const Bytes& c : chunks) image::Append(b, c);
  std::FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
  if (!f) return;
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string dir = argv[1];
  image::Group g;
  std::vector<std::string> general(36, "text");
  general[0] = "Title";
  g.tables = {{7, general}, {8, {"Back", "Next"}}, {0, {"Welcome"}}};
  Bytes setup = image::PackedChunk(0x1435, image::SetupRecord(0x4002, 0x80000002, "Software\\Acme"));
  Bytes header = image::PackedChunk(0x143E, image::GroupHeader(g));
  Bytes rawHeader = image::RawChunk(0x143E, image::GroupHeader(g));
  Bytes list = image::PackedChunk(0x143A, image::FileList({"a.txt", "dir\\b.txt"}), 2);
  Bytes resolutions;
  image::Put32(resolutions, 2);
  for (uint32_t v : {800u, 600u, 1024u, 768u}) image::Put32(resolutions, v);
  Bytes caption = image::Text("Acme");
  caption.push_back(0);
  Write(dir, "basic", 0, {setup, header, list, image::ArchiveChunk(Bytes(64, 1))});
  Write(dir, "raw", 2, {image::RawChunk(0x1435, image::SetupRecord(0)), rawHeader, image::ArchiveChunk({})});
  Write(dir, "images", 0x50,
        {setup, image::PackedChunk(0x1444, resolutions), image::PackedChunk(0x1437, Bytes(40, 1)),
         image::PackedChunk(0x1437, Bytes(40, 2)), image::RawChunk(0x1438, caption), header, header,
         image::PackedChunk(0x1440, Bytes(9, 3)), image::ArchiveChunk(Bytes(5, 0))});
  Write(dir, "fixed", 0, {setup, header, header, image::RawChunk(0x143B, {3, 0, 1, 0})});
  Write(dir, "resume", 1, {setup, header, header, image::ArchiveChunk({})});
  return 0;
}
