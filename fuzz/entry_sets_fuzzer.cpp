// Feeds arbitrary bytes to the readers of the registry, INI and file-edit sets and to
// the rules that turn their texts into values: a set that passes its check must
// read back whole, and no reader may touch a byte outside its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "format/system_entries.h"
#include "system/entry_rules.h"

namespace {

struct Memory {
  const uint8_t* data;
  size_t size, at;
};

uint32_t ReadMemory(void* context, uint8_t* buffer, uint32_t count) {
  Memory* m = static_cast<Memory*>(context);
  size_t n = m->size - m->at < count ? m->size - m->at : count;
  std::memcpy(buffer, m->data + m->at, n);
  m->at += n;
  return uint32_t(n);
}

template <typename Record, bool (*Read)(fmt::Block, size_t*, Record*)>
void ReadAll(fmt::Block set, const char* fault) {
  uint16_t count = 0;
  if (!fmt::entries::ReadCount(set, &count)) return;
  size_t at = 2;
  Record r;
  for (uint16_t i = 0; i < count; ++i)
    if (!Read(set, &at, &r)) {
      if (!fault) std::abort();  // a checked set must read back whole
      return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the kind of set; the rest is the plain set.
  const uint8_t kind = data[0] % 4;
  std::vector<uint8_t> body(data + 1, data + size);
  fmt::Block set{body.data(), body.size()};
  switch (kind) {
    case 0:
      ReadAll<fmt::entries::RegistryRecord, fmt::entries::ReadRegistryRecord>(set, fmt::entries::CheckRegistryEntries(set));
      break;
    case 1:
      ReadAll<fmt::entries::IniRecord, fmt::entries::ReadIniRecord>(set, fmt::entries::CheckIniEntries(set));
      break;
    case 2:
      ReadAll<fmt::entries::FileEditRecord, fmt::entries::ReadFileEditRecord>(set, fmt::entries::CheckFileEdits(set));
      break;
    default: {
      // Texts of records: numbers, bytes, the 64-bit prefix, and the pattern search.
      std::vector<char> text(body.begin(), body.end());
      text.push_back(0);
      volatile uint32_t d = DecimalToDword(text.data());
      (void)d;
      std::vector<uint8_t> bytes(text.size());
      if (ParseBinaryText(text.data(), bytes.data()) > text.size()) std::abort();
      std::vector<char> path(text.begin(), text.end());
      path.resize(path.size() + 16, 0);
      TakeView64Prefix(path.data());
      if (body.size() >= 2) {
        uint32_t length = 1 + body[0] % 24;
        if (length > body.size() - 1) length = uint32_t(body.size() - 1);
        // Search a stream made of the input repeated, so the window turns over.
        std::vector<uint8_t> stream;
        while (stream.size() < 40000) stream.insert(stream.end(), body.begin(), body.end());
        Memory m{stream.data(), stream.size(), 0};
        static uint8_t window[fmt::entries::kSearchWindow];
        int64_t hit = FindPattern(ReadMemory, &m, stream.size(), body.data() + 1, length, window);
        if (hit >= 0 && (uint64_t(hit) + length > stream.size() ||
                         std::memcmp(stream.data() + hit, body.data() + 1, length) != 0))
          std::abort();
      }
    }
  }
  return 0;
}
