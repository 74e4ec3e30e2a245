#include "web/download_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vm {
namespace {

TEST(SafeDownloadName, APlainFileNameOfTheFolder) {
  const struct {
    std::string suggested;
    std::string name;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"Bericht über März.pdf", "Bericht über März.pdf"},
      // Path parts of either kind never leave the folder.
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\Start Menu\\run.bat", "run.bat"},
      {"folder/", "download"},
      // No hidden files, no names that are only dots.
      {".profile", "profile"},
      {"...", "download"},
      {". .x", "x"},
      {"..", "download"},
      // Control characters of every kind, and marks that turn the name around.
      {"line\nbreak\r.txt", "linebreak.txt"},
      {std::string("nul\0byte.txt", 12), "nulbyte.txt"},
      {"bell\a\x1b[31m.txt", "bell[31m.txt"},
      {"del\x7f.txt", "del.txt"},
      {"c1\xc2\x85.txt", "c1.txt"},
      {"invoice\xe2\x80\xaegpj.exe", "invoicegpj.exe"},
      {"a\xe2\x81\xa6z\xe2\x80\x8f.txt", "az.txt"},
      // Bytes that are not UTF-8 become U+FFFD.
      {"caf\xe9.txt", "caf\xef\xbf\xbd.txt"},
      // Blanks at the ends go; inner ones stay.
      {"  my file .txt  ", "my file .txt"},
      {"", "download"},
      {"\n\t", "download"},
  };
  for (const auto& [suggested, name] : cases)
    EXPECT_EQ(safeDownloadName(suggested), name) << suggested;
}

TEST(SafeDownloadName, ALongNameKeepsItsExtensionAndWholeCharacters) {
  const std::string longStem(300, 'a');
  EXPECT_EQ(safeDownloadName(longStem + ".pdf"), std::string(196, 'a') + ".pdf");
  EXPECT_EQ(safeDownloadName(longStem), std::string(200, 'a'));

  // "ä" is two bytes: the cut falls between two of them, never inside one.
  std::string umlauts;
  for (int i = 0; i < 150; ++i) umlauts += "\xc3\xa4";
  const std::string name = safeDownloadName("x" + umlauts + ".txt");
  EXPECT_EQ(name, "x" + umlauts.substr(0, 194) + ".txt");
  EXPECT_LE(name.size(), kMaxDownloadNameBytes);

  // An extension too long to be one is cut like the rest.
  const std::string odd = safeDownloadName("a." + std::string(250, 'b'));
  EXPECT_EQ(odd, "a." + std::string(198, 'b'));
}

TEST(NumberedDownloadName, TheNumberGoesBeforeTheExtension) {
  const struct {
    const char* name;
    int n;
    const char* numbered;
  } cases[] = {
      {"report.pdf", 0, "report.pdf"},
      {"report.pdf", 1, "report (1).pdf"},
      {"report.pdf", 12, "report (12).pdf"},
      {"archive.tar.gz", 2, "archive (2).tar.gz"},
      {"archive.TAR.XZ", 1, "archive (1).TAR.XZ"},
      {"notes", 3, "notes (3)"},
      {"v1.2 final draft", 1, "v1.2 final draft (1)"},  // ".2 final draft" is no extension
      {"trailing.", 1, "trailing. (1)"},
      {"a.b.c", 1, "a.b (1).c"},
  };
  for (const auto& [name, n, numbered] : cases)
    EXPECT_EQ(numberedDownloadName(name, n), numbered) << name << " " << n;
}

TEST(PartialDownloadName, TheFinalNameWithTagAndPart) {
  EXPECT_EQ(partialDownloadName("report (1).pdf", "a1B2c3"), "report (1).pdf.a1B2c3.part");
}

TEST(FirstFreeDownloadName, SkipsEveryTakenName) {
  const std::set<std::string> taken = {"report.pdf", "report (1).pdf", "report (3).pdf"};
  auto isTaken = [&taken](const std::string& name) { return taken.contains(name); };
  EXPECT_EQ(firstFreeDownloadName("report.pdf", isTaken), "report (2).pdf");
  EXPECT_EQ(firstFreeDownloadName("other.pdf", isTaken), "other.pdf");
  EXPECT_EQ(firstFreeDownloadName("x", [](const std::string&) { return true; }), std::nullopt);
}

}  // namespace
}  // namespace vm
