/*
 * Runs the project's signing command on a program without a shell: ParseSigningCommand checks and
 * splits the template when the project is read, FillSigningCommand puts real paths and environment
 * values into its words, and SignProgram drives both through a private scratch folder. SignProgram
 * writes the unsigned bytes to that folder, runs the filled command there, and reads back either
 * the same file (for {file}) or the {out} file. The result is accepted only when it is a sound
 * Windows program that grew. The folder is removed on return and on every thrown error alike.
 */
#include "builder/signing.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>


#include "builder/errors.h"
#include "builder/output_file.h"
#include "builder/platform.h"
#include "builder/windows_program.h"

namespace ferry {

namespace fs = std::filesystem;

namespace {

// Each placeholder a word may hold; {env:NAME} is checked on its own.
bool KnownPlaceholder(std::string_view name) {
  // A name of just "env:" fails, so {env:} is reported as an unknown placeholder.
  return name == "in" || name == "out" || name == "file" || (name.starts_with("env:") && name.size() > 4);
}

// The placeholders of a word, in order; false when a brace is left open.
bool Placeholders(const std::string& word, std::vector<std::string>* names) {
  // Each search resumes after the last closing brace, so "{in}{out}" yields "in" then "out".
  for (size_t at = word.find('{'); at != std::string::npos; at = word.find('{', at + 1)) {
    size_t close = word.find('}', at);
    if (close == std::string::npos) return false;
    names->push_back(word.substr(at + 1, close - at - 1));
    // Any '{' between here and the closing brace becomes part of the name, which KnownPlaceholder
    // then rejects.
    at = close;
  }
  return true;
}

// A private folder of the system's temporary folder, removed with the object.
class ScratchFolder {
 public:
  // Throws UserError when no folder can be made, so a constructed object always holds an existing
  // path.
  ScratchFolder() {
#ifdef _WIN32
    // A name that did not exist, made here (create_directory fails on an existing one).
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      fs::path p = fs::temp_directory_path() / ("ferry-sign-" + std::to_string(std::rand()) + std::to_string(attempt));
      std::error_code ec;
      if (fs::create_directory(p, ec)) path_ = p;
    }
#else
    std::string pattern = (fs::temp_directory_path() / "ferry-sign-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and makes the folder in one step.
    if (mkdtemp(pattern.data())) path_ = pattern;
#endif
    if (path_.empty()) throw UserError("cannot make a temporary folder for signing: " + std::string(std::strerror(errno)));
  }
  // Errors are swallowed so that cleanup during a thrown UserError cannot throw again.
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Renders words for error messages; a word that is empty or holds a blank or a quote is wrapped in
// single quotes, so ["sign", "my cert.pfx"] shows as sign 'my cert.pfx'.
std::string Shown(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    out += w.find_first_of(" \t'\"") == std::string::npos && !w.empty() ? w : "'" + w + "'";
  }
  return out;
}

}  // namespace

std::string ParseSigningCommand(const std::string& text, std::vector<std::string>* words) {
  words->clear();
  std::string word;
  bool inWord = false;
  char quote = 0;
  // Inside double quotes, a backslash escapes only '"' or '\'; inside single quotes, everything is
  // literal. Outside quotes, a backslash takes any next character, and a trailing backslash stays
  // as itself.
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else if (c == '\\' && quote == '"' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
        word += text[++i];
      } else {
        word += c;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
      // Setting inWord here keeps an empty pair of quotes as an empty word, so a "" b gives three
      // words.
      inWord = true;
    } else if (c == '\\' && i + 1 < text.size()) {
      word += text[++i];
      inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (inWord) words->push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quote) return std::string("a ") + quote + " quote is not closed";
  if (inWord) words->push_back(word);
  if (words->empty()) return "it names no program";
  int in = 0, out = 0, file = 0;
  for (const std::string& w : *words) {
    std::vector<std::string> names;
    if (!Placeholders(w, &names)) return "\"" + w + "\" opens a { without closing it";
    for (const std::string& n : names) {
      if (!KnownPlaceholder(n))
        return "unknown placeholder {" + n + "}; the command may hold {in}, {out}, {file} and {env:NAME}";
      in += n == "in";
      out += n == "out";
      file += n == "file";
    }
  }
  // Exactly one of two shapes is accepted: "osslsigncode sign -in {in} -out {out}" counts in=1,
  // out=1, file=0, and "signtool sign {file}" counts file=1. Mixing them, or naming {in} twice, is
  // refused.
  if (!(in == 1 && out == 1 && file == 0) && !(file == 1 && in == 0 && out == 0))
    return "it must name the program to sign once, either as {in} and the signed copy as {out} (osslsigncode "
           "sign ... -in {in} -out {out}) or as {file} for a command that signs in place (signtool sign ... {file})";
  return "";
}

// Expects words that passed ParseSigningCommand, so every '{' has a '}' and every other name
// begins with "env:". Text around placeholders is kept: "-pass={env:PW}" with PW=x becomes
// "-pass=x".
std::vector<std::string> FillSigningCommand(const SigningCommand& command, const std::string& in,
                                            const std::string& out) {
  std::vector<std::string> filled;
  for (const std::string& w : command.words) {
    std::string result;
    size_t at = 0;
    for (size_t open = w.find('{'); open != std::string::npos; open = w.find('{', at)) {
      const size_t close = w.find('}', open);
      result += w.substr(at, open - at);
      const std::string name = w.substr(open + 1, close - open - 1);
      // {file} takes the `in` path, because a command that signs in place rewrites the unsigned
      // copy itself.
      if (name == "in" || name == "file") {
        result += in;
      } else if (name == "out") {
        result += out;
      } else {
        const std::string variable = name.substr(4);
        const std::optional<std::string> value = platform::Environment(variable);
        if (!value)
          throw UserError(command.file, command.line,
                          "the signing command uses {env:" + variable + "}, but " + variable + " is not set");
        result += *value;
      }
      at = close + 1;
    }
    filled.push_back(result + w.substr(at));
  }
  return filled;
}

std::vector<uint8_t> SignProgram(const SigningCommand& command, std::span<const uint8_t> program,
                                 const std::string& what) {
  // Declared first, so its destructor deletes both files after every exit from this function.
  ScratchFolder scratch;
  const fs::path unsigned_ = scratch.path() / "unsigned.exe";
  const fs::path signed_ = scratch.path() / "signed.exe";
  {
    std::ofstream f(unsigned_, std::ios::binary);
    f.write(reinterpret_cast<const char*>(program.data()), std::streamsize(program.size()));
    if (!f.flush()) throw UserError("cannot write " + platform::Utf8Of(unsigned_) + " to sign " + what);
  }
  bool inPlace = false;
  // Same test as the {file} count in ParseSigningCommand; it decides which file holds the result.
  for (const std::string& w : command.words) inPlace |= w.find("{file}") != std::string::npos;
  const std::vector<std::string> words = FillSigningCommand(command, platform::Utf8Of(unsigned_), platform::Utf8Of(signed_));
  std::string error;
  const int code = platform::RunProgram(words, command.folder, &error);
  // A negative code means the program could not be started at all, as opposed to a non-zero exit.
  if (code < 0)
    throw UserError(command.file, command.line,
                    "cannot run the signing command \"" + words[0] + "\" for " + what + ": " + error);
  if (code != 0)
    throw UserError(command.file, command.line,
                    "the signing command failed for " + what + " (exit code " + std::to_string(code) + "): " + Shown(words));
  const fs::path result = inPlace ? unsigned_ : signed_;
  std::error_code ec;
  if (!fs::is_regular_file(result, ec))
    throw UserError(command.file, command.line,
                    "the signing command wrote no signed copy of " + what + " to {out}: " + Shown(words));
  std::vector<uint8_t> bytes = ReadFileBytes(result);
  if (std::string problem = WindowsProgramProblem(bytes); !problem.empty())
    throw UserError(command.file, command.line,
                    "the signing command left " + what + " damaged (" + problem + "): " + Shown(words));
  // A signature is appended to the program, so a signed copy no larger than the input is taken as
  // unsigned.
  if (bytes.size() <= program.size())
    throw UserError(command.file, command.line,
                    "the signing command did not sign " + what + " (the file did not grow): " + Shown(words));
  return bytes;
}

}  // namespace ferry
