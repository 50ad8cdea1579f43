/*
 * Keeps one terminal line of packing progress, redrawn in place with a carriage return. Start
 * records the totals and the start time, Advance counts each packed entry and redraws at most
 * every 100 ms, and Finish blanks the line; Start must come before Advance for the rate and totals
 * to be right.
 */
#include "builder/build_progress.h"

#include <unistd.h>

#include <cinttypes>

namespace ferry {

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

std::string Megabytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", double(bytes) / 1e6);
  return text;
}

}  // namespace

bool BuildProgress::WantedOn(int fd, bool quiet) { return !quiet && isatty(fd) == 1; }

std::string BuildProgress::Line(uint64_t filesDone, uint64_t files, uint64_t bytesDone, uint64_t bytes,
                                double seconds) {
  std::string line = "packing " + std::to_string(filesDone) + "/" + std::to_string(files) + " files, " +
                     Megabytes(bytesDone) + "/" + Megabytes(bytes) + " MB";
  // A rate from less than a moment's work says nothing yet.
  if (seconds >= 0.5 && bytesDone > 0) {
    const double rate = double(bytesDone) / seconds;
    char text[64];
    // E.g. 12.5 MB in 0.5 s gives 25.0 MB/s; (188.8 − 12.5) / 25 ≈ 7 s left.
    std::snprintf(text, sizeof text, ", %.1f MB/s, %.0f s left", rate / 1e6, double(bytes - bytesDone) / rate);
    line += text;
  }
  return line;
}

void BuildProgress::Start(uint64_t files, uint64_t bytes) {
  files_ = files;
  bytes_ = bytes;
  start_ = std::chrono::steady_clock::now();
  // Dating the last draw one interval back lets the first Advance draw at once.
  lastDraw_ = start_ - kRedrawEvery;
  if (enabled_) Draw();
}

void BuildProgress::Advance(uint64_t bytes) {
  ++filesDone_;
  bytesDone_ += bytes;
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // The last entry always draws, so the final figures show even inside the interval.
  if (now - lastDraw_ < kRedrawEvery && filesDone_ != files_) return;
  lastDraw_ = now;
  Draw();
}

void BuildProgress::Draw() {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::string line = Line(filesDone_, files_, bytesDone_, bytes_, seconds);
  const size_t width = line.size();
  // Blank out the rest of a longer earlier line.
  if (width < drawnWidth_) line.append(drawnWidth_ - width, ' ');
  // The unpadded width is kept, so padding covers only visible text.
  drawnWidth_ = width;
  std::fprintf(out_, "\r%s", line.c_str());
  std::fflush(out_);
}

void BuildProgress::Finish() {
  if (!enabled_ || drawnWidth_ == 0) return;
  // Spaces wipe the text, and the second return puts later output at column zero.
  std::fprintf(out_, "\r%s\r", std::string(drawnWidth_, ' ').c_str());
  std::fflush(out_);
  drawnWidth_ = 0;
}

}  // namespace ferry
