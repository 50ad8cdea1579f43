// The progress line of `ferry build` on a terminal: files and bytes done, the rate and
// the time left. Nothing is drawn when the stream is not a terminal or when asked to
// be quiet, so logs and pipes get no control characters.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace ferry {

class BuildProgress {
 public:
  // Draws on `out` only when `enabled`.
  BuildProgress(std::FILE* out, bool enabled) : out_(out), enabled_(enabled) {}
  // A build that ends early (an error on its way to stderr) leaves no half line.
  ~BuildProgress() { Finish(); }
  BuildProgress(const BuildProgress&) = delete;
  BuildProgress& operator=(const BuildProgress&) = delete;
  // Whether progress belongs on the stream with descriptor fd: a terminal, not quiet.
  static bool WantedOn(int fd, bool quiet);

  bool enabled() const { return enabled_; }
  void Start(uint64_t files, uint64_t bytes);
  // One more entry packed, with its source bytes. Redraws a few times a second.
  void Advance(uint64_t bytes);
  // Clears the line.
  void Finish();

  // The line for these figures, e.g. "packing 120/2000 files, 12.5/188.8 MB,
  // 25.0 MB/s, 7 s left".
  static std::string Line(uint64_t filesDone, uint64_t files, uint64_t bytesDone, uint64_t bytes, double seconds);

 private:
  void Draw();
  std::FILE* out_;
  bool enabled_;
  uint64_t files_ = 0, bytes_ = 0, filesDone_ = 0, bytesDone_ = 0;
  std::chrono::steady_clock::time_point start_, lastDraw_;
  size_t drawnWidth_ = 0;
};

}  // namespace ferry
