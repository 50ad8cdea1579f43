#include <gtest/gtest.h>

#include "format/checks.h"
#include "package_image.h"

namespace {

using image::Bytes;

fmt::Block B(const Bytes& b) { return {b.data(), b.size()}; }

TEST(FormatChecks, FileEntryOptionalBlocksAndCustomFolderSlot) {
  // One entry with a version block (flag 0x2), a time block (0x8) and destination
  // kind 8, which adds string slot 9.
  Bytes list;
  image::Put32(list, 1);
  Bytes e(44, 0);
  image::Set32(e, 26, 0x2 | 0x8);
  image::Set32(e, 34, 8);
  e.insert(e.end(), 20 + 24, 0x11);
  for (int k = 0; k < 10; ++k) image::PutString(e, "s" + std::to_string(k));
  e[0] = uint8_t(e.size());
  image::Append(list, e);
  EXPECT_EQ(fmt::CheckFileList(B(list)), nullptr);
  fmt::EntryView view;
  fmt::ViewEntry(list.data() + 4, &view);
  EXPECT_EQ(view.size, e.size());
  EXPECT_STREQ(view.strings[0], "s0");
  EXPECT_STREQ(view.strings[9], "s9");

  // Without kind 8 the tenth string is not part of the record's layout, but the
  // record still has room for it: fine. With slot 9 cut off, the kind-8 record fails.
  Bytes cut = list;
  cut.resize(cut.size() - 3);
  cut[4] = uint8_t(e.size() - 3);
  EXPECT_NE(fmt::CheckFileList(B(cut)), nullptr);
  // The count promising a second record fails.
  Bytes two = list;
  two[0] = 2;
  EXPECT_NE(fmt::CheckFileList(B(two)), nullptr);
}

TEST(FormatChecks, MessageTableAtTheVeryEndOfTheBlock) {
  Bytes b = {0, 0, 2, 0, 'a', 0, 0};  // table at 2: "a", ""
  EXPECT_EQ(fmt::CheckMessageTable(B(b), 2), nullptr);
  EXPECT_STREQ(fmt::MessageAt(b.data() + 2, 0), "a");
  EXPECT_STREQ(fmt::MessageAt(b.data() + 2, 1), "");
  EXPECT_EQ(fmt::MessageAt(b.data() + 2, 2), nullptr);
  b.pop_back();
  EXPECT_NE(fmt::CheckMessageTable(B(b), 2), nullptr);
  EXPECT_NE(fmt::CheckMessageTable(B(b), 6), nullptr);
  EXPECT_NE(fmt::CheckMessageTable(B(b), 1000), nullptr);
}

}  // namespace
