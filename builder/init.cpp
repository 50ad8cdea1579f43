/*
 * Builds a starter project's files from one template and writes them into a folder. StarterProject
 * fills the template's @PRODUCT@, @FOLDER@, @MENU@ and @PUBLISHER@ placeholders with TOML-escaped
 * text and pairs the result with three plain text files. InitProject first checks that none of
 * those paths exists. It then makes the folders and writes each file with WriteNewFile, and
 * removes what this run wrote as soon as any step fails.
 */
#include "builder/init.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "builder/errors.h"
#include "builder/platform.h"

namespace ferry {

namespace fs = std::filesystem;

namespace {

// The product as a TOML basic string's content.
std::string TomlEscape(const std::string& text) {
  std::string out;
  // Bytes are read unsigned, so UTF-8 bytes (0x80 and up) compare above 0x20 and pass through
  // unchanged, which keeps multi-byte characters whole.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out;
}

// Replaces each occurrence of from, resuming the search just after the inserted text, so text
// inside a replacement is not searched again. For example, replacing "a" by "aa" in "a" gives "aa"
// and stops.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

constexpr const char kProject[] = R"(# A Ferry project. Build the installer with
#
#     ferry build ferry.toml -o setup.exe
#
# and look inside it with `ferry inspect setup.exe`. Paths are relative to this file.
# Every key, with its default, is described in Ferry's project-file reference
# (docs/project-file.md).

# The name the wizard, the Start menu and Add/Remove Programs show.
product = "@PRODUCT@"
# Shown in Add/Remove Programs with the publisher.
version = "1.0"
publisher = "@PUBLISHER@"

# The folder the wizard proposes; the user may choose another one.
default-folder = "#Program Files#\\@FOLDER@"

# The wizard shows this text and installs only once the user accepts it.
licence-file = "licence.txt"

# Ferry's own uninstaller is installed as uninstall.exe and registered in Add/Remove
# Programs. Write uninstaller = false for none, or the path of your own program.

# Everything below payload/ goes into the install folder, sub-folders and all: put
# your program's files there. A folder, a single file or a pattern such as
# "payload/**/*.dll" may be a source; `into` puts the files in a sub-folder.
[[files]]
source = "payload"

# A single file may have shortcuts: this one gets one in the Start menu (folder
# "@MENU@") and none on the desktop (write shortcut.desktop = true for one).
[[files]]
source = "readme.txt"
shortcut.start-menu = "@MENU@"
shortcut.name = "Read me"
)";

}  // namespace

std::vector<StarterFile> StarterProject(const std::string& product) {
  // A folder takes no \ / : * ? " < > |: the product's other characters name it.
  std::string folder = product;
  // Control bytes are replaced as well. For example, the product "A/B: C" gives the folder "A-B-
  // C".
  for (char& c : folder)
    if (std::strchr("\\/:*?\"<>|", c) || (unsigned char)c < 0x20) c = '-';
  // The product is escaped before it is substituted, so a quote in it cannot end the TOML string
  // early. The publisher placeholder always gets the same fixed text.
  std::string project = Replace(kProject, "@PRODUCT@", TomlEscape(product));
  project = Replace(project, "@FOLDER@", TomlEscape(folder));
  project = Replace(project, "@MENU@", TomlEscape(folder));
  project = Replace(project, "@PUBLISHER@", "My Company");
  // The project file comes first, as InitProject's caller expects. The other names are the ones
  // the template refers to: licence-file, the readme shortcut, and a file under the payload source
  // folder.
  return {
      {"ferry.toml", project},
      {"licence.txt",
       "Licence agreement for " + product + "\n\n"
       "Replace this text with the terms under which you give your product to its users.\n"
       "The installer shows it on its licence page and goes on only when the user accepts it.\n"},
      {"readme.txt", "Read me: " + product + "\n\nThis file is installed beside your program and opened from "
                     "the Start-menu shortcut.\n"},
      {"payload/hello.txt", "A file of " + product + ". Put your program's files in this folder.\n"},
  };
}

std::vector<fs::path> InitProject(const fs::path& folder, const std::string& product) {
  if (product.empty()) throw UserError("the product name must not be empty");
  const std::vector<StarterFile> files = StarterProject(product);
  std::error_code ec;
  // Nothing is written over: every file of the project is looked for first.
  std::vector<std::string> present;
  // symlink_status is used so that a link counts by itself, even a dangling one. Any type other
  // than not_found stops the run, including the status returned when the lookup fails.
  for (const StarterFile& f : files)
    if (fs::symlink_status(folder / f.path, ec).type() != fs::file_type::not_found) present.push_back(f.path);
  if (!present.empty()) {
    std::string list;
    // Joins the names with commas, for example "ferry.toml, readme.txt".
    for (const std::string& p : present) list += (list.empty() ? "" : ", ") + p;
    throw UserError("not starting a project in " + folder.string() + ": it already has " + list +
                    " (choose an empty folder, or move them away)");
  }
  std::vector<fs::path> written;
  // A project cut short is no start: what this run wrote goes again.
  auto fail = [&](const std::string& message) {
    std::error_code ignored;
    for (const fs::path& p : written) fs::remove(p, ignored);
    throw UserError(message);
  };
  for (const StarterFile& f : files) {
    const fs::path target = folder / f.path;
    // ec is reused from the scan above; this overload clears it on success, so the test below sees
    // only this call's failure.
    fs::create_directories(target.parent_path(), ec);
    if (ec) fail("cannot make the folder " + target.parent_path().string() + ": " + ec.message());
    // Created here or not at all, never through a file or link that appeared since.
    const std::string why = platform::WriteNewFile(
        target, std::span(reinterpret_cast<const uint8_t*>(f.text.data()), f.text.size()), false);
    if (!why.empty()) {
      std::error_code ignored;
      // When the name already exists, the file there was not made by this run and is kept. Any
      // other failure may have left this run's partial file, which is removed.
      if (!why.ends_with(" already exists")) fs::remove(target, ignored);  // half written
      fail("cannot write " + why);
    }
    // A file is recorded only after it is written whole, so fail never removes a file that this
    // run did not create.
    written.push_back(target);
  }
  return written;
}

}  // namespace ferry
