/*
 * Tests the turning of an HTML file input's accept attribute into the filters of a file dialog.
 * parseAcceptAttribute splits the attribute into MIME types and extensions, and pageFileFilters
 * turns that result into a list of filters: one filter of the accepted types, then a filter of
 * every file.
 */
#include "web/page_file_chooser.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

// Entries are split on commas, trimmed of blanks including tabs and newlines, and lowercased,
// keeping their order. An entry starting with a dot and longer than the dot alone is an extension,
// even "./x". Otherwise it must contain a slash to count as a MIME type, and anything else is
// dropped.
TEST(PageFileChooser, AcceptAttributes) {
  struct Case {
    const char* accept;
    AcceptTypes types;
  };
  const Case cases[] = {
      {"", {}},
      {"image/png", {{"image/png"}, {}}},
      {".txt", {{}, {".txt"}}},
      {" Image/PNG ,\t.TXT\n, text/* ,.tar.gz",
       {{"image/png", "text/*"}, {".txt", ".tar.gz"}}},
      // Names of no type: empty entries, a lone dot, words without a slash,
      // a slash after a dot.
      {",,.,image,  ,./x", {{}, {"./x"}}},
      {"audio/*,video/*,image/*", {{"audio/*", "video/*", "image/*"}, {}}},
  };
  for (const auto& [accept, types] : cases) {
    const AcceptTypes parsed = parseAcceptAttribute(accept);
    EXPECT_EQ(parsed.mimeTypes, types.mimeTypes) << accept;
    EXPECT_EQ(parsed.extensions, types.extensions) << accept;
  }
}

// The description joins the MIME types and then the extensions with ", ". The patterns hold "*"
// plus each extension, joined by ";". The MIME types go only to mimeTypes. Extensions containing
// ";", "[" or "*" are dropped. If none remain, only the every-file filter is left.
TEST(PageFileChooser, FiltersShowTheAcceptedTypesFirstThenEveryFile) {
  struct Expected {
    std::string description, patterns;
    std::vector<std::string> mimeTypes;
  };
  struct Case {
    AcceptTypes accepted;
    std::vector<Expected> filters;
  };
  const Expected every{"All files (*.*)", "*.*", {}};
  const Case cases[] = {
      {{}, {every}},
      {{{"image/png", "text/*"}, {".txt", ".pdf"}},
       {{"image/png, text/*, .txt, .pdf", "*.txt;*.pdf", {"image/png", "text/*"}}, every}},
      {{{}, {".eml"}}, {{".eml", "*.eml", {}}, every}},
      {{{"image/*"}, {}}, {{"image/*", "", {"image/*"}}, every}},
      // What a filter pattern would read as more than a name is left out.
      {{{}, {".a;b", ".[ch]", ".*", ".ok"}}, {{".ok", "*.ok", {}}, every}},
      {{{}, {".a;b"}}, {every}},
  };
  for (const auto& [accepted, expected] : cases) {
    const std::vector<FileFilter> filters = pageFileFilters(accepted);
    ASSERT_EQ(filters.size(), expected.size());
    for (std::size_t i = 0; i < filters.size(); ++i) {
      EXPECT_EQ(filters[i].description, expected[i].description);
      EXPECT_EQ(filters[i].patterns, expected[i].patterns);
      EXPECT_EQ(filters[i].mimeTypes, expected[i].mimeTypes);
    }
  }
}

// With 100 extensions the description stops at no more than 130 bytes and ends in ", …", while the
// patterns still reach *.ext99.
TEST(PageFileChooser, AFilterNameOfManyTypesIsCut) {
  AcceptTypes many;
  for (int i = 0; i < 100; ++i) many.extensions.push_back(".ext" + std::to_string(i));
  const std::vector<FileFilter> filters = pageFileFilters(many);
  ASSERT_EQ(filters.size(), 2u);
  const std::string& name = filters[0].description;
  EXPECT_LE(name.size(), 130u);
  EXPECT_TRUE(name.starts_with(".ext0, .ext1, ")) << name;
  EXPECT_TRUE(name.ends_with(", …")) << name;
  // Every type still counts, named or not.
  EXPECT_TRUE(filters[0].patterns.ends_with(";*.ext99")) << filters[0].patterns;
}

}  // namespace
}  // namespace vm
