// The errors the build tool reports. A UserError is the project's (or the command
// line's) fault: a one-line message, optionally tied to a file and line, that main()
// prints as "ferry: FILE:LINE: text" before it exits with code 1. When the project
// reader finds several mistakes that do not depend on each other, the first carries
// the others (`others()`), and main() prints one line for each. An InternalError is
// ferry's own fault, found before it could do harm.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace ferry {

class UserError : public std::runtime_error {
 public:
  explicit UserError(const std::string& message) : std::runtime_error(message) {}
  UserError(std::string file, int line, const std::string& message)
      : std::runtime_error(message), file_(std::move(file)), line_(line) {}

  const std::string& file() const { return file_; }
  int line() const { return line_; }
  // The further mistakes found in the same run, in the order of their lines.
  const std::vector<UserError>& others() const { return others_; }
  void set_others(std::vector<UserError> others) { others_ = std::move(others); }

  // "FILE:LINE: message", "FILE: message" or "message".
  std::string Describe() const {
    std::string out;
    if (!file_.empty()) {
      out += file_;
      if (line_ > 0) out += ":" + std::to_string(line_);
      out += ": ";
    }
    return out + what();
  }

 private:
  std::string file_;
  int line_ = 0;
  std::vector<UserError> others_;
};

// A block ferry made that the engine would refuse when it loads the package: a bug
// in ferry, never in the project (the project reader refuses every input that could
// lead to one, with its line). main() prints "ferry: internal error: text" and exits
// with code 3; the installer is not written.
class InternalError : public std::logic_error {
 public:
  explicit InternalError(const std::string& message) : std::logic_error(message) {}
};

}  // namespace ferry
