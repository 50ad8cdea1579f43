// The Linux (POSIX) side of builder/platform.h.
#include "builder/platform.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ferry::platform {

namespace fs = std::filesystem;

namespace {

// The name iconv is asked for is "CP" followed by the number, so code page 1252 becomes "CP1252".
// Whether iconv accepts that name decides KnownCodePage and the two conversions.
std::string CodePageName(unsigned codepage) { return "CP" + std::to_string(codepage); }

// Owns one iconv descriptor for its own scope. iconv_open reports failure as iconv_t(-1), which
// ok() tests and the destructor skips.
struct Converter {
  iconv_t cd;
  Converter(const std::string& to, const std::string& from) : cd(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(cd);
  }
  bool ok() const { return cd != iconv_t(-1); }
};

}  // namespace

// On POSIX argv already holds the bytes as given, so they pass through unchanged.
std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void PrepareConsole() {}

fs::path PathFromUtf8(std::string_view utf8) { return fs::path(utf8); }

std::string Utf8Of(const fs::path& path) { return path.string(); }

fs::path OwnExecutable() {
  std::error_code ec;
  // /proc/self/exe is a link to the running program, so reading it yields the resolved path. Any
  // error yields an empty path.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self;
}

std::optional<std::string> Environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

bool KnownCodePage(unsigned codepage) { return Converter(CodePageName(codepage), "UTF-8").ok(); }

std::optional<std::string> EncodeCodePage(std::string_view utf8, unsigned codepage) {
  Converter c(CodePageName(codepage), "UTF-8");
  if (!c.ok()) return std::nullopt;
  std::string in(utf8);
  // The output gets twice the input plus 8 bytes. If iconv meets a character the code page lacks,
  // or runs out of room, it returns -1, and either case ends in nullopt.
  std::vector<char> out(in.size() * 2 + 8);
  char* src = in.data();
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  if (iconv(c.cd, &src, &srcLeft, &dst, &dstLeft) == size_t(-1)) return std::nullopt;
  return std::string(out.data(), out.size() - dstLeft);
}

std::optional<std::string> DecodeCodePage(std::string_view text, unsigned codepage, std::string_view replacement) {
  Converter c("UTF-8", CodePageName(codepage));
  if (!c.ok()) return std::nullopt;
  std::string in(text);
  char* src = in.data();
  size_t srcLeft = in.size();
  // Each call converts until it hits a byte it cannot convert. The output made so far is kept
  // before that byte is replaced.
  std::vector<char> buffer(in.size() * 4 + 8);
  std::string out;
  while (srcLeft > 0) {
    char* dst = buffer.data();
    size_t dstLeft = buffer.size();
    size_t result = iconv(c.cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buffer.data(), buffer.size() - dstLeft);
    if (result == size_t(-1)) {
      // A byte without a character, or a lead byte without its trail: one
      // replacement, then on from the next byte.
      out += replacement;
      ++src;
      --srcLeft;
      // Resets the descriptor's shift state, so the byte after the skipped one starts fresh.
      iconv(c.cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

std::string MakeFolder(const fs::path& path) {
  struct stat st;
  // lstat does not follow links, so a link to a folder is reported as in the way. EEXIST from
  // mkdir means the name appeared after the check, and the second lstat then looks at what it is.
  if (lstat(path.c_str(), &st) != 0) {
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return path.string() + ": " + std::strerror(errno);
    if (lstat(path.c_str(), &st) != 0) return path.string() + ": " + std::strerror(errno);
  }
  if (!S_ISDIR(st.st_mode)) return path.string() + " is in the way (a file or link, not a folder)";
  return {};
}

std::string WriteNewFile(const fs::path& path, std::span<const uint8_t> bytes, bool executable) {
  // O_EXCL with O_NOFOLLOW makes open fail on any existing name, a link included.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, executable ? 0755 : 0644);
  if (fd < 0) return path.string() + (errno == EEXIST ? " already exists" : ": " + std::string(std::strerror(errno)));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that makes no progress but sets no errno is reported as ENOSPC.
    if (n <= 0) {
      const std::string why = path.string() + ": " + std::strerror(n < 0 ? errno : ENOSPC);
      close(fd);
      return why;
    }
    done += size_t(n);
  }
  if (close(fd) != 0) return path.string() + ": " + std::strerror(errno);
  return {};
}

std::string RenameOver(const fs::path& from, const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return std::strerror(errno);
  return {};
}

int RunProgram(const std::vector<std::string>& words, const fs::path& folder, std::string* error) {
  int report[2];
  if (pipe(report) != 0) {
    *error = std::strerror(errno);
    return -1;
  }
  // The write end closes on exec. A program that starts therefore leaves the parent's read at end
  // of file, with nothing written.
  fcntl(report[1], F_SETFD, FD_CLOEXEC);
  // Output still buffered at fork would otherwise be written by both processes.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    *error = std::strerror(errno);
    return -1;
  }
  if (child == 0) {
    close(report[0]);
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    int failure = 0;
    // dup2(2, 1) sends the program's standard output to ferry's standard error.
    if (chdir(folder.c_str()) != 0 || dup2(2, 1) < 0) {
      failure = errno;
    } else {
      execvp(argv[0], argv.data());
      failure = errno;
    }
    // The parent learns why through the pipe; a started program closes it unread.
    ssize_t ignored = write(report[1], &failure, sizeof failure);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  int failure = 0;
  // A full int arrives only when the child wrote why it failed.
  const bool failed = read(report[0], &failure, sizeof failure) == ssize_t(sizeof failure);
  close(report[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (failed) {
    *error = std::strerror(failure);
    return -1;
  }
  // A child that did not exit normally is reported by its signal number.
  if (!WIFEXITED(status)) {
    *error = "it was ended by signal " + std::to_string(WTERMSIG(status));
    return -1;
  }
  return WEXITSTATUS(status);
}

}  // namespace ferry::platform
