#include "builder/delta.h"

#include <divsufsort.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "builder/compression.h"
#include "format/bytes.h"
#include "format/package.h"
#include "format/patch.h"

namespace ferry {

namespace {

namespace P = fmt::patch;

// A run of the base: where it starts and how long it is.
struct Match {
  int64_t position = 0;
  size_t length = 0;
};

size_t CommonPrefix(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// Bytes the displacement d takes in a command.
size_t DisplacementSize(int64_t d) {
  uint8_t scratch[7];
  return P::EncodeDisplacement(scratch, d);
}

// Longest matches of any text in the base, through the base's suffix array.
class Matcher {
 public:
  explicit Matcher(std::span<const uint8_t> base) : base_(base), suffixes_(base.size()) {
    if (base.size() > kMaxDeltaBase) throw std::length_error("base too large for the delta writer");
    if (!base.empty() && divsufsort(base.data(), suffixes_.data(), saidx_t(base.size())) != 0)
      throw std::runtime_error("suffix sorting failed");
    // One bit per hashed run of kProbe bytes of the base, about eight bits per byte.
    size_t bits = size_t(1) << 16;
    while (bits < base.size() * 8) bits <<= 1;
    seen_.assign(bits / 64, 0);
    mask_ = bits - 1;
    for (size_t i = 0; i + kProbe <= base.size(); ++i) {
      const uint64_t h = Hash(base.data() + i);
      seen_[(h & mask_) >> 6] |= uint64_t(1) << (h & 63);
    }
  }

  // Whether text may start with a run of the base kProbe bytes long: false means
  // certainly not, which spares a search of the suffix array (a walk through memory
  // far larger than the caches) at most bytes of new material.
  bool MayMatch(std::span<const uint8_t> text) const {
    if (text.size() < kProbe) return false;
    const uint64_t h = Hash(text.data());
    return seen_[(h & mask_) >> 6] & (uint64_t(1) << (h & 63));
  }

  // The longest run of the base that text starts with; among runs as long, one near
  // `near` (cheaper to name).
  Match Longest(std::span<const uint8_t> text, int64_t near) const {
    Match best;
    if (suffixes_.empty() || text.empty()) return best;
    // The first suffix not less than text; the longest match is next to it. The
    // bytes both ends of the range share with text are not compared again.
    size_t lo = 0, hi = suffixes_.size();
    size_t sharedLo = 0, sharedHi = 0;
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      const std::span<const uint8_t> suffix = Suffix(mid);
      const size_t skip = std::min(sharedLo, sharedHi);
      const size_t shared = skip + CommonPrefix(suffix.subspan(std::min(skip, suffix.size())), text.subspan(skip));
      const bool less = shared < text.size() && (shared == suffix.size() || suffix[shared] < text[shared]);
      if (less) {
        lo = mid + 1;
        sharedLo = shared;
      } else {
        hi = mid;
        sharedHi = shared;
      }
    }
    size_t at = lo;
    for (size_t k : {lo, lo - 1}) {
      if (k >= suffixes_.size()) continue;
      const size_t n = CommonPrefix(Suffix(k), text);
      if (n > best.length) {
        best = {suffixes_[k], n};
        at = k;
      }
    }
    // Runs as long lie next to each other in the array; look at a few for a nearer one
    // (only for short runs, where the displacement's size matters).
    if (best.length > 0 && best.length < 256) {
      int64_t bestCost = std::llabs(best.position - near);
      for (int dir : {-1, 1}) {
        for (size_t step = 1; step <= 8; ++step) {
          const size_t k = at + dir * step;
          if (k >= suffixes_.size() || CommonPrefix(Suffix(k), text.first(best.length)) < best.length) break;
          const int64_t cost = std::llabs(suffixes_[k] - near);
          if (cost < bestCost) {
            bestCost = cost;
            best.position = suffixes_[k];
          }
        }
      }
    }
    return best;
  }

  // The run at position p of the base that text starts with (0 when p is outside).
  size_t At(int64_t p, std::span<const uint8_t> text) const {
    if (p < 0 || uint64_t(p) >= base_.size()) return 0;
    return CommonPrefix(base_.subspan(size_t(p)), text);
  }

 private:
  std::span<const uint8_t> Suffix(size_t k) const { return base_.subspan(size_t(suffixes_[k])); }

  static constexpr size_t kProbe = 6;
  static uint64_t Hash(const uint8_t* p) {
    uint64_t v = 0;
    for (size_t k = 0; k < kProbe; ++k) v = (v << 8) | p[k];
    return (v * 0x9E3779B97F4A7C15ull) >> 20;
  }

  std::span<const uint8_t> base_;
  std::vector<saidx_t> suffixes_;
  std::vector<uint64_t> seen_;
  uint64_t mask_ = 0;
};

// Writes commands: literal bytes wait until the next copy, which may take up to three
// of them into its own command.
class Writer {
 public:
  explicit Writer(Delta* out) : out_(out) {}

  void Literal(uint8_t byte) {
    out_->literals.push_back(byte);
    ++pending_;
  }
  uint32_t pending() const { return pending_; }
  int64_t source() const { return source_; }

  void Copy(int64_t from, size_t length) {
    int64_t d = from - source_;
    uint8_t command[P::kMaxCommandSize];
    if (pending_ > 0 && length <= P::kMaxMixedCopy) {
      const uint32_t mixed = std::min(pending_, P::kMaxMixedLiterals);
      LiteralRuns(pending_ - mixed);
      Put(command, P::EncodeCopy(command, mixed, uint32_t(length), d));
      pending_ = 0;
    } else {
      LiteralRuns(pending_);
      pending_ = 0;
      size_t left = length;
      while (left) {
        size_t piece = std::min<size_t>(left, P::kMaxCopy);
        if (left - piece == 1) --piece;  // no copy is one byte long
        Put(command, P::EncodeCopy(command, 0, uint32_t(piece), d));
        d = 0;
        left -= piece;
      }
    }
    source_ = from + int64_t(length);
  }

  void Finish() {
    LiteralRuns(pending_);
    pending_ = 0;
  }

 private:
  void LiteralRuns(uint32_t count) {
    while (count) {
      const uint32_t run = std::min(count, P::kMaxLiteralRun);
      uint8_t command[1];
      Put(command, P::EncodeLiteralRun(command, run));
      count -= run;
    }
  }
  void Put(const uint8_t* command, size_t size) {
    if (size == 0) throw std::logic_error("a patch command without an encoding");
    out_->commands.insert(out_->commands.end(), command, command + size);
  }

  Delta* out_;
  uint32_t pending_ = 0;
  int64_t source_ = 0;
};

// The shortest copy worth its command: a copy costs its command byte and its
// displacement, a literal costs its byte (and a share of a literal command), and a
// copy away from the lined-up base costs a displacement again to come back.
size_t Worth(int64_t d) { return DisplacementSize(d) + 4; }

// The writer's choices, tuned on the pairs of the patch benchmark (bench/patch.sh):
// how far ahead the lined-up base is looked for, how long a run there must be to
// count, how long a run elsewhere must be to be taken all the same, and by how much a
// run elsewhere must pass the lined-up one to be preferred.
constexpr size_t kLookAhead = 64;
constexpr size_t kResumeWorth = 6;
constexpr size_t kJumpWorth = 32;
constexpr size_t kAlignedSlack = 8;

}  // namespace

Delta MakeDelta(std::span<const uint8_t> base, std::span<const uint8_t> target) {
  const Matcher matcher(base);
  Delta delta;
  Writer writer(&delta);
  size_t i = 0;
  constexpr size_t kNone = SIZE_MAX;
  size_t checkedTo = 0;     // target positions up to here are known for the current line
  size_t resumeAt = kNone;  // the first of them where the line resumes
  while (i < target.size()) {
    const std::span<const uint8_t> rest = target.subspan(i);
    // Going on where the base lines up costs one displacement byte: after bytes that
    // were replaced (skip as many in the base) or inserted (skip none).
    const int64_t lined = writer.source() + writer.pending();
    Match aligned{lined, matcher.At(lined, rest)};
    if (writer.pending()) {
      const size_t inserted = matcher.At(writer.source(), rest);
      if (inserted > aligned.length) aligned = {writer.source(), inserted};
    }
    // A run elsewhere is taken only when it is longer than a few bytes (Worth).
    const Match found = matcher.MayMatch(rest) ? matcher.Longest(rest, lined) : Match{};
    Match take;
    // Where the lined-up base resumes within a few bytes, a short jump elsewhere would
    // only lose the line: the bytes in between go as literals.
    // A position's answer holds until the next copy moves the line, so each is looked
    // at once.
    bool resumes = false;
    if (aligned.length < P::kMinCopy && found.length < kJumpWorth) {
      if (resumeAt != kNone && resumeAt <= i) resumeAt = kNone;
      checkedTo = std::max(checkedTo, i);
      const size_t until = std::min(i + kLookAhead, target.size() - 1);
      while (resumeAt == kNone && checkedTo < until) {
        ++checkedTo;
        const std::span<const uint8_t> later = target.subspan(checkedTo);
        const int64_t lineThere = lined + int64_t(checkedTo - i);
        if (std::max(matcher.At(lineThere, later), matcher.At(writer.source(), later)) >= kResumeWorth)
          resumeAt = checkedTo;
      }
      resumes = resumeAt != kNone && resumeAt <= until;
    }
    if (aligned.length >= P::kMinCopy && aligned.length + kAlignedSlack >= found.length) {
      take = aligned;
    } else if (!resumes && found.length >= Worth(found.position - writer.source())) {
      take = found;
      // A longer run one byte later is worth a literal now.
      if (i + 1 < target.size() && found.length < 256 && matcher.MayMatch(target.subspan(i + 1))) {
        const Match next = matcher.Longest(target.subspan(i + 1), lined + 1);
        if (next.length > found.length + 1) take = Match{};
      }
    }
    if (take.length >= P::kMinCopy) {
      writer.Copy(take.position, take.length);
      i += take.length;
      checkedTo = i;
      resumeAt = kNone;
    } else {
      writer.Literal(target[i]);
      ++i;
    }
  }
  writer.Finish();
  return delta;
}

namespace {

// One block as stored: raw, or packed with the better method when that is smaller.
void PutBlock(Bytes& out, const Bytes& data) {
  uint8_t header[9];
  Bytes best;
  for (uint8_t method : {fmt::kMethodZlib, fmt::kMethodBzip2}) {
    if (data.empty()) break;
    Bytes piece = CompressPiece(method, data);
    if (best.empty() || piece.size() < best.size()) best = std::move(piece);
  }
  const bool packed = !best.empty() && best.size() < data.size();
  const size_t n = P::EncodeBlockHeader(header, uint32_t(data.size()), packed, uint32_t(best.size()));
  out.insert(out.end(), header, header + n);
  const Bytes& body = packed ? best : data;
  out.insert(out.end(), body.begin(), body.end());
}

// One block of a stored patch, unpacked; advances *at.
std::optional<Bytes> TakeBlock(std::span<const uint8_t> patch, size_t* at, uint64_t limit, const char* which,
                               std::string* fault) {
  const fmt::Block block{patch.data(), patch.size()};
  P::BlockHeader h;
  if (!P::DecodeBlockHeader(block, at, &h)) {
    *fault = std::string("the ") + which + " block's header is cut short";
    return std::nullopt;
  }
  if (h.length == 0) return Bytes{};
  if (!fmt::Fits(block, *at, h.stored)) {
    *fault = std::string("the ") + which + " block runs past the patch";
    return std::nullopt;
  }
  if (h.length > limit) {
    *fault = std::string("the ") + which + " block is longer than the file it makes could use";
    return std::nullopt;
  }
  const std::span<const uint8_t> data = patch.subspan(*at, h.stored);
  *at += h.stored;
  if (!(h.flags & P::kBlockPacked)) return Bytes(data.begin(), data.end());
  std::optional<Bytes> unpacked = h.stored ? DecompressPiece(data, h.length) : std::nullopt;
  if (!unpacked || unpacked->size() != h.length) {
    *fault = std::string("the ") + which + " block's packed data is damaged or unpacks to another length";
    return std::nullopt;
  }
  return unpacked;
}

}  // namespace

Bytes EncodePatch(const Delta& delta) {
  Bytes out;
  PutBlock(out, delta.commands);
  PutBlock(out, delta.literals);
  return out;
}

Bytes MakePatch(std::span<const uint8_t> base, std::span<const uint8_t> target) {
  return EncodePatch(MakeDelta(base, target));
}

std::optional<Bytes> RebuildWithPatch(std::span<const uint8_t> base, std::span<const uint8_t> patch, uint64_t limit,
                                std::string* fault) {
  size_t at = 0;
  const uint64_t commandLimit = limit > (UINT64_MAX - 16) / 4 ? UINT64_MAX : limit * 4 + 16;
  std::optional<Bytes> commands = TakeBlock(patch, &at, commandLimit, "command", fault);
  if (!commands) return std::nullopt;
  std::optional<Bytes> literals = TakeBlock(patch, &at, limit, "literal", fault);
  if (!literals) return std::nullopt;

  Bytes out;
  const fmt::Block block{commands->data(), commands->size()};
  size_t next = 0, literalAt = 0;
  int64_t source = 0;
  while (next < block.size) {
    P::Command c;
    if (!P::DecodeCommand(block, &next, &c)) {
      *fault = "the command block ends inside a command";
      return std::nullopt;
    }
    if (c.literals > literals->size() - literalAt) {
      *fault = "the commands need more literal bytes than the literal block holds";
      return std::nullopt;
    }
    if (out.size() + c.literals + c.copy > limit) {
      *fault = "the result grows past " + std::to_string(limit) + " bytes";
      return std::nullopt;
    }
    out.insert(out.end(), literals->begin() + literalAt, literals->begin() + literalAt + c.literals);
    literalAt += c.literals;
    if (!c.copy) continue;
    const int64_t from = source + c.displacement;
    if (from < 0 || uint64_t(from) + c.copy > base.size()) {
      *fault = "a copy reaches outside the base file";
      return std::nullopt;
    }
    out.insert(out.end(), base.begin() + from, base.begin() + from + c.copy);
    source = from + c.copy;
  }
  return out;
}

bool ReadPatchSizes(std::span<const uint8_t> patch, PatchSizes* out) {
  const fmt::Block block{patch.data(), patch.size()};
  size_t at = 0;
  P::BlockHeader commands, literals;
  if (!P::DecodeBlockHeader(block, &at, &commands) || !fmt::Fits(block, at, commands.stored)) return false;
  at += commands.stored;
  if (!P::DecodeBlockHeader(block, &at, &literals) || !fmt::Fits(block, at, literals.stored)) return false;
  *out = {commands.length, commands.stored, literals.length, literals.stored};
  return true;
}

}  // namespace ferry
