// [[registry]], [[ini]] and [[file-edit]]: the entries a group writes into the
// registry, INI files and installed files, read into the model.
#include <charconv>

#include "builder/project_paths.h"
#include "builder/project_reading.h"
#include "builder/text_encoding.h"
#include "format/install_group.h"
#include "format/system_entries.h"

namespace ferry::reading {

namespace se = fmt::entries;

// Each [[registry]] table is read inside its own ctx.Attempt; index counts every table before the
// attempt, so messages number entries from 1 in file order even when an earlier entry was refused.
void ReadRegistryEntries(const Table& parent, std::vector<model::RegistryEntry>& out) {
  const Context& ctx = parent.ctx();
  int index = 0;
  for (const toml::table* rt : parent.Tables("registry")) {
    ++index;
    ctx.Attempt([&] {
      std::string where = "[[registry]] number " + std::to_string(index);
      Table t(ctx, *rt, where, {"key", "value", "type", "data", "write-if-absent", "delete", "view-64", "uninstall"});
      model::RegistryEntry e;
      e.origin = {ctx.file, t.line()};
      auto keyText = t.String("key");
      if (!keyText)
        ctx.Fail(t.line(), where + " needs \"key\": the registry key with its root, e.g. key = \"HKCU\\\\Software\\\\Acme\"");
      // The node is dereferenced straight after the check above, which relies on ctx.Fail not
      // returning when "key" is missing; the same pattern recurs throughout.
      const toml::node& keyNode = *t.Node("key");
      model::KeyPath k = ParseRegistryPath(ctx, keyNode, "\"key\"", *keyText);
      e.root = k.root;
      e.key = k.path;
      // The root counts as HKLM when the roots table maps it to the same value as "HKLM", so any
      // spelling the table accepts for that root behaves alike.
      const bool machine = words::Find(words::RegistryRoots(), e.root) == words::Find(words::RegistryRoots(), "HKLM");
      // The 64-bit view prefix is rejected as typed text because a stored key below HKLM that
      // starts with it already stands for the 64-bit view; view-64 is the only way to ask for it.
      if (machine && StartsWithNoCase(e.key, se::kView64Prefix))
        ctx.Fail(keyNode, "a key below HKLM that starts with \"Software64\" stands for the 64-bit registry view; write "
                          "key = \"HKLM\\\\Software\\\\...\" with view-64 = true");
      if (t.Bool("view-64").value_or(false)) {
        // "Software" must be the whole key or be followed by a backslash: "Software" and
        // "software\Acme" qualify, "SoftwareX" does not.
        bool software = e.key.size() >= 8 && StartsWithNoCase(e.key, "Software") && (e.key.size() == 8 || e.key[8] == '\\');
        if (!machine || !software)
          ctx.Fail(*t.Node("view-64"), "\"view-64\" is for keys below HKLM\\\\Software only, not for \"" + *keyText + "\"");
        e.view64 = true;
      }
      e.name = t.String("value").value_or("");

      // A deleting entry takes only "key", "value", "delete" and "view-64"; the word is looked up
      // only when the node is a string, so a non-string "delete" also leaves `what` empty and
      // fails.
      if (const toml::node* del = t.Node("delete")) {
        std::optional<uint32_t> what;
        if (del->is_string()) what = words::Find(words::RegistryDeletes(), del->value<std::string>().value());
        if (!what)
          ctx.Fail(*del, "\"delete\" must be \"value\" (remove one value) or \"key\" (remove the key with its values and subkeys)");
        for (const char* other : {"type", "data", "write-if-absent", "uninstall"})
          if (t.Has(other))
            ctx.Fail(*t.Node(other), "\"" + std::string(other) + "\" has no meaning in an entry that deletes; drop it");
        // delete = "value" with no value name, or with an empty one, is refused because an empty
        // name would not say which value to remove.
        if (*what == words::kDeleteValue && e.name.empty())
          ctx.Fail(*del, "delete = \"value\" needs the value's name, value = \"Name\"; to remove the whole key write delete = \"key\"");
        if (*what == words::kDeleteKey && t.Has("value"))
          ctx.Fail(*t.Node("value"), "delete = \"key\" removes the whole key; drop \"value\", or write delete = \"value\" to remove only that value");
        // The word is stored as written, and the entry is never listed for the uninstaller, since
        // it removes rather than writes.
        e.remove = del->value<std::string>().value();
        e.uninstall = false;
      } else {
        const toml::node* data = t.Node("data");
        // An explicit "type" wins; otherwise the type follows the data: data = 42 gives a number,
        // data = [1, 2] gives binary, and a string or no data gives a string value.
        uint32_t type = words::kRegistryString;
        if (auto given = t.Word("type", words::RegistryTypes(), "registry type"))
          type = *given;
        else if (data && data->is_integer())
          type = words::kRegistryNumber;
        else if (data && data->is_array())
          type = words::kRegistryBinary;
        e.type = std::string(words::NameOf(words::RegistryTypes(), type));
        // Only a string value may leave "data" out; it is then written as the empty string.
        if (type != words::kRegistryString && !data)
          ctx.Fail(t.line(), where + " needs \"data\": " +
                                 (type == words::kRegistryNumber ? "a number, e.g. data = 42" : "bytes, e.g. data = \"01 ff 2a\""));
        if (type == words::kRegistryString) {
          if (data && !data->is_string())
            ctx.Fail(*data, "\"data\" of a string value must be a string, not " + TypeName(*data));
          e.data = t.String("data").value_or("");
          // Stored data that starts with the binary prefix is taken as bytes, so a string value
          // may not begin with it.
          if (StartsWithNoCase(e.data, se::kBinaryPrefix))
            ctx.Fail(*data, "a string value cannot start with \":hex:\" (the installer would write bytes); for bytes use type = \"binary\"");
        } else if (type == words::kRegistryNumber) {
          const std::string range = "\"data\" of a number value must be an integer from -2147483648 to 4294967295";
          if (data->is_integer()) {
            int64_t v = data->value<int64_t>().value();
            if (v < -2147483648LL || v > 4294967295LL) ctx.Fail(*data, range + ", not " + std::to_string(v));
            e.data = std::to_string(v);
          } else if (data->is_string()) {
            std::string text = data->value<std::string>().value();
            int64_t v = 0;
            // A leading sign is skipped before parsing, so v is the magnitude: "-2147483648"
            // parses to 2147483648, which the check below accepts, while "4294967296" exceeds the
            // upper bound.
            const char* first = text.data() + (!text.empty() && (text[0] == '-' || text[0] == '+'));
            auto [end, ec] = std::from_chars(first, text.data() + text.size(), v);
            bool number = ec == std::errc() && end == text.data() + text.size() && v <= 4294967295LL &&
                          !(text[0] == '-' && v > 2147483648LL);
            // Text that is not such a number is still kept when it contains '#', since folder
            // variables such as "#Year#" are expanded later; "12x" is refused.
            if (!number && text.find('#') == std::string::npos)
              ctx.Fail(*data, range + ", or text with folder variables such as \"#Year#\", not \"" + text + "\"");
            // A number given as a string is stored as the original text, sign included, not as the
            // parsed value.
            e.data = text;
          } else {
            ctx.Fail(*data, range + ", not " + TypeName(*data));
          }
        } else {
          e.data = ReadByteList(t, "data");
        }
        // write-if-absent and uninstall are read only for writing entries; uninstall defaults to
        // true.
        e.writeIfAbsent = t.Bool("write-if-absent").value_or(false);
        e.uninstall = t.Bool("uninstall").value_or(true);
      }
      t.Finish();
      // Only an entry that passed every check reaches the list.
      out.push_back(std::move(e));
    });
  }
}

void ReadIniEntries(const Table& parent, std::vector<model::IniEntry>& out) {
  const Context& ctx = parent.ctx();
  int index = 0;
  for (const toml::table* it : parent.Tables("ini")) {
    ++index;
    ctx.Attempt([&] {
      std::string where = "[[ini]] number " + std::to_string(index);
      // The list names every key an [[ini]] table may hold.
      Table t(ctx, *it, where, {"file", "section", "key", "value", "write-if-absent"});
      model::IniEntry e;
      e.origin = {ctx.file, t.line()};
      auto file = t.String("file"), section = t.String("section"), key = t.String("key");
      // An empty file, section or key is refused like a missing one, since any of the three is
      // needed to find the value.
      if (!file || !section || !key || file->empty() || section->empty() || key->empty())
        ctx.Fail(t.line(), where + " needs \"file\", \"section\" and \"key\", e.g. file = \"#Windows#\\\\acme.ini\", "
                                   "section = \"Acme\", key = \"Folder\"");
      // ']' would end an INI section header and '=' separates a key from its value, so neither may
      // appear in the name it would cut short.
      if (section->find(']') != std::string::npos) ctx.Fail(*t.Node("section"), "\"section\" must not contain ']'");
      if (key->find('=') != std::string::npos) ctx.Fail(*t.Node("key"), "\"key\" must not contain '='");
      // The file name is checked in its backslash form, the form the entry stores.
      e.file = Backslashes(*file);
      CheckPlace(ctx, *t.Node("file"), "\"file\"", "an installed file's name or a path such as \"#Windows#\\\\acme.ini\"",
                 *file, paths::TargetFileProblem(e.file));
      e.section = *section;
      e.key = *key;
      e.value = t.String("value").value_or("");
      RejectLineBreaks(t, "section", e.section);
      RejectLineBreaks(t, "key", e.key);
      // The value is checked for line breaks only when given; the default empty value holds none.
      if (t.Has("value")) RejectLineBreaks(t, "value", e.value);
      e.writeIfAbsent = t.Bool("write-if-absent").value_or(false);
      t.Finish();
      out.push_back(std::move(e));
    });
  }
}

void ReadFileEdits(const Table& parent, std::vector<model::FileEdit>& out) {
  const Context& ctx = parent.ctx();
  int index = 0;
  for (const toml::table* ft : parent.Tables("file-edit")) {
    ++index;
    ctx.Attempt([&] {
      std::string where = "[[file-edit]] number " + std::to_string(index);
      // "at", "after", "after-bytes" and append are the four ways to place the text; "line-break"
      // belongs to the last.
      Table t(ctx, *ft, where, {"file", "text", "at", "after", "after-bytes", "append", "line-break"});
      model::FileEdit e;
      e.origin = {ctx.file, t.line()};
      auto file = t.String("file");
      if (!file || file->empty())
        ctx.Fail(t.line(), where + " needs \"file\": an installed file's name or a path, e.g. file = \"#InstallDir#\\\\acme.cfg\"");
      e.file = Backslashes(*file);
      CheckPlace(ctx, *t.Node("file"), "\"file\"", "an installed file's name or a path such as \"#InstallDir#\\\\acme.cfg\"",
                 *file, paths::TargetFileProblem(e.file));
      auto text = t.String("text");
      // An empty text is refused because it would change nothing.
      if (!text || text->empty()) ctx.Fail(t.line(), where + " needs \"text\", the text to write (an empty text writes nothing)");
      e.text = *text;
      const bool append = t.Bool("append").value_or(false);
      // append counts as a way only when true, so append = false beside "at" is one way; none, or
      // two such as "at" with "after", fail.
      int ways = (t.Has("at") ? 1 : 0) + (t.Has("after") ? 1 : 0) + (t.Has("after-bytes") ? 1 : 0) + (append ? 1 : 0);
      if (ways != 1)
        ctx.Fail(t.line(), where + " needs exactly one of \"at\" (a byte offset), \"after\" (a text to find), "
                                   "\"after-bytes\" (bytes to find) or append = true");
      // "line-break" is refused unless append is true, even when it would be false.
      if (t.Has("line-break") && !append)
        ctx.Fail(*t.Node("line-break"), "\"line-break\" belongs to append = true");
      // The range 0..0x7FFFFFFF keeps the offset within int32_t, so the cast cannot overflow.
      if (auto at = t.Int("at", 0, 0x7FFFFFFF)) {
        e.at = int32_t(*at);
      } else if (append) {
        e.append = true;
        // An appended text gets a line break unless the project turns it off.
        e.lineBreak = t.Bool("line-break").value_or(true);
      } else {
        if (auto after = t.String("after")) {
          e.pattern = *after;
          e.patternIsText = true;
        } else {
          e.pattern = ReadByteList(t, "after-bytes");
        }
        // The key that supplied the pattern is named in the messages below.
        const std::string_view key = t.Has("after") ? "after" : "after-bytes";
        if (e.pattern.empty()) ctx.Fail(*t.Node(key), Table::Quote(key) + " must not be empty");
        // The pattern's length is measured in bytes: a text pattern by its UTF-8 bytes, a byte
        // list by its count.
        if (e.pattern.size() > se::kMaxPatternLength)
          ctx.Fail(*t.Node(key), Table::Quote(key) + " is " + std::to_string(e.pattern.size()) + " bytes long; at most 16384 are searched for");
      }
      t.Finish();
      out.push_back(std::move(e));
    });
  }
}

}  // namespace ferry::reading
