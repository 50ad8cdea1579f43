/*
 * Runs ParseCommandLine against the shared gEngine.run state and checks each switch it sets. It
 * also tests ReadArgument, which copies one argument, blank-separated or quoted, into a bounded
 * buffer and returns where it stopped, and ArgumentsAfterProgramName, which skips the program's
 * own name. Each table case starts from ResetEngineState and points modulePath at a local buffer
 * that /S may overwrite. The results are copied out before that buffer goes out of scope. Letter
 * switches and whole-word switches have separate tables, and the word table also checks that words
 * do not set letter flags.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/engine_state.h"
#include "startup/command_line.h"

namespace {

// The defaults match a freshly reset run, with launchChecked true and the module name that Parse
// seeds, so each case lists only the fields it changes.
struct Switches {
  bool installedCheck = false;
  int resumeGroup = 0;
  bool tempCopy = false;
  bool forceRegistration = false;
  bool stayInPlace = false;
  bool launchChecked = true;
  bool acceptDamagedData = false;
  bool showWizard = false;
  std::string modulePath = "C:\\setup.exe";
};

struct Case {
  const char* text;
  Switches want;
};

Switches Parse(const char* text) {
  ResetEngineState();
  // An /S path is written into this buffer through modulePath, which is why the result's path is
  // read back from module.
  char module[kPathSize] = "C:\\setup.exe";
  gEngine.run.modulePath = module;
  ParseCommandLine(text);
  const RunState& r = gEngine.run;
  Switches s{r.installedCheck, r.resumeGroup, r.tempCopy, r.forceRegistration, r.stayInPlace,
             r.launchChecked,  r.acceptDamagedData, r.showWizard, module};
  // module dies when Parse returns, so the global pointer is cleared rather than left pointing
  // into this frame.
  gEngine.run.modulePath = nullptr;
  return s;
}

// Builds an expected result by applying one captureless lambda to the defaults; such lambdas
// convert to this function pointer.
Switches With(void (*set)(Switches&)) {
  Switches s;
  set(s);
  return s;
}

TEST(CommandLine, SwitchTable) {
  // An empty or null line changes nothing. Both '/' and '-' start switches, letters ignore case
  // and chain without blanks (/A/H). Parsing stops at the first token that is not a switch, so
  // "foo /A" sets nothing. /B reads at most two digits (/B123 gives 12), and a later bare /B
  // resets the group. /R counts only as a whole token and /D only when EL follows; otherwise the
  // token is dropped. /Q and /Z set none of these fields. /S takes a path, quoted or not, up to a
  // blank or closing quote, or to the end if a quote never closes.
  const Case cases[] = {
      {nullptr, {}},
      {"", {}},
      {"   ", {}},
      {"/A", With([](Switches& s) { s.installedCheck = true; })},
      {"-a", With([](Switches& s) { s.installedCheck = true; })},
      {"/b12 /h", With([](Switches& s) { s.resumeGroup = 12; s.stayInPlace = true; })},
      {"/B123", With([](Switches& s) { s.resumeGroup = 12; })},
      {"/B", {}},
      {"/B0", {}},
      {"/B7/B", {}},  // the second /B clears the value again
      {"/Rx", {}},
      {"/R /V", With([](Switches& s) { s.acceptDamagedData = true; s.showWizard = true; })},
      {"/R", With([](Switches& s) { s.acceptDamagedData = true; })},
      {"/Rx/V", {}},  // the whole token after /R is skipped
      {"foo /A", {}},
      {"/A foo /V", With([](Switches& s) { s.installedCheck = true; })},
      {"/A/H", With([](Switches& s) { s.installedCheck = true; s.stayInPlace = true; })},
      {"-A-H", With([](Switches& s) { s.installedCheck = true; s.stayInPlace = true; })},
      {"/delete", With([](Switches& s) { s.tempCopy = true; })},
      {"/DEL", With([](Switches& s) { s.tempCopy = true; })},
      {"/DX", {}},
      {"/DE", {}},
      {"/F /N", With([](Switches& s) { s.forceRegistration = true; s.launchChecked = false; })},
      {"/Q /Z /V", With([](Switches& s) { s.showWizard = true; })},
      {"/S\"C:\\Program Files\\x\\setup.exe\" /DEL",
       With([](Switches& s) { s.modulePath = "C:\\Program Files\\x\\setup.exe"; s.tempCopy = true; })},
      {"/SD:\\pkg.exe /V", With([](Switches& s) { s.modulePath = "D:\\pkg.exe"; s.showWizard = true; })},
      {"/S \"E:\\a b\\c.exe\"", With([](Switches& s) { s.modulePath = "E:\\a b\\c.exe"; })},
      {"/S\"unterminated", With([](Switches& s) { s.modulePath = "unterminated"; })},
      {"/", {}},
      {"/-A", {}},  // '-' is the switch letter here, and the rest of the token is skipped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    Switches got = Parse(c.text);
    EXPECT_EQ(got.installedCheck, c.want.installedCheck);
    EXPECT_EQ(got.resumeGroup, c.want.resumeGroup);
    EXPECT_EQ(got.tempCopy, c.want.tempCopy);
    EXPECT_EQ(got.forceRegistration, c.want.forceRegistration);
    EXPECT_EQ(got.stayInPlace, c.want.stayInPlace);
    EXPECT_EQ(got.launchChecked, c.want.launchChecked);
    EXPECT_EQ(got.acceptDamagedData, c.want.acceptDamagedData);
    EXPECT_EQ(got.showWizard, c.want.showWizard);
    EXPECT_EQ(got.modulePath, c.want.modulePath);
  }
}

TEST(CommandLine, ResumeModeNeedsGroupOneOrMore) {
  // After Parse, modulePath is null, so these direct calls run with no module buffer; neither text
  // carries /S.
  Parse("/B0");
  ResetEngineState();
  ParseCommandLine("/B0");
  EXPECT_FALSE(InResumeMode());
  // Parsed over the earlier state without a reset, /B1 sets group 1, and resume mode needs a group
  // of one or more.
  ParseCommandLine("/B1");
  EXPECT_TRUE(InResumeMode());
  EXPECT_EQ(gEngine.run.resumeGroup, 1);
}

TEST(ReadArgument, KeepsTerminatorWhenArgumentFillsTheBuffer) {
  std::string longPath(300, 'x');
  char out[260];
  // A 300-character argument into a 260-byte buffer: 259 characters are copied and the last byte
  // holds the terminator. The returned pointer still passes the whole argument, so the overflow is
  // dropped instead of being read as the next token.
  const char* end = ReadArgument(longPath.c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out), std::string(259, 'x'));
  EXPECT_EQ(end, longPath.c_str() + longPath.size());

  std::string quoted = "\"" + std::string(300, 'y') + "\" /V";
  // When quoted, the copy is cut the same way and the returned pointer lands just after the
  // closing quote, at " /V".
  end = ReadArgument(quoted.c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out), std::string(259, 'y'));
  EXPECT_STREQ(end, " /V");
}

TEST(ReadArgument, StopsAtBlankAndSkipsLeadingBlanks) {
  char out[16];
  const char* text = "   abc def";
  // Leading blanks are skipped and the copy stops at the first blank, where the returned pointer
  // points. Empty quotes give an empty string and parsing resumes after them.
  const char* end = ReadArgument(text, out, sizeof out);
  EXPECT_STREQ(out, "abc");
  EXPECT_STREQ(end, " def");
  end = ReadArgument("\"\" rest", out, sizeof out);
  EXPECT_STREQ(out, "");
  EXPECT_STREQ(end, " rest");
}

// The engine starts from the process's whole command line and takes what follows its
// own name, which Windows hands over quoted or not, with blanks or tabs after it.
TEST(CommandLine, ArgumentsStartAfterTheProgramName) {
  const struct {
    const char* line;
    const char* arguments;
  } cases[] = {
      {"setup.exe /S /D=C:\\App", "/S /D=C:\\App"},
      {"\"C:\\My Downloads\\setup.exe\" /S", "/S"},
      // As the C runtime reads it: the name runs on to the next blank outside quotes.
      {"\"C:\\My Downloads\\setup.exe\"/S", ""},
      {"C:\\a\"b c\"d.exe /N", "/N"},
      {"setup.exe\t \t/VERYSILENT", "/VERYSILENT"},
      {"setup.exe", ""},
      {"\"setup.exe\"", ""},
      {"\"C:\\unterminated quote /S", ""},
      {"", ""},
  };
  // The result points into line past the name and any blanks or tabs. A quote inside the name only
  // switches whether blanks end it, so "...setup.exe"/S is all name, and an unclosed quote uses up
  // the whole line.
  for (const auto& c : cases) EXPECT_STREQ(ArgumentsAfterProgramName(c.line), c.arguments) << c.line;
}

}  // namespace

namespace {

// What the whole-word switches decide: the run mode, the folder, and the single-letter
// flags they must not set by falling into the letter rules.
struct WordResult {
  // ParseWords derives this: not silent is "wizard", silent with a progress window is "progress",
  // and silent without one is "silent".
  const char* mode = "wizard";  // "wizard", "progress" (/SILENT) or "silent" (no window)
  bool suppressBoxes = false;
  bool noRestart = false;
  bool showHelp = false;
  std::string folder;
  bool folderTooLong = false;
  std::string modulePath = "C:\\setup.exe";
  bool stayInPlace = false;
  bool launchChecked = true;
  bool showWizard = false;
  bool tempCopy = false;
  std::string log;  // "log:" and the file named, when a log was asked for
};

struct WordCase {
  std::string text;
  WordResult want;
};

// Uses the same reset, seeded module buffer and pointer clearing as Parse, but reads the
// word-switch results.
WordResult ParseWords(const std::string& text) {
  ResetEngineState();
  char module[kPathSize] = "C:\\setup.exe";
  gEngine.run.modulePath = module;
  ParseCommandLine(text.c_str());
  const RunState& r = gEngine.run;
  WordResult w;
  w.mode = !r.silent ? "wizard" : r.progressWindow ? "progress" : "silent";
  w.suppressBoxes = r.suppressBoxes;
  w.noRestart = r.noRestart;
  w.showHelp = r.showHelp;
  w.folder = r.folderOverride;
  w.folderTooLong = r.folderTooLong;
  w.modulePath = module;
  w.stayInPlace = r.stayInPlace;
  w.launchChecked = r.launchChecked;
  w.showWizard = r.showWizard;
  w.tempCopy = r.tempCopy;
  // A log requested without a name gives "log:" alone, which keeps it apart from no log at all
  // (the empty string).
  w.log = r.logRequested ? std::string("log:") + r.logFile : "";
  gEngine.run.modulePath = nullptr;
  return w;
}

WordResult Want(void (*set)(WordResult&)) {
  WordResult w;
  set(w);
  return w;
}

TEST(CommandLine, WordSwitchTable) {
  // kPathSize 'f's plus the "C:\" prefix is longer than kPathSize, so a folder or log name built
  // from it cannot fit.
  const std::string longFolder = "C:\\" + std::string(kPathSize, 'f');
  // Words match whole tokens, ignoring case; a longer or shorter token falls back to the letter
  // rules, so /SILENTLY is /S with path ILENTLY and /HELPER is /H. /VERYSILENT beats /SILENT. A
  // bare /S, or /S followed by blanks or another switch, means silent; anything else after it is
  // the module path. /DIR= stops at a blank or closing quote, and /D= runs to the end of the line
  // minus trailing blanks. The last folder wins, an empty one is ignored, and a too-long one sets
  // folderTooLong and leaves the folder empty.
  const WordCase cases[] = {
      {"/SILENT", Want([](WordResult& w) { w.mode = "progress"; })},
      {"/silent", Want([](WordResult& w) { w.mode = "progress"; })},
      {"-Silent /N", Want([](WordResult& w) { w.mode = "progress"; w.launchChecked = false; })},
      {"/VERYSILENT", Want([](WordResult& w) { w.mode = "silent"; })},
      {"/VerySilent/H", Want([](WordResult& w) { w.mode = "silent"; w.stayInPlace = true; })},
      {"/SILENT /VERYSILENT", Want([](WordResult& w) { w.mode = "silent"; })},
      {"/SUPPRESSMSGBOXES", Want([](WordResult& w) { w.suppressBoxes = true; })},
      {"/NORESTART", Want([](WordResult& w) { w.noRestart = true; })},  // not /N
      {"/HELP", Want([](WordResult& w) { w.showHelp = true; })},        // not /H
      {"/?", Want([](WordResult& w) { w.showHelp = true; })},
      // Bare /S means silent; /S with a path keeps reading the package from it.
      {"/S", Want([](WordResult& w) { w.mode = "silent"; })},
      {"/S   ", Want([](WordResult& w) { w.mode = "silent"; })},
      {"/S /NORESTART", Want([](WordResult& w) { w.mode = "silent"; w.noRestart = true; })},
      {"/S/H", Want([](WordResult& w) { w.mode = "silent"; w.stayInPlace = true; })},
      {"/S -DEL", Want([](WordResult& w) { w.mode = "silent"; w.tempCopy = true; })},
      {"/SD:\\pkg.exe", Want([](WordResult& w) { w.modulePath = "D:\\pkg.exe"; })},
      {"/S \"D:\\my files\\pkg.exe\" /SILENT",
       Want([](WordResult& w) { w.modulePath = "D:\\my files\\pkg.exe"; w.mode = "progress"; })},
      // Folders: /DIR= up to a blank or between quotes, /D= to the end of the line.
      {"/DIR=C:\\Apps\\Acme /VERYSILENT", Want([](WordResult& w) { w.folder = "C:\\Apps\\Acme"; w.mode = "silent"; })},
      {"/dir=\"C:\\Program Files\\Acme\" /S",
       Want([](WordResult& w) { w.folder = "C:\\Program Files\\Acme"; w.mode = "silent"; })},
      {"/S /D=C:\\Program Files\\Acme Writer", Want([](WordResult& w) {
         w.mode = "silent";
         w.folder = "C:\\Program Files\\Acme Writer";
       })},
      {"/D=C:\\a b  ", Want([](WordResult& w) { w.folder = "C:\\a b"; })},
      {"/D=\"C:\\a b\" /SILENT", Want([](WordResult& w) { w.folder = "C:\\a b"; w.mode = "progress"; })},
      {"/DIR=", {}},
      {"/DIR=\"\"", {}},
      {"/DIR=C:\\x /DIR=C:\\y", Want([](WordResult& w) { w.folder = "C:\\y"; })},
      {"/DIR=" + longFolder, Want([](WordResult& w) { w.folderTooLong = true; })},
      {"/D=" + longFolder, Want([](WordResult& w) { w.folderTooLong = true; })},
      // Longer or shorter tokens are not the words, and follow the letter rules.
      {"/SILENTLY", Want([](WordResult& w) { w.modulePath = "ILENTLY"; })},
      {"/HELPER", Want([](WordResult& w) { w.stayInPlace = true; })},
      {"/NORESTARTS", Want([](WordResult& w) { w.launchChecked = false; })},
      {"/DIRX", {}},
      // The log: the default name, a file, a file with blanks, a name too long for a path.
      {"/LOG", Want([](WordResult& w) { w.log = "log:"; })},
      {"/log /VERYSILENT", Want([](WordResult& w) { w.log = "log:"; w.mode = "silent"; })},
      {"/LOG=C:\\logs\\acme.log /S", Want([](WordResult& w) { w.log = "log:C:\\logs\\acme.log"; w.mode = "silent"; })},
      {"/LOG=\"C:\\my logs\\a.log\" /N", Want([](WordResult& w) { w.log = "log:C:\\my logs\\a.log"; w.launchChecked = false; })},
      {"/LOG=" + longFolder, Want([](WordResult& w) { w.log = "log:"; })},
      {"/LOGGING", {}},
      {"/DEL /VERYSILENT", Want([](WordResult& w) { w.tempCopy = true; w.mode = "silent"; })},
      {"/V /SILENT", Want([](WordResult& w) { w.showWizard = true; w.mode = "progress"; })},
      {"setup /SILENT", {}},
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.text.size() > 80 ? c.text.substr(0, 80) + "..." : c.text);
    WordResult got = ParseWords(c.text);
    EXPECT_STREQ(got.mode, c.want.mode);
    EXPECT_EQ(got.suppressBoxes, c.want.suppressBoxes);
    EXPECT_EQ(got.noRestart, c.want.noRestart);
    EXPECT_EQ(got.showHelp, c.want.showHelp);
    EXPECT_EQ(got.folder, c.want.folder);
    EXPECT_EQ(got.folderTooLong, c.want.folderTooLong);
    EXPECT_EQ(got.modulePath, c.want.modulePath);
    EXPECT_EQ(got.stayInPlace, c.want.stayInPlace);
    EXPECT_EQ(got.launchChecked, c.want.launchChecked);
    EXPECT_EQ(got.showWizard, c.want.showWizard);
    EXPECT_EQ(got.tempCopy, c.want.tempCopy);
    EXPECT_EQ(got.log, c.want.log);
  }
}

}  // namespace
