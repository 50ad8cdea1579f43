// The one kind of error the build tool reports to its user: a one-line message,
// optionally tied to a file and line. main() prints it as "ferry: FILE:LINE: text"
// and exits with code 1; anything else escaping is a bug in ferry itself.
#pragma once

#include <stdexcept>
#include <string>

namespace ferry {

class UserError : public std::runtime_error {
 public:
  explicit UserError(const std::string& message) : std::runtime_error(message) {}
  UserError(std::string file, int line, const std::string& message)
      : std::runtime_error(message), file_(std::move(file)), line_(line) {}

  const std::string& file() const { return file_; }
  int line() const { return line_; }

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
};

}  // namespace ferry
