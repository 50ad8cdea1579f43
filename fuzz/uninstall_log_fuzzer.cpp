// Feeds arbitrary bytes to the uninstaller's reading of its own file: as a whole
// file (program headers first), as the data behind a program (the log read from
// offset 0, so that every input reaches the chunks), as a signed program (texts in
// front of the certificate table) and as the log file beside a signed one. Whatever the reader
// accepts is then walked the way the uninstaller walks it: every run, record and
// key and INI value, each turned into the path or key the removal would use.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "format/install_log.h"
#include "uninstaller/ini_values.h"
#include "uninstaller/log_reader.h"
#include "uninstaller/removal_plan.h"

namespace {

void VisitKey(uint32_t root, const char* path, uint16_t length, void* context) {
  char key[uninstall::kPathCapacity];
  if (uninstall::RemovableKey(root, path, length, key)) ++*static_cast<size_t*>(context);
}

// Each INI value's file as the removal would find it.
void VisitIni(const fmt::log::IniValueView& value, void* context) {
  static const uninstall::IniFolders kFolders{"C:\\Program Files\\Acme\\", "C:\\Windows\\", "C:\\Windows\\System32\\"};
  char path[260];
  if (uninstall::IniFilePath(value, kFolders, path, sizeof path)) ++*static_cast<size_t*>(context);
}

void Walk(const uninstall::InstallLog& log) {
  namespace flog = fmt::log;
  if (log.runCount == 0) std::abort();
  const char* own = "C:\\Program Files\\Acme\\";
  for (uint32_t i = log.runCount; i-- > 0;) {
    uninstall::LogRun run;
    if (!uninstall::RunAt(log, i, &run)) std::abort();
    size_t at = 0;
    for (uint32_t k = 0; k < run.fileCount; ++k) {
      flog::FileRecordView f;
      if (!flog::ReadFileRecord(run.files, &at, &f)) std::abort();  // checked before
      char path[uninstall::kPathCapacity];
      bool relative = false;
      if (uninstall::RecordPath(own, f.folder, f.name, path, &relative))
        while (relative && uninstall::ParentBelow(path, "C:\\Program Files\\Acme")) {
        }
    }
    if (at != run.files.size) std::abort();
    at = 0;
    for (uint32_t k = 0; k < run.shortcutCount; ++k) {
      flog::ShortcutRecordView s;
      if (!flog::ReadShortcutRecord(run.shortcuts, &at, &s)) std::abort();
      char path[uninstall::kPathCapacity];
      bool relative = false;
      uninstall::RecordPath("", s.folder, s.linkName, path, &relative);
    }
    if (at != run.shortcuts.size) std::abort();
    size_t keys = 0;
    uninstall::ForEachRegistryKey(run, VisitKey, &keys);
    size_t iniValues = 0;
    uninstall::ForEachIniValue(run, VisitIni, &iniValues);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that a read past the input is caught.
  const std::vector<uint8_t> file(data, data + size);
  const fmt::Block whole{file.data(), file.size()};
  uninstall::InstallLog log;
  uint64_t at = 0;
  if (uninstall::ReadInstallLog(whole, &log, &at) == uninstall::kLogSound) Walk(log);
  if (uninstall::ReadLogData(whole, 0, &log, &at) == uninstall::kLogSound) Walk(log);
  if (uninstall::LogBeside(whole) && uninstall::ReadSignedTexts(whole, &log, &at) == uninstall::kLogSound &&
      (log.texts.data < whole.data || log.texts.data + log.texts.size > whole.data + whole.size))
    std::abort();
  if (uninstall::ReadLogRuns(whole, 0, &log, &at) == uninstall::kLogSound) Walk(log);
  return 0;
}
