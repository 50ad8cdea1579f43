// Writes the seed inputs of the fuzzers that start from binary data, each into its
// folder of the corpus root:
//   package_loading/  packages: the bytes after the marker, preceded by the mode byte
//                     the fuzzer reads first;
//   screen_image/     BMP files of every kind the background draws;
//   uninstall_log/    a signed uninstaller (its texts in front of the certificate
//                     table that ends it) and the log file beside such a one.
#include <cstdio>
#include <string>
#include <vector>

#include "format/system_entries.h"
#include "package_image.h"

using image::Bytes;

namespace {

bool WriteFile(const std::string& path, const Bytes& b) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  return std::fclose(f) == 0 && ok;
}

void Write(const std::string& dir, const std::string& name, uint8_t mode, const std::vector<Bytes>& chunks) {
  Bytes b = {mode};
  for (const Bytes& c : chunks) image::Append(b, c);
  WriteFile(dir + "/" + name, b);
}

// Screen pictures, one of each kind.
std::vector<std::pair<std::string, Bytes>> ScreenPictures() {
  const Bytes rle8 = {3, 1, 0, 0, 0, 2, 1, 1, 0, 3, 1, 0, 1, 0, 0, 0, 2, 0, 0, 1};
  const Bytes rle4 = {5, 0x12, 0, 0, 0, 5, 0x12, 0x34, 0x50, 0, 0, 1};
  const Bytes grey = image::Words({0x000000, 0x808080, 0xFFFFFF, 0x0000FF});
  Bytes sixteen(16 * 4, 0x44);
  return {
      {"rgb24", image::BmpFile(image::Dib(image::DibHeaderOf(3, 2, 24, 0, 0, 0), {}, Bytes(24, 0x80)), 0)},
      {"rgb8-top-down", image::BmpFile(image::Dib(image::DibHeaderOf(5, -3, 8, 0, 0, 4), grey, Bytes(24, 2)), 16)},
      {"rgb1", image::BmpFile(image::Dib(image::DibHeaderOf(17, 2, 1, 0, 0, 0), image::Words({0, 0xFFFFFF}), Bytes(8, 0x5A)), 8)},
      {"bitfields16", image::BmpFile(image::Dib(image::DibHeaderOf(3, 2, 16, 3, 0, 0), image::Words({0xF800, 0x07E0, 0x001F}),
                                                Bytes(16, 0x21)), 12)},
      {"bitfields32", image::BmpFile(image::Dib(image::DibHeaderOf(2, 2, 32, 3, 0, 0), image::Words({0xFF0000, 0xFF00, 0xFF}),
                                                Bytes(16, 0x7F)), 12)},
      {"rle8", image::BmpFile(image::Dib(image::DibHeaderOf(4, 3, 8, 1, uint32_t(rle8.size()), 4), grey, rle8), 16)},
      {"rle4", image::BmpFile(image::Dib(image::DibHeaderOf(5, 2, 4, 2, uint32_t(rle4.size()), 16), sixteen, rle4), 64)},
  };
}

// The log of one installation as it lies in the file beside a signed uninstaller: a
// file list, a shortcut list, a registry key list and the trailer.
Bytes LogFileSeed() {
  Bytes files, links, keys;
  image::Put32(files, 1);
  image::Put16(files, 1);
  image::Append(files, image::Text("."));
  image::Put16(files, 5);
  image::Append(files, image::Text("a.txt"));
  files.push_back(0);
  image::Put32(links, 1);
  links.push_back(0);
  image::Put16(links, 7);
  image::Append(links, image::Text("C:\\Menu"));
  image::Put16(links, 0);
  image::Put16(links, 5);
  image::Append(links, image::Text("A.lnk"));
  image::Put32(keys, 1);
  image::Put32(keys, 0x80000001u);
  image::Put16(keys, 13);
  image::Append(keys, image::Text("Software\\Acme"));
  Bytes b = image::RawChunk(0x1235, files);
  image::Append(b, image::RawChunk(0x1236, links));
  image::Append(b, image::RawChunk(0x1237, keys));
  image::Append(b, {0x7F, 0x7F, 2, 0, 0, 0, 0, 0});
  return b;
}

// A signed uninstaller: a PE32 header of 0x200 bytes with no sections, its texts, the
// signer's padding to 8 bytes, and a certificate table that ends the file.
Bytes SignedUninstallerSeed() {
  Bytes b(0x200, 0);
  b[0] = 'M';
  b[1] = 'Z';
  image::Set32(b, 0x3C, 0x40);
  b[0x40] = 'P';
  b[0x41] = 'E';
  b[0x44] = 0x4C;  // i386
  b[0x45] = 0x01;
  b[0x54] = 0xE0;  // optional header size
  b[0x58] = 0x0B;  // PE32
  b[0x59] = 0x01;
  image::Set32(b, 0x58 + 60, 0x200);  // size of headers
  image::Set32(b, 0x58 + 92, 16);     // directories
  image::Append(b, image::RawChunk(0x1234, image::MessageTable({"Acme Uninstall", "Remove Acme?", "Gone.", "Stays."})));
  b.resize((b.size() + 7) / 8 * 8, 0);
  image::Set32(b, 0x58 + 96 + 4 * 8, uint32_t(b.size()));  // the certificate table
  image::Set32(b, 0x58 + 96 + 4 * 8 + 4, 0x20);
  b.resize(b.size() + 0x20, 0xC5);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string root = argv[1];
  for (const auto& [name, file] : ScreenPictures())
    if (!WriteFile(root + "/screen_image/" + name, file)) return 1;
  if (!WriteFile(root + "/uninstall_log/signed", SignedUninstallerSeed()) ||
      !WriteFile(root + "/uninstall_log/log-file", LogFileSeed()))
    return 1;
  const std::string dir = root + "/package_loading";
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
  // Sound blocks of every kind the loader checks: two screen pictures, page pictures,
  // a caption style, the three entry sets (scrambled) and a prepared log block.
  const auto pictures = ScreenPictures();
  Bytes pageImages;
  image::Put32(pageImages, 1);
  image::Put32(pageImages, 8);
  image::Append(pageImages, image::Dib(image::DibHeaderOf(2, 2, 24, 0, 0, 0), {}, Bytes(16, 0x30)));
  Bytes ini = {1, 0, 0};
  for (const char* t : {"#InstallDir#\\acme.ini", "Main", "Key", "Value"}) image::PutString(ini, t);
  Bytes registry = {1, 0, 1, 0, 0, 0, 2};
  for (const char* t : {"Software\\Acme", "Version", "12"}) image::PutString(registry, t);
  Bytes edits = {1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 0, 0, 0, 0, 0};
  image::PutString(edits, "a.txt");
  image::PutString(edits, "text");
  image::Append(edits, {'a', 'b'});
  Bytes prepared = {0x37, 0x12, 0, 0, 10, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0x80, 0, 0};
  image::Append(prepared, {0x3A, 0x12, 0, 0, 12, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0});
  Write(dir, "images", 0x50,
        {setup, image::PackedChunk(0x1436, pageImages), image::PackedChunk(0x1444, resolutions),
         image::PackedChunk(0x1437, pictures[5].second), image::RawChunk(0x1437, pictures[3].second),
         image::RawChunk(0x1438, caption), image::RawChunk(0x143D, Bytes(72, 0)), header, header,
         image::PackedChunk(0x1440, image::Scrambled(ini, fmt::entries::kIniScrambleKey)),
         image::RawChunk(0x1441, image::Scrambled(registry, fmt::entries::kRegistryScrambleKey)),
         image::PackedChunk(0x1442, image::Scrambled(edits, fmt::entries::kFileEditScrambleKey), 2),
         image::RawChunk(0x1445, prepared), image::ArchiveChunk(Bytes(5, 0))});
  Write(dir, "fixed", 0, {setup, header, header, image::RawChunk(0x143B, {3, 0, 1, 0})});
  Write(dir, "resume", 1, {setup, header, header, image::ArchiveChunk({})});
  return 0;
}
