/*
 * Backs the two `ferry diff` commands: DiffFiles reads both files, checks their sizes, builds the
 * delta and its stored form, writes it to output and prints the block sizes; ApplyDiff reads a
 * base and a stored patch, rebuilds the file and writes it.
 */
#include "builder/diff_command.h"

#include <string>

#include "builder/delta.h"
#include "builder/errors.h"
#include "builder/output_file.h"
#include "builder/project.h"

namespace ferry {

int DiffFiles(const std::filesystem::path& oldFile, const std::filesystem::path& newFile,
              const std::filesystem::path& output, std::FILE* out) {
  const Bytes base = ReadFileBytes(oldFile);
  const Bytes target = ReadFileBytes(newFile);
  // Checked here so an oversized base becomes a UserError naming the file rather than the
  // std::length_error MakeDelta throws; the limit prints as 256 MiB.
  if (base.size() > kMaxDeltaBase)
    throw UserError(oldFile.string() + " is " + std::to_string(base.size()) + " bytes; the delta writer takes old files of up to " +
                    std::to_string(kMaxDeltaBase >> 20) + " MiB");
  if (target.size() > kMaxFileSize)
    throw UserError(newFile.string() + " " + TooLargeText(target.size()));
  const Delta delta = MakeDelta(base, target);
  const Bytes patch = EncodePatch(delta);
  WriteFileAtomically(output, patch, false);
  PatchSizes sizes;
  // The result is not checked; the sizes stay zero when the patch's fixed parts do not fit.
  ReadPatchSizes(patch, &sizes);
  std::fprintf(out, "%s: %zu bytes for %zu (commands %u, packed %u; literals %u, packed %u)\n", output.string().c_str(),
               patch.size(), target.size(), sizes.commands, sizes.commandsStored, sizes.literals, sizes.literalsStored);
  return 0;
}

int ApplyDiff(const std::filesystem::path& oldFile, const std::filesystem::path& patch,
              const std::filesystem::path& output, std::FILE* out) {
  const Bytes base = ReadFileBytes(oldFile);
  const Bytes stored = ReadFileBytes(patch);
  std::string fault;
  // The limit is the same kMaxFileSize that DiffFiles allows for a target.
  std::optional<Bytes> result = RebuildWithPatch(base, stored, kMaxFileSize, &fault);
  if (!result) throw UserError(patch.string() + " cannot be applied to " + oldFile.string() + ": " + fault);
  WriteFileAtomically(output, *result, false);
  std::fprintf(out, "%s: %zu bytes\n", output.string().c_str(), result->size());
  return 0;
}

}  // namespace ferry
