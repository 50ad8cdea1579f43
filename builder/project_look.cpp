// The wizard's look as a project gives it: [skin] colours and pictures, [[layout]]
// changes to the default page layouts, and the [[background]] pictures of the
// background window. Pictures are read and checked here, so that a bad file is
// reported with its line; a PNG is converted to the BMP form the package stores.
#include <fstream>
#include <iterator>

#include "builder/pictures.h"
#include "builder/png.h"
#include "builder/skin.h"
#include "builder/platform.h"
#include "builder/project_reading.h"

namespace ferry::reading {

namespace {

// The colour of dialogs on a classic Windows display, behind a picture on a panel of
// the system colour.
constexpr uint32_t kButtonFace = 0xF0F0F0;

// Two numbers written [A, B], each between min and max.
std::array<int32_t, 2> ReadPair(const Table& t, std::string_view key, const char* example, int64_t min, int64_t max) {
  const toml::node* n = t.Node(key);
  const toml::array* a = n->as_array();
  const std::string quoted = Table::Quote(key);
  if (!a || a->size() != 2 || !(*a)[0].is_integer() || !(*a)[1].is_integer())
    t.ctx().Fail(*n, quoted + " must be two numbers written " + example + ", not " + TypeName(*n));
  std::array<int32_t, 2> out{};
  for (size_t i = 0; i < 2; ++i) {
    int64_t v = (*a)[i].value<int64_t>().value();
    if (v < min || v > max)
      t.ctx().Fail(*n, quoted + " numbers must be between " + std::to_string(min) + " and " + std::to_string(max) +
                           ", not " + std::to_string(v));
    out[i] = int32_t(v);
  }
  return out;
}

}  // namespace

// The wizard's look: pictures from BMP files (or "none"), panel and text colours.
void ReadSkin(const Table& t, Skin& skin) {
  const Context& ctx = t.ctx();
  auto colour = [&](const char* key, uint32_t& out) { out = ColourOrSystem(t, key).value_or(out); };
  colour("header-colour", skin.headerColour);
  colour("header-text-colour", skin.headerTextColour);
  colour("side-colour", skin.sideColour);
  colour("page-colour", skin.pageColour);
  colour("welcome-colour", skin.welcomeColour);
  colour("text-colour", skin.textColour);
  // Pictures after the colours: a PNG's transparency is blended over its panel's colour.
  auto picture = [&](const char* key, fs::path& path, Bytes& data, bool& none, uint32_t panel) {
    auto v = t.String(key);
    if (!v) return;
    if (*v == "none") {
      none = true;
      return;
    }
    path = ctx.baseDir / platform::PathFromUtf8(*v);
    std::ifstream in(path, std::ios::binary);
    if (!in) ctx.Fail(*t.Node(key), "cannot read the picture " + path.string() + ": no such file");
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    if (IsPng(file)) {
      auto image = DecodePng(file, &error);
      if (!image) ctx.Fail(*t.Node(key), path.string() + " " + error);
      data = DibFromRgba(*image, panel == 0xFFFFFFFF ? kButtonFace : panel);
      return;
    }
    data = PictureFromBmp(file, &error);
    if (!error.empty()) ctx.Fail(*t.Node(key), path.string() + " " + error);
  };
  picture("header-picture", skin.headerPicture, skin.headerPictureData, skin.noHeaderPicture, skin.headerColour);
  picture("side-picture", skin.sidePicture, skin.sidePictureData, skin.noSidePicture, skin.sideColour);
  t.Finish();
}

// [[layout]]: changes to the default layout of one page.
void ReadLayouts(const Table& top, Skin& skin) {
  const Context& ctx = top.ctx();
  int index = 0;
  for (const toml::table* lt : top.Tables("layout")) {
    ++index;
    Table t(ctx, *lt, "[[layout]] number " + std::to_string(index),
            {"page", "header", "side", "colour", "text-colour", "edit-colour", "controls"});
    LayoutChange change;
    change.file = ctx.file;
    change.line = t.line();
    auto page = t.Word("page", words::Pages(), "page");
    if (!page) ctx.Fail(t.line(), "[[layout]] needs \"page\", the page it changes, e.g. page = \"welcome\"");
    for (const LayoutChange& earlier : skin.layouts)
      if (earlier.page == *page)
        ctx.Fail(*t.Node("page"), "the " + std::string(words::NameOf(words::Pages(), *page)) +
                                      " page already has a [[layout]] at line " + std::to_string(earlier.line));
    change.page = uint8_t(*page);
    change.header = t.Bool("header");
    change.side = t.Bool("side");
    change.colour = ColourOrSystem(t, "colour");
    change.textColour = ColourOrSystem(t, "text-colour");
    change.editColour = ColourOrSystem(t, "edit-colour");
    int number = 0;
    for (const toml::table* ct : t.Tables("controls")) {
      ++number;
      Table c(ctx, *ct, "control " + std::to_string(number) + " of " + t.where(), {"id", "kind", "at", "size", "remove"});
      ControlChange cc;
      cc.line = c.line();
      const toml::node* id = c.Node("id");
      if (!id) ctx.Fail(c.line(), "a control needs \"id\": a role such as \"folder\" or \"text-2\", or a number");
      if (id->is_integer()) {
        cc.id = uint16_t(c.Int("id", 1, 65535).value());
      } else {
        cc.id = uint16_t(c.Word("id", words::ControlIds(), "control").value());
      }
      if (cc.id == 1 || cc.id == 2 || cc.id == 1045)
        ctx.Fail(*id, "Back, Next and Cancel are on the button bar, not on a page");
      cc.remove = c.Bool("remove").value_or(false);
      cc.kind = c.Word("kind", words::ControlKinds(), "control kind");
      if (c.Has("at")) cc.at = ReadPair(c, "at", "[x, y]", 0, 4096);
      if (c.Has("size")) cc.size = ReadPair(c, "size", "[width, height]", 1, 4096);
      if (cc.remove && (cc.kind || cc.at || cc.size))
        ctx.Fail(c.line(), "a control to remove needs only its \"id\"");
      c.Finish();
      change.controls.push_back(cc);
    }
    t.Finish();
    skin.layouts.push_back(std::move(change));
  }
}

void ReadBackgrounds(const Table& t, const std::array<uint8_t, 3>& behind, std::vector<Background>& out) {
  const Context& ctx = t.ctx();
  int index = 0;
  for (const toml::table* bt : t.Tables("background")) {
    ++index;
    Table b(ctx, *bt, "[[background]] number " + std::to_string(index), {"width", "height", "image"});
    auto w = b.Int("width", 1, 100000), h = b.Int("height", 1, 100000);
    auto image = b.String("image");
    if (!w || !h || !image)
      ctx.Fail(b.line(), "[[background]] needs \"width\", \"height\" and \"image\" (a PNG or BMP file), e.g. width = 1024, height = 768, image = \"bg1024.png\"");
    fs::path path = ctx.baseDir / platform::PathFromUtf8(*image);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) ctx.Fail(*b.Node("image"), "cannot find the image \"" + *image + "\" (looked in " + path.string() + ")");
    std::ifstream in(path, std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (IsPng(file)) {
      std::string error;
      auto decoded = DecodePng(file, &error);
      if (!decoded) ctx.Fail(*b.Node("image"), "\"" + *image + "\" " + error);
      // Transparency shows the background colour behind the picture.
      file = BmpFileFromRgba(*decoded, ColourRefOf(behind));
    } else if (file.size() < 2 || file[0] != 'B' || file[1] != 'M') {
      ctx.Fail(*b.Node("image"), "\"" + *image + "\" is neither a BMP file (starting with \"BM\") nor a PNG file");
    } else {
      // Refused here, with its line, rather than by the installer when it starts.
      std::string error;
      file = ScreenImageFromBmp(file, &error);
      if (!error.empty()) ctx.Fail(*b.Node("image"), "\"" + *image + "\" " + error);
    }
    out.push_back({int32_t(*w), int32_t(*h), path, std::move(file)});
    b.Finish();
  }
}

}  // namespace ferry::reading
