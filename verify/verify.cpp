/*
 * Runs one verification from start to end and folds every problem into the result's status and
 * reasons. It checks the installer, the tools and the driver, starts the display, clones a
 * throwaway prefix from the cached template, and copies the installer, its volumes and the driver
 * into a work folder inside that prefix. Three snapshots bracket the work: before installing,
 * after the installer (a silent run or a wizard walk whose page bitmaps become PNGs), and after
 * every uninstall command the installation registered. Compare turns each pair into Changes.
 * PrefixGuard removes the prefix, or only stops its Wine server, on every way out, exceptions
 * included.
 */
#include "verify/verify.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>

#include "builder/errors.h"
#include "builder/volumes.h"
#include "verify/prefix.h"
#include "verify/wine_runner.h"

namespace ferry::wine {

namespace fs = std::filesystem;

namespace {

// A timeout decides the meaning before the exit code does, so a stopped run never gets words meant
// for a real exit code; uninstaller picks which of ExitMeaning's two tables applies.
ProgramRun FromRun(const std::string& command, const InstallerRun& run, bool uninstaller) {
  ProgramRun p;
  p.command = command;
  p.exitCode = run.exitCode;
  p.timedOut = run.timedOut;
  p.boxes = run.boxes;
  p.meaning = run.timedOut ? "did not end in time and was stopped" : ExitMeaning(run.exitCode, uninstaller);
  return p;
}

// The program and switches of an uninstall command: a quoted program, else the text up
// to the first ".exe".
bool SplitCommand(const std::string& command, std::string* program, std::vector<std::string>* arguments) {
  // Whatever follows the program; it is split into switches at the end.
  std::string rest;
  if (!command.empty() && command[0] == '"') {
    const size_t close = command.find('"', 1);
    if (close == std::string::npos) return false;
    *program = command.substr(1, close - 1);
    rest = command.substr(close + 1);
  } else {
    const size_t exe = Lower(command).find(".exe");
    if (exe == std::string::npos) return false;
    *program = command.substr(0, exe + 4);
    rest = command.substr(exe + 4);
  }
  *arguments = SplitArguments(rest);
  // A command that opens with two quotes gives an empty program, which counts as unreadable.
  return !program->empty();
}

// The uninstall registrations the installation added: key -> command to run quietly.
std::map<std::string, std::string> UninstallCommands(const Changes& installed) {
  // Both maps are keyed by registry key, so each registration ends up with at most one command.
  std::map<std::string, std::string> plain, quiet;
  for (const ValueChange& v : installed.values) {
    // Only values the installation added or changed can hold a command, and only if their type
    // name contains "SZ".
    if (v.change == Change::Removed || v.value.type.find("SZ") == std::string::npos) continue;
    // Matched on the lowercased key. The trailing backslash means only keys below Uninstall count;
    // the Uninstall key itself never matches.
    const size_t at = Lower(v.key).find("\\windows\\currentversion\\uninstall\\");
    if (at == std::string::npos) continue;
    // Value names are compared ignoring case.
    if (EqualsNoCase(v.name, "QuietUninstallString")) quiet[v.key] = v.value.data;
    if (EqualsNoCase(v.name, "UninstallString")) plain[v.key] = v.value.data;
  }
  // Without a quiet command the plain one runs with /S, the switch of Ferry's
  // uninstaller and of most others.
  for (const auto& [key, command] : plain)
    if (!quiet.count(key)) quiet[key] = command + " /S";
  // Key -> quiet command; being a std::map, the uninstallers run in key order.
  return quiet;
}

// The first problem sets the status. An install failure replaces a leftovers status, but nothing
// replaces an install failure: leftovers (4) then install failed (2) gives 2, and install failed
// then leftovers stays 2. Every reason line is kept whatever the status becomes.
void Reason(VerifyResult* r, int status, const std::string& why) {
  if (r->status == kVerifyClean || (status == kVerifyInstallFailed && r->status != kVerifyInstallFailed))
    r->status = status;
  r->reasons.push_back(why);
}

// Removes the throwaway prefix and, through it, every Wine process of the run.
struct PrefixGuard {
  // Empty until CloneTemplate fills it; while it is empty the destructor does nothing.
  fs::path prefix;
  bool keep = false;
  // With keep, only the prefix's wineserver is told to end, and the prefix's files stay; otherwise
  // DiscardPrefix removes the whole prefix.
  ~PrefixGuard() {
    if (prefix.empty()) return;
    if (keep)
      RunCommand("WINEPREFIX=" + ShellQuote(prefix.string()) + " wineserver -k >/dev/null 2>&1");
    else
      DiscardPrefix(prefix);
  }
};

}  // namespace

// kNotStarted and kKilled are tested first because they are outside both tables. Any code neither
// table names is reported as its number.
std::string ExitMeaning(long code, bool uninstaller) {
  if (code == kNotStarted) return "could not be started";
  if (code == kKilled) return "did not end in time and was stopped";
  if (uninstaller) {
    switch (code) {
      case 0: return "everything was removed";
      case 1: return "the user answered No; nothing was removed";
      case 2: return "its log is damaged or unfinished; nothing was removed";
      case 3: return "some things could not be removed";
      case 4: return "an unknown switch; nothing was removed";
      case -2: return "removed; some files go at the next restart";
    }
    return "ended with " + std::to_string(code);
  }
  switch (code) {
    case 0: return "installed";
    case -1: return "the package could not be loaded (missing or damaged)";
    case -2: return "installed; Windows must restart";
    case 1602: return "cancelled";
    case 5: return "failed: the folder cannot be created";
    case 10: return "failed: a file is in use";
    case 11: return "failed: not enough space";
    case 21: return "failed: damaged data";
    case 22: return "failed: access denied";
    case 31: return "failed: invalid data";
    case 35: return "failed: a required file is missing";
  }
  return "failed with exit code " + std::to_string(code);
}

// A space or tab outside quotes ends a word. Quote characters toggle quoting and stay in the word.
// any tells a word apart from no word, so runs of blanks give no empty words. Example: `
// /DIR="C:\a b"  /S` gives {`/DIR="C:\a b"`, `/S`}. If a quote is never closed, the rest of the
// text stays one word.
std::vector<std::string> SplitArguments(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  bool quoted = false, any = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if ((c == ' ' || c == '\t') && !quoted) {
      if (any) out.push_back(word);
      word.clear();
      any = false;
      continue;
    }
    word += c;
    any = true;
  }
  if (any) out.push_back(word);
  return out;
}

// Reads the little-endian BMP header fields at fixed offsets: pixel data offset at 10, info header
// size at 14, width at 18, height at 22, bits per pixel at 28 and compression at 30.
bool PngFromBmp(const std::vector<uint8_t>& bmp, PagePicture* out) {
  auto u32 = [&](size_t at) { return uint32_t(bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 | uint32_t(bmp[at + 3]) << 24); };
  auto u16 = [&](size_t at) { return uint32_t(bmp[at] | bmp[at + 1] << 8); };
  // 54 bytes is the 14-byte file header plus the 40-byte info header, so every fixed field read
  // below lies inside the vector.
  if (bmp.size() < 54 || bmp[0] != 'B' || bmp[1] != 'M') return false;
  const uint32_t offset = u32(10), headerSize = u32(14);
  const int32_t width = int32_t(u32(18)), height = int32_t(u32(22));
  // Only uncompressed 24-bit pictures are accepted. Width must be 1..16384 and height ±16384; a
  // negative height means the rows are stored top-down.
  if (headerSize < 40 || u16(28) != 24 || u32(30) != 0 || width <= 0 || width > 16384 || height == 0 ||
      height > 16384 || height < -16384)
    return false;
  const uint32_t rows = uint32_t(height < 0 ? -height : height);
  // Each stored row is padded to a multiple of 4 bytes: a width of 5 needs 15 bytes, so the stride
  // is 16.
  const uint64_t stride = (uint64_t(width) * 3 + 3) & ~uint64_t(3);
  // offset is checked against the size before the subtraction, so the subtraction cannot wrap.
  // With the 16384 limits, the 64-bit product stays far below any overflow.
  if (offset > bmp.size() || stride * rows > bmp.size() - offset) return false;
  std::vector<uint8_t> rgb(size_t(width) * rows * 3);
  for (uint32_t y = 0; y < rows; ++y) {
    // With a positive height the rows are stored bottom-up, so output row y reads stored row
    // rows-1-y; with a negative height the rows are read in order.
    const uint8_t* src = bmp.data() + offset + stride * (height > 0 ? rows - 1 - y : y);
    uint8_t* dst = rgb.data() + size_t(y) * size_t(width) * 3;
    for (int32_t x = 0; x < width; ++x) {
      // BMP stores each pixel as blue, green, red, while PNG_FORMAT_RGB wants red first, so the
      // outer bytes trade places.
      dst[x * 3] = src[x * 3 + 2];
      dst[x * 3 + 1] = src[x * 3 + 1];
      dst[x * 3 + 2] = src[x * 3];
    }
  }
  // libpng's simplified API needs a zeroed png_image with its version set.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = uint32_t(width);
  image.height = rows;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // The first call, with a null buffer, only reports the size needed. The second call writes the
  // PNG and sets size to the bytes it actually used, and the resize trims to that. A row stride of
  // 0 means the rows are packed at width*3.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr)) return false;
  out->png.resize(size);
  if (!png_image_write_to_memory(&image, out->png.data(), &size, 0, rgb.data(), 0, nullptr)) return false;
  out->png.resize(size);
  out->width = uint32_t(width);
  out->height = rows;
  return true;
}

VerifyResult Verify(const VerifyOptions& o, void (*progress)(const char*)) {
  const auto started = std::chrono::steady_clock::now();
  // Puts the seconds since start in front of each progress line, padded to five characters ("
  // 12.3 s  "). Nothing is sent when progress is null.
  auto tell = [&](const std::string& line) {
    char at[32];
    std::snprintf(at, sizeof at, "%5.1f s  ",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    if (progress) progress((at + line).c_str());
  };
  std::error_code ec;
  // These checks come before anything is started, so failing here needs no cleanup.
  if (!fs::is_regular_file(o.installer, ec))
    throw UserError(o.installer.string(), 0, "no such installer (give the setup.exe to verify)");
  // Names every missing tool in one message: the programs joined by commas, the packages joined by
  // spaces so they drop straight into apt-get.
  std::vector<MissingTool> missing = MissingTools();
  if (!missing.empty()) {
    std::string programs, packages;
    for (const MissingTool& m : missing) {
      programs += (programs.empty() ? "" : ", ") + m.program;
      packages += (packages.empty() ? "" : " ") + m.package;
    }
    throw UserError("verify runs installers under Wine on an X display of Xvfb, and " + programs +
                    " cannot be found; on Debian install them as root: dpkg --add-architecture i386 && apt-get "
                    "update && apt-get install " + packages);
  }
  if (access(DriverProgram().c_str(), R_OK) != 0)
    throw UserError("cannot find the Windows helper ferry-driver.exe at " + DriverProgram() +
                    " (build Ferry's cross tree, or set FERRY_DRIVER)");

  VerifyResult r;
  r.installer = o.installer.string();
  // A group choice also needs the wizard walk. Pictures are only kept with --wizard, which is why
  // a walk for a group alone is named "wizard, without pictures".
  const bool walk = o.wizard || o.group >= 0;
  r.mode = o.wizard ? "wizard" : walk ? "wizard, without pictures" : "silent";

  Display display;
  std::string error;
  if (!display.Start(&error)) throw UserError(error);
  const fs::path cache = CacheFolder();
  // The runner script keeps its own files (locks, the display it would start) there.
  setenv("FERRY_BUILD_DIR", cache.c_str(), 1);
  if (!EnsureTemplate(cache, progress, &error)) throw UserError(error);
  // The guard is declared before CloneTemplate, so a prefix that gets made is removed even when a
  // later step throws.
  PrefixGuard guard;
  guard.keep = o.keepPrefix;
  if (!CloneTemplate(cache, &guard.prefix, &error)) throw UserError(error);
  r.prefix = guard.prefix.string();
  UsePrefix(guard.prefix);
  tell("prefix " + r.prefix);

  // The installer runs from the run's work folder (in the prefix's folder, outside
  // drive C), so that nothing it writes beside itself lands in the user's folder.
  const fs::path work = guard.prefix / "ferry-verify";
  // An error here is not checked on its own; it shows up as the copy's error just below.
  fs::create_directories(work, ec);
  const fs::path setup = work / "setup.exe";
  fs::copy_file(o.installer, setup, ec);
  if (ec) throw UserError(o.installer.string(), 0, "cannot be read: " + ec.message());
  // A spanned installer's volumes go beside it, under the names it looks for.
  for (int k = 1; k <= kMaxVolumes && fs::exists(VolumePath(o.installer, k)); ++k) {
    fs::copy_file(VolumePath(o.installer, k), VolumePath(setup, k), ec);
    if (ec) throw UserError(VolumePath(o.installer, k).string(), 0, "cannot be read: " + ec.message());
  }
  // The driver runs from the work folder too: the prefix sees nothing else of the host.
  const fs::path driver = work / "ferry-driver.exe";
  fs::copy_file(DriverProgram(), driver, ec);
  if (ec) throw UserError("cannot copy the Windows helper " + DriverProgram() + ": " + ec.message());
  // Overrides any value the user set, so anything that reads FERRY_DRIVER from here on finds the
  // copy inside the prefix.
  setenv("FERRY_DRIVER", driver.c_str(), 1);
  if (!SeparateFromHost(guard.prefix, work, &error)) throw UserError(error);

  tell("snapshot before installing");
  Snapshot clean, before, installedState, after;
  // The template's hashes, read once: the copy keeps every file's size and time.
  const fs::path hashes = cache / "wine-template.files.json";
  const bool known = LoadFileStates(hashes, &clean);
  if (!TakeSnapshot(&clean, &before, &error)) throw UserError(error);
  if (!known) SaveFileStates(before.files, hashes);

  std::vector<std::string> arguments = SplitArguments(o.arguments);
  // The command line limits the timeout to 5..86400 seconds, so the milliseconds (at most
  // 86,400,000) fit in an int.
  const int timeoutMs = o.timeoutSeconds * 1000;
  InstallerRun run;
  if (walk) {
    tell("installing: walking the wizard with Next");
    std::vector<std::string> a = {"/V"};
    a.insert(a.end(), arguments.begin(), arguments.end());
    run = WalkWizard(setup, a, work / "page-", o.group, timeoutMs);
    std::vector<fs::path> pictures;
    // Collects the page-*.bmp files the walk wrote into the work folder. Sorting the names puts
    // numbered pages ("page-01", "page-02") in order.
    for (const fs::directory_entry& e : fs::directory_iterator(work, ec))
      if (e.path().filename().string().rfind("page-", 0) == 0 && e.path().extension() == ".bmp")
        pictures.push_back(e.path());
    std::sort(pictures.begin(), pictures.end());
    for (const fs::path& p : pictures) {
      PagePicture page;
      page.name = p.stem().string();
      const std::string bytes = ReadText(p);
      // Pages are converted even for a group-only walk but kept only with --wizard. A bitmap that
      // cannot be converted is left out without a word.
      if (PngFromBmp(std::vector<uint8_t>(bytes.begin(), bytes.end()), &page) && o.wizard)
        r.pages.push_back(std::move(page));
    }
  } else {
    tell("installing silently");
    std::vector<std::string> a = {"/VERYSILENT"};
    a.insert(a.end(), arguments.begin(), arguments.end());
    run = RunUnattended(setup, a, Answer::Yes, timeoutMs);
  }
  // Records the command as it would read, with the user's switches given verbatim.
  r.install = FromRun(std::string(walk ? "setup.exe /V" : "setup.exe /VERYSILENT") +
                          (o.arguments.empty() ? "" : " " + o.arguments),
                      run, false);
  // Records the programs still running after the wait.
  r.install.stillRunning = WaitForPrograms(guard.prefix, 15);
  // The timeout is checked first. Exit code -2 counts as success ("installed; Windows must
  // restart").
  if (run.timedOut)
    Reason(&r, kVerifyInstallFailed, "the installer did not end within " + std::to_string(o.timeoutSeconds) + " s");
  else if (run.exitCode != 0 && run.exitCode != -2)
    Reason(&r, kVerifyInstallFailed,
           "the installer ended with " + std::to_string(run.exitCode) + ": " + r.install.meaning);

  tell("snapshot after installing");
  // Passing before lets this snapshot reuse hashes of files the installer did not touch.
  if (!TakeSnapshot(&before, &installedState, &error)) throw UserError(error);
  r.installed = Compare(before, installedState, DriveC());

  const std::map<std::string, std::string> commands = UninstallCommands(r.installed);
  // Only added while nothing else is wrong, so a failed installer is not also blamed for the
  // uninstaller it never registered.
  if (commands.empty() && r.status == kVerifyClean)
    Reason(&r, kVerifyLeftovers, "the installation registered no uninstaller (no UninstallString)");
  for (const auto& [key, command] : commands) {
    tell("uninstalling: " + command);
    std::string program;
    std::vector<std::string> switches;
    // An unreadable command is recorded as not started, the run counts as leftovers, and the next
    // registration is still tried.
    if (!SplitCommand(command, &program, &switches)) {
      ProgramRun p;
      p.command = command;
      p.exitCode = kNotStarted;
      p.meaning = "cannot be read as a program and its switches";
      r.uninstalls.push_back(p);
      Reason(&r, kVerifyLeftovers, "the uninstall command of " + key + " cannot be run: " + command);
      continue;
    }
    InstallerRun u = RunWindowsProgram(program, switches, Answer::Yes, timeoutMs);
    ProgramRun p = FromRun(command, u, true);
    // The uninstaller's helper removes the uninstaller once it has ended.
    p.stillRunning = WaitForPrograms(guard.prefix, 30);
    // The same success rule as for the installer (0 or -2), but a failing uninstaller only ever
    // sets the leftovers status.
    if (u.timedOut || (u.exitCode != 0 && u.exitCode != -2))
      Reason(&r, kVerifyLeftovers, "the uninstaller " + program + " " + p.meaning);
    r.uninstalls.push_back(p);
  }

  tell("snapshot after uninstalling");
  // after is compared with before, not with installedState: leftovers are what install plus
  // uninstall left against the state before installing. installedState only lends its hashes.
  if (!TakeSnapshot(&installedState, &after, &error)) throw UserError(error);
  r.leftovers = Compare(before, after, DriveC());
  // Marks the changes the --allow patterns match and returns how many are not allowed.
  r.leftoverCount = ApplyAllowPatterns(&r.leftovers, o.allow);
  if (r.leftoverCount)
    Reason(&r, kVerifyLeftovers,
           "the uninstallation left " + std::to_string(r.leftoverCount) + " change" + (r.leftoverCount == 1 ? "" : "s") +
               " behind");
  // The time covers the whole run, snapshots included.
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return r;
}

}  // namespace ferry::wine
