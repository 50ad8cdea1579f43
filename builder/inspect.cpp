/*
 * Builds the report tree of `ferry inspect` from an installer's bytes. InspectInstaller views the
 * package and lists every chunk with its place, length, compression and any fault. It then walks
 * the chunks again in file order, turning each decoded body into a report section. A group header
 * chunk opens a group node, and the file-list and entry-set chunks after it attach to that node.
 * Faults go both next to their block and into one shared list, whose count is returned with the
 * report, and an archive section closes the report.
 */
#include "builder/inspect.h"

#include <cstring>

#include "builder/inspect_format.h"
#include "builder/setup_resources.h"
#include "builder/text_encoding.h"
#include "builder/volumes.h"
#include "format/background.h"
#include "format/caption_style.h"
#include "format/ferry_options.h"
#include "format/install_group.h"
#include "format/logfont.h"
#include "format/message_table.h"
#include "format/package.h"
#include "format/setup_record.h"

namespace ferry {

using namespace inspecting;

namespace {

namespace g = fmt::group;
namespace r = fmt::setup;

// Reports the setup record's check first. The fixed-offset fields are read only when the record is
// at least kDataStart bytes long, whatever the check said.
Node InspectSetup(const Bytes& rec, Faults& faults) {
  Node n = Node::Object();
  fmt::Block b{rec.data(), rec.size()};
  n.Set("check", Check(faults, "setup record", fmt::CheckSetupRecord(b)));
  if (rec.size() < r::kDataStart) return n;
  const uint8_t* p = rec.data();
  n.Set("flags", FlagNode(words::SetupFlags(), fmt::LoadU32(p + r::kFlags)));
  n.Set("background-colour", Node::String(Colour(p + r::kBackgroundColour)));
  n.Set("gradient-end-colour", Node::String(Colour(p + r::kGradientEndColour)));
  n.Set("window-width", Node::Int(fmt::LoadU32(p + r::kWindowWidth)));
  n.Set("window-height", Node::Int(fmt::LoadU32(p + r::kWindowHeight)));
  n.Set("button-bar-flags", FlagNode(words::ButtonBarFlags(), fmt::LoadU32(p + r::kButtonBarFlags)));
  uint32_t bar = fmt::LoadU32(p + r::kButtonBarColour);
  // The stored colour has red in its low byte and is split into three bytes for Colour. For
  // example, 0x00336699 gives 0x99, 0x66, 0x33, and the value kSystemColour is shown as "system"
  // instead.
  uint8_t rgb[3] = {uint8_t(bar), uint8_t(bar >> 8), uint8_t(bar >> 16)};
  n.Set("button-bar-colour", Node::String(bar == r::kSystemColour ? "system" : Colour(rgb)));
  n.Set("button-bar-height", Node::Int(fmt::LoadU32(p + r::kButtonBarHeight)));
  n.Set("button-bar-controls", Node::Int(fmt::LoadU32(p + r::kButtonBarControlCount)));
  fmt::logfont::FontView f;
  fmt::logfont::ViewFont(p + r::kDialogFont, &f);
  Node font = Node::Object();
  font.Set("face", Node::String(f.face));
  font.Set("height", Node::Int(f.height));
  font.Set("weight", Node::Int(f.weight));
  font.Set("italic", Node::Bool(f.italic));
  font.Set("underline", Node::Bool(f.underline));
  font.Set("charset", Node::Int(f.charset));
  n.Set("font", font);
  // A zero root means no marker key. Otherwise the root's name and the subkey string read at its
  // stored offset are joined with a backslash.
  uint32_t root = fmt::LoadU32(p + r::kMarkerRootKey);
  if (root != 0)
    n.Set("marker-key", Node::String(RootName(root) + "\\" + StringAt(b, fmt::LoadU32(p + r::kMarkerSubkeyOffset))));
  // An empty string leaves the optional field out of the report.
  if (auto s = StringAt(b, fmt::LoadU32(p + r::kRequiredFileOffset)); !s.empty()) n.Set("required-file", Node::String(s));
  if (auto s = StringAt(b, fmt::LoadU32(p + r::kExternalDataPrefixOffset)); !s.empty())
    n.Set("data-location", Node::String(s));
  Node layouts = Node::Array();
  // The page-layout offsets are 32-bit values stored 4 bytes apart from kPageLayoutOffsets.
  for (uint32_t i = 0; i < r::kPageLayoutCount; ++i) layouts.Push(Node::Int(fmt::LoadU32(p + r::kPageLayoutOffsets + 4 * i)));
  n.Set("page-layout-offsets", layouts);
  // InspectLayouts reports its fault through this pointer; null means no fault, and Check records
  // it under "page layouts".
  const char* fault = nullptr;
  Node look = InspectLayouts(rec, &fault);
  n.Set("layout-check", Check(faults, "page layouts", fault));
  n.Set("layouts", look);
  return n;
}

// Reports a group header: its check, then, when the header reaches kDataStart, its strings, flags,
// the registry or INI place of its folder, its page sequence and its message tables.
Node InspectGroupHeader(const Bytes& hdr, const std::string& where, Faults& faults) {
  Node n = Node::Object();
  fmt::Block b{hdr.data(), hdr.size()};
  n.Set("check", Check(faults, where, fmt::CheckGroupHeader(b)));
  if (hdr.size() < g::kDataStart) return n;
  const uint8_t* p = hdr.data();
  auto str = [&](uint32_t field) { return StringAt(b, fmt::LoadU32(p + field)); };
  n.Set("name", Node::String(str(g::kGroupNameOffset)));
  n.Set("folder-name", Node::String(str(g::kFolderNameOffset)));
  n.Set("default-folder", Node::String(str(g::kDefaultFolderOffset)));
  n.Set("flags", FlagNode(words::GroupFlags(), fmt::LoadU16(p + g::kGroupFlags)));
  n.Set("options", FlagNode(words::GroupOptions(), fmt::LoadU32(p + g::kGroupOptions)));
  // The registry place is shown only when its subkey offset is non-zero, and the INI place below
  // only when its file offset is.
  if (fmt::LoadU32(p + g::kRegistrySubkeyOffset)) {
    Node reg = Node::Object();
    uint32_t root = fmt::LoadU32(p + g::kRootIndex);
    std::string_view name = words::NameOf(words::GroupRoots(), root);
    // Every index from kRootCurrentUserFrom up reads as HKCU. A lower index without a name is
    // shown by number, for example "index 7".
    reg.Set("root", root >= g::kRootCurrentUserFrom ? Node::String("HKCU")
                    : name.empty()                  ? Node::String("index " + std::to_string(root))
                                                    : Node::String(std::string(name)));
    reg.Set("key", Node::String(str(g::kRegistrySubkeyOffset)));
    reg.Set("value", Node::String(str(g::kRegistryValueOffset)));
    n.Set("folder-registry", reg);
  }
  if (fmt::LoadU32(p + g::kIniFileOffset)) {
    Node ini = Node::Object();
    ini.Set("file", Node::String(str(g::kIniFileOffset)));
    ini.Set("section", Node::String(str(g::kIniSectionOffset)));
    ini.Set("key", Node::String(str(g::kIniKeyOffset)));
    n.Set("folder-ini", ini);
  }
  Node pages = Node::Array();
  // The sequence holds at most kPageSequenceSize bytes and may end early at kPageSequenceEnd. An
  // unknown kind is shown as "page N".
  for (uint32_t i = 0; i < g::kPageSequenceSize; ++i) {
    uint8_t kind = p[g::kPageSequence + i];
    if (kind == g::kPageSequenceEnd) break;
    std::string_view name = words::NameOf(words::Pages(), kind);
    pages.Push(Node::String(name.empty() ? "page " + std::to_string(kind) : std::string(name)));
  }
  n.Set("pages", pages);
  Node sizes = Node::Array();
  Node texts = Node::Object();
  for (int t = 0; t < fmt::messages::kTableCount; ++t) {
    uint32_t offset = fmt::LoadU32(p + g::kMessageTableOffsets + 4 * t);
    // A table that is absent (offset 0) or fails its check gets a null size and no texts. The
    // sizes array therefore keeps one slot per table index.
    if (offset == 0 || fmt::CheckMessageTable(b, offset)) {
      sizes.Push(Node());
      continue;
    }
    uint16_t count = fmt::LoadU16(p + offset);
    sizes.Push(Node::Int(count));
    // Each text is keyed "table.index"; for example, the third message of table 1 is "1.2".
    for (uint16_t i = 0; i < count; ++i)
      texts.Set(std::to_string(t) + "." + std::to_string(i), Node::String(fmt::MessageAt(p + offset, i)));
  }
  n.Set("table-sizes", sizes);
  n.Set("texts", texts);
  return n;
}

// How a screen picture's pixels are stored, as a packager would say it.
std::string ScreenCompressionWord(uint32_t compression) {
  namespace B = fmt::background;
  // An unknown value is shown by its number, for example "compression 9".
  switch (compression) {
    case B::kUncompressed: return "uncompressed";
    case B::kRle8: return "RLE8";
    case B::kRle4: return "RLE4";
    case B::kBitFields: return "bit fields";
    default: return "compression " + std::to_string(compression);
  }
}

// setup.exe's own version resource and icon, in the project's words.
Node InspectSetupFace(std::span<const uint8_t> file) {
  Node n = Node::Object();
  const SetupFace face = ReadSetupFace(file);
  // When the resources cannot be read, only the reason is reported.
  if (!face.problem.empty()) {
    n.Set("note", Node::Utf8("no resources: " + face.problem));
    return n;
  }
  static const std::pair<const char*, const char*> kWords[] = {
      {"ProductName", "product"},     {"ProductVersion", "version"}, {"CompanyName", "publisher"},
      {"FileDescription", "description"}, {"LegalCopyright", "copyright"}};
  // A stored version string is reported only when its key matches one of these names exactly, and
  // it is reported under the project's word.
  for (const auto& [stored, word] : kWords)
    for (const auto& [key, value] : face.strings)
      if (key == stored) n.Set(word, Node::Utf8(value));
  if (!face.fileVersion.empty()) n.Set("file-version", Node::String(face.fileVersion));
  n.Set("icon", Node::Strings(face.iconPictures));
  if (!face.rights.empty()) n.Set("runs-as", Node::String(face.rights));
  return n;
}

}  // namespace

Inspection InspectInstaller(std::span<const uint8_t> file, const std::string& displayName,
                            const JoinedVolumes* volumes, const std::filesystem::path& dataFolder) {
  Node report = Node::Object();
  Node faultList = Node::Array();
  Faults faults(&faultList);
  report.Set("file", Node::Utf8(displayName));
  report.Set("file-size", Node::Int(int64_t(file.size())));
  report.Set("setup-exe", InspectSetupFace(file));

  PackageView viewed = ViewPackage(file);
  // The view carries the data folder to InspectFileList below; it is also named in the report when
  // one is set.
  viewed.dataFolder = dataFolder;
  if (!dataFolder.empty()) report.Set("data-folder", Node::Utf8(dataFolder.string()));
  const PackageView& view = viewed;
  const PackageScan& scan = view.scan;
  // Without a package there is nothing more to read. The report then holds the file, its setup.exe
  // resources and the single package fault.
  if (!scan.found) {
    faults.Add("package", scan.fault);
    report.Set("faults", faultList);
    return {report, faults.count()};
  }
  Node package = Node::Object();
  package.Set("marker-offset", Node::Int(int64_t(scan.markerOffset)));
  package.Set("start", Node::Int(int64_t(scan.start)));
  report.Set("package", package);

  Node chunks = Node::Array();
  const bool fixedPage = view.fixedPage;
  // First pass: every chunk, decoded or not, is listed with its id, offset and length.
  for (const ChunkRecord& c : scan.chunks) {
    Node n = Node::Object();
    n.Set("id", Node::Int(c.id, true));
    n.Set("name", Node::String(ChunkName(c.id)));
    n.Set("offset", Node::Int(int64_t(c.offset)));
    n.Set("length", Node::Int(c.length));
    // Compression is shown for compressed chunks other than the archive and fixed-page chunks,
    // with the method named zlib, bzip2 or by number.
    if (c.flags & fmt::kChunkCompressed && c.id != fmt::kChunkArchive && c.id != fmt::kChunkFixedPage) {
      n.Set("compressed", Node::String(c.method == fmt::kMethodZlib    ? "zlib"
                                       : c.method == fmt::kMethodBzip2 ? "bzip2"
                                                                       : "method " + std::to_string(c.method)));
      n.Set("decoded-length", Node::Int(c.declaredLength));
    }
    if (c.group >= 0) n.Set("group", Node::Int(c.group));
    // A zero-length chunk other than the archive is marked as skipped.
    if (c.length == 0 && c.id != fmt::kChunkArchive) n.Set("skipped", Node::String("empty chunk"));
    if (!c.fault.empty()) {
      // A damaged set is named by its group and kind, as the report shows it.
      const GroupSet* set = GroupSetOf(c.id);
      // For example, "group 2 registry entries (chunk at 4096)" for a group set, and otherwise
      // "<chunk name> chunk at 4096".
      std::string where = set && c.group >= 0 ? "group " + std::to_string(c.group) + " " + set->name + " (chunk at " +
                                                    std::to_string(c.offset) + ")"
                                              : std::string(ChunkName(c.id)) + " chunk at " + std::to_string(c.offset);
      n.Set("fault", Node::String(faults.Add(where, c.fault)));
    }
    chunks.Push(n);
  }
  report.Set("chunks", chunks);

  Node groups = Node::Array();
  Node* current = nullptr;
  std::set<uint32_t> pieces;
  Node backgrounds = Node::Array();
  std::vector<std::pair<int32_t, int32_t>> resolutions;
  size_t images = 0;
  // Second pass, in file order. File lists and entry sets attach to current, the last group header
  // seen, so a set that comes before any header is not shown.
  for (const ChunkRecord& c : scan.chunks) {
    // A set whose body could not be decoded as framed is shown as damaged, never
    // listed: what it holds may be anything.
    if (const GroupSet* set = GroupSetOf(c.id); set && !c.fault.empty()) {
      // For example, a damaged registry set adds "registry-check" to the current group. Its fault
      // was already counted in the first pass, so it is not added again.
      if (current) current->Set(std::string(set->key) + "-check", Node::String(c.fault));
      continue;
    }
    // Chunks whose body was not decoded have nothing more to show.
    if (!c.body) continue;
    const Bytes& body = *c.body;
    fmt::Block b{body.data(), body.size()};
    std::string where = "group " + std::to_string(c.group);
    switch (c.id) {
      case fmt::kChunkSetupRecord: report.Set("setup", InspectSetup(body, faults)); break;
      case fmt::kChunkPageImages: {
        const char* fault = nullptr;
        Node pictures = InspectPictures(body, &fault);
        report.Set("pictures-check", Check(faults, "pictures", fault));
        report.Set("pictures", pictures);
        break;
      }
      case fmt::kChunkCaption: {
        Node cap = Node::Object();
        const char* fault = fmt::CheckText(b);
        cap.Set("check", Check(faults, "caption", fault));
        // The body is read as a C string, and only after CheckText has found no fault.
        if (!fault) cap.Set("text", Node::String(reinterpret_cast<const char*>(body.data())));
        report.Set("caption", cap);
        break;
      }
      case fmt::options::kChunkFerryOptions: {
        Node o = Node::Object();
        const char* fault = fmt::CheckFerryOptions(b);
        o.Set("check", Check(faults, "Ferry options", fault));
        if (!fault)
          o.Set("scope", Node::String(fmt::LoadU32(body.data() + fmt::options::kFlags) & fmt::options::kPerUser ? "user"
                                                                                                             : "machine"));
        report.Set("ferry-options", o);
        break;
      }
      case fmt::kChunkCaptionStyle: {
        Node style = Node::Object();
        fmt::caption::CaptionStyleView v;
        if (!fmt::caption::ViewCaptionStyle(b, &v)) {
          style.Set("check", Node::String(faults.Add("caption style", "shorter than its 72 bytes")));
        } else {
          style.Set("check", Node::String("ok"));
          style.Set("shadow-colour", Node::String(ColourOf(v.shadowColour)));
          style.Set("colour", Node::String(ColourOf(v.textColour)));
          style.Set("align", Node::String(v.alignRight ? "right" : "left"));
          fmt::logfont::FontView font;
          fmt::logfont::ViewFont(v.font, &font);
          style.Set("face", Node::String(font.face));
          style.Set("height", Node::Int(font.height));
          // The weight is compared as unsigned against kBoldWeight.
          style.Set("bold", Node::Bool(uint32_t(font.weight) >= uint32_t(fmt::logfont::kBoldWeight)));
          style.Set("italic", Node::Bool(font.italic));
        }
        report.Set("caption-style", style);
        break;
      }
      case fmt::kChunkResolutionList: {
        const char* fault = fmt::CheckResolutionList(b);
        report.Set("resolution-list-check", Check(faults, "resolution list", fault));
        if (!fault)
          for (uint32_t i = 0; i < fmt::LoadU32(body.data() + fmt::kResolutionCount); ++i) {
            int32_t w, h;
            fmt::ResolutionAt(body.data(), i, &w, &h);
            resolutions.emplace_back(w, h);
          }
        break;
      }
      case fmt::kChunkScreenImage: {
        Node img = Node::Object();
        // Images take resolutions by order: the nth screen image gets the nth listed resolution.
        // An image past the list's end, or any image before the list, gets no size.
        if (images < resolutions.size()) {
          img.Set("width", Node::Int(resolutions[images].first));
          img.Set("height", Node::Int(resolutions[images].second));
        }
        img.Set("image-size", Node::Int(int64_t(body.size())));
        ++images;
        // The check the engine runs on each screen picture when it loads the package.
        fmt::ScreenDibView v;
        const char* fault = fmt::CheckScreenImage(b, &v);
        // images was already incremented, so the first picture is named "screen image 1".
        img.Set("check", Check(faults, "screen image " + std::to_string(images), fault));
        if (!fault) {
          img.Set("picture", Node::String(std::to_string(v.width) + "x" + std::to_string(v.height) + ", " +
                                          std::to_string(v.bitCount) + " bits per pixel, " +
                                          ScreenCompressionWord(v.compression)));
        }
        backgrounds.Push(img);
        break;
      }
      case fmt::kChunkFixedPage: {
        Node fp = Node::Object();
        uint16_t page = fmt::LoadU16(body.data() + fmt::kFixedPageKind);
        std::string_view name = words::NameOf(words::Pages(), page);
        // The page kind is named as in a group's page sequence, and an unknown kind as "page N".
        fp.Set("page", Node::String(name.empty() ? "page " + std::to_string(page) : std::string(name)));
        fp.Set("group", Node::Int(fmt::LoadU16(body.data() + fmt::kFixedPageGroup)));
        report.Set("fixed-page", fp);
        break;
      }
      case fmt::kChunkUninstallerImage: {
        Node u = Node::Object();
        u.Set("size", Node::Int(int64_t(body.size())));
        report.Set("uninstaller-image", u);
        break;
      }
      case fmt::kChunkGroupHeader: {
        Node grp = InspectGroupHeader(body, where, faults);
        Node withIndex = Node::Object();
        // The index is set first and the header's members are copied after it, so "index" leads
        // each group.
        withIndex.Set("index", Node::Int(c.group));
        for (const auto& [k, v] : grp.members()) withIndex.Set(k, v);
        groups.Push(withIndex);
        // current is taken after the Push and replaced right after each later Push, so it always
        // points at the last group in the array.
        current = &groups.LastItem();
        break;
      }
      case fmt::kChunkFileList:
        if (current) {
          Node files = InspectFileList(body, view, pieces, where, faults, *current);
          current->Set("files", files);
        }
        break;
      case fmt::kChunkIniEntries:
      case fmt::kChunkRegistryEntries:
      case fmt::kChunkFileEdits:
      case fmt::kChunkPreparedLog: {
        if (!current) break;
        // GroupSetOf names each of these four ids, so the dereference always has a set.
        const GroupSet& set = *GroupSetOf(c.id);
        Node check;
        Node list = InspectGroupSet(c, where + " " + set.name, faults, &check);
        // Each set goes into the group under "<key>-check" and "<key>", for example "ini-check"
        // and "ini".
        current->Set(std::string(set.key) + "-check", check);
        current->Set(set.key, list);
        break;
      }
      default: break;
    }
  }
  // The backgrounds section appears only when at least one screen image was found.
  if (!backgrounds.items().empty()) report.Set("backgrounds", backgrounds);
  report.Set("groups", groups);

  Node arch = Node::Object();
  if (scan.archiveFound) {
    arch.Set("offset", Node::Int(int64_t(scan.archiveData)));
    arch.Set("size", Node::Int(scan.archiveSize));
    arch.Set("complete", Node::Bool(scan.archiveComplete));
    arch.Set("stored-pieces", Node::Int(int64_t(pieces.size())));
    // Bytes past a complete archive's end are counted. For example, a 10000-byte file with archive
    // data at 1000 and size 8500 reports 500.
    if (scan.archiveComplete && file.size() > scan.archiveData + scan.archiveSize)
      arch.Set("bytes-after-archive", Node::Int(int64_t(file.size() - scan.archiveData - scan.archiveSize)));
  } else {
    arch.Set("complete", Node::Bool(false));
    // Without an archive, only a fixed-page package gets a note explaining why.
    if (fixedPage)
      arch.Set("note", Node::String("fixed page package: complete without a file archive"));
  }
  if (volumes && !volumes->volumes.empty()) {
    // A spanned archive: the package's own part, then each volume as found.
    arch.Set("in-installer", Node::Int(volumes->firstPart));
    Node list = Node::Array();
    for (const VolumeFound& v : volumes->volumes) {
      Node n = Node::Object();
      n.Set("file", Node::Utf8(v.name));
      n.Set("present", Node::Bool(v.present));
      if (v.present) {
        n.Set("file-size", Node::Int(int64_t(v.fileSize)));
        n.Set("archive-bytes", Node::Int(v.declared));
      }
      n.Set("archive-offset", Node::Int(int64_t(v.startOffset)));
      list.Push(n);
    }
    arch.Set("volumes", list);
  }
  if (volumes)
    for (const std::string& f : volumes->faults) faults.Add("volumes", f);
  report.Set("archive", arch);
  // The scan's fault is counted unless the package is a fixed-page one without an archive, which
  // the note above already calls complete.
  if (!scan.fault.empty() && !(fixedPage && !scan.archiveFound)) faults.Add("package", scan.fault);
  report.Set("faults", faultList);
  // The code page goes with the report so its texts can be written out as JSON.
  return {report, faults.count(), TextCodePage(scan)};
}

}  // namespace ferry
