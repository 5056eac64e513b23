/*
 * Tests how old loader blocks are removed from acaddoc.lsp files. First it checks the text
 * function _strip_loader_blocks on its own. Then it checks find_autocad_support_folders, which
 * lists Support folders under APPDATA\Autodesk, and cleanup_acaddoc, which rewrites or deletes the
 * file in each folder and logs what it did. The CleanUp fixture points APPDATA at a fresh
 * temporary folder, so these tests see only what they create. The last test checks the
 * UTF-8/UTF-16 conversions.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "cleanup.hpp"
#include "test_util.hpp"
#include "text.hpp"

using namespace install_solvane;
using namespace install_solvane::testing;
using Lines = std::vector<std::string>;

namespace {

const std::string M(LOADER_MARK);
const std::string E(LOADER_END);

class CleanUp : public ::testing::Test {
 protected:
  void SetUp() override {
    appdata = tmp.path / "Roaming";
    setenv("APPDATA", appdata.c_str(), 1);
  }
  // shown() keeps the spelling given here because reported paths say Support and acaddoc.lsp even
  // when the disk has support or ACADDOC.LSP. on_disk keeps the real spelling.
  fs::path support(const std::string& rel) { return appdata / "Autodesk" / rel; }
  std::string shown(const std::string& rel) { return appdata.string() + "/Autodesk/" + rel; }

  TempDir tmp;
  fs::path appdata;
  LogLines log;
};

}  // namespace

// A block runs from a start marker to the first end marker after it, both markers included. The
// line breaks around it stay, and the whole text is then trimmed at both ends. std::nullopt means
// nothing was done. A start marker with no end stays in the text, but the text is still trimmed
// and returned.
TEST(LoaderBlocks, RemovedByteExactWithTheEndsTrimmed) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* what;
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"one block between the user's own lines",
       bom + "(setq a 1)\r\n; \xC3\xBC\xC3\xB1\xC3\xAE\r\n" + M + "\r\n(load \"x\")\r\n" + E + "\r\n(princ \"\xE2\x82\xAC\")\r\n\r\n",
       bom + "(setq a 1)\r\n; \xC3\xBC\xC3\xB1\xC3\xAE\r\n\r\n(princ \"\xE2\x82\xAC\")"},
      {"only a block and line ends", "\n\r\n" + M + "\n(load 1)\n" + E + "\r\n\n", ""},
      {"two blocks", "a\n" + M + "x" + E + "\nmid\n" + M + "\ny\n" + E + "\nz", "a\n\nmid\n\nz"},
      {"start, start, end", "a " + M + "x" + M + "y" + E + " b", "a  b"},
      {"start without end", " \t\n a\n" + M + "\n(load 1)\n \n", "a\n" + M + "\n(load 1)"},
      {"end of one block, start of an unended one", "a" + M + E + "b" + M + "c\n", "ab" + M + "c"},
      {"markers inside a line", "(foo)" + M + "x" + E + "(bar)", "(foo)(bar)"},
      {"Unicode white space and 0x1C at the ends",
       "\xC2\xA0\x1C\xE3\x80\x80" "x" + M + E + "\xC2\x85\xE2\x80\xAF\x1F", "x"},
      {"stray bytes are not white space", "\xA0x" + M + E + "\x85", "\xA0x\x85"},
      {"end without start", "a\n" + E + "\n", std::nullopt},
      {"no marker at all", "  (princ)  ", std::nullopt},
      {"marker in other case", ";;; === solvane loader (installer) ===", std::nullopt},
  };
  // In "start, start, end" the second start marker is swallowed by the block. So "a " + M + "x" +
  // M + "y" + E + " b" becomes "a  b", keeping both spaces.
  for (const Case& c : cases) EXPECT_EQ(_strip_loader_blocks(c.in), c.out) << c.what;
}

// Case is ignored, and support folders are found at any depth. Dot-named folders, Other, Supports,
// a file named Support and the link are left out. The order is byte order of the reported text:
// R24.3/... comes before Support because 'R' < 'S', and autocad 2020 comes last because lowercase
// letters sort after uppercase ones.
TEST_F(CleanUp, FindsSupportFoldersOfAutocadEntriesInAscendingOrder) {
  for (const char* rel : {"AutoCAD 2025/R25.0/enu/Support", "AutoCAD 2024/R24.3/enu/Support",
                          "autocad 2020/a/b/support", "AutoCAD 2024/Support", "AutoCAD 2024/R24.3/enu/.hidden/Support",
                          "AutoCAD 2024/.cache/Support", "Other/R1/x/Support", "AutoCAD 2024/R24.3/enu/Supports",
                          ".AutoCAD 9/Support"})
    fs::create_directories(support(rel));
  put(support("AutoCAD 2023/Support"), "a file, not a folder");
  // The link points at AutoCAD 2024/R24.3, but nothing under AutoCAD 2025/link is expected, so
  // links are not followed.
  fs::create_directory_symlink(support("AutoCAD 2024/R24.3"), support("AutoCAD 2025/link"));

  std::vector<std::string> got;
  for (const SupportFolder& f : find_autocad_support_folders()) {
    got.push_back(f.path);
    EXPECT_TRUE(fs::is_directory(f.on_disk)) << f.on_disk;
  }
  EXPECT_EQ(got, Lines({shown("AutoCAD 2024/R24.3/enu/Support"), shown("AutoCAD 2024/Support"),
                        shown("AutoCAD 2025/R25.0/enu/Support"), shown("autocad 2020/a/b/Support")}));
}

TEST_F(CleanUp, NoBaseFolderAndRelativeBaseWithoutAppdata) {
  EXPECT_TRUE(find_autocad_support_folders().empty());

  unsetenv("APPDATA");
  // The working directory is restored before the ASSERT, so a failed check cannot leave the
  // process inside a folder that TempDir deletes.
  fs::path old = fs::current_path();
  fs::create_directories(tmp.path / "cwd" / "Autodesk" / "AutoCAD X" / "Support");
  fs::current_path(tmp.path / "cwd");
  auto found = find_autocad_support_folders();
  fs::current_path(old);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, "Autodesk/AutoCAD X/Support");
}

// A rewrite logs "dibersihkan", a file that held only a block is deleted and logs "dihapus", and a
// failure logs "!" with the system error text. A file with no start marker gets no line at all. A
// failure does not stop the folders after it.
TEST_F(CleanUp, CleansEachSupportFolderAndGoesOnAfterAFailure) {
  const std::string user = "(setq x 1)\r\n;; \xC3\xA9t\xC3\xA9\r\n";
  put(support("AutoCAD 2024/R24.3/enu/Support/acaddoc.lsp"), user + M + "\r\n(load 1)\r\n" + E + "\r\n(princ)\r\n");
  // On a case-sensitive disk this lowercase folder sits beside Support. It is reported with the
  // same shown path, so two log lines name the same text.
  fs::create_directories(support("AutoCAD 2024/R24.3/enu/support/acaddoc.lsp"));  // a folder
  put(support("AutoCAD 2025/a/b/support/acaddoc.lsp"), M + "\n" + E + "\n");
  put(support("AutoCAD 2025/Support/acaddoc.lsp"), "(princ)\n" + E + "\n");
  put(support("AutoCAD 2026/Support/ACADDOC.LSP"), "x" + M + E);
  put(support("AutoCAD 2027/Support/acaddoc.lsp"), " \r\n(a)\r\n" + M + "\r\n(load 1)\r\n");

  cleanup_acaddoc(log.fn());
  EXPECT_EQ(log.lines,
            Lines({"  ~ Loader acaddoc.lsp lama dibersihkan: " + shown("AutoCAD 2024/R24.3/enu/Support/acaddoc.lsp"),
                   "  ! Gagal bersihkan " + shown("AutoCAD 2024/R24.3/enu/Support/acaddoc.lsp") + " : Is a directory",
                   "  ~ Loader acaddoc.lsp lama dihapus: " + shown("AutoCAD 2025/a/b/Support/acaddoc.lsp"),
                   "  ~ Loader acaddoc.lsp lama dibersihkan: " + shown("AutoCAD 2026/Support/acaddoc.lsp"),
                   "  ~ Loader acaddoc.lsp lama dibersihkan: " + shown("AutoCAD 2027/Support/acaddoc.lsp")}));
  EXPECT_EQ(get(support("AutoCAD 2024/R24.3/enu/Support/acaddoc.lsp")), user + "\r\n(princ)");
  EXPECT_FALSE(fs::exists(support("AutoCAD 2025/a/b/support/acaddoc.lsp")));
  EXPECT_TRUE(fs::exists(support("AutoCAD 2025/a/b/support")));
  EXPECT_EQ(get(support("AutoCAD 2025/Support/acaddoc.lsp")), "(princ)\n" + E + "\n");
  EXPECT_EQ(get(support("AutoCAD 2026/Support/ACADDOC.LSP")), "x");
  EXPECT_EQ(get(support("AutoCAD 2027/Support/acaddoc.lsp")), "(a)\r\n" + M + "\r\n(load 1)");

  // A start marker without an end keeps its file listed as cleaned on every run.
  log.lines.clear();
  // The first file no longer has a start marker, so it gets no line this time. Only the folder
  // failure and the unended block are logged again.
  cleanup_acaddoc(log.fn());
  EXPECT_EQ(log.lines, Lines({"  ! Gagal bersihkan " + shown("AutoCAD 2024/R24.3/enu/Support/acaddoc.lsp") +
                                  " : Is a directory",
                              "  ~ Loader acaddoc.lsp lama dibersihkan: " + shown("AutoCAD 2027/Support/acaddoc.lsp")}));
}

TEST_F(CleanUp, AFileThatCannotBeWrittenIsReported) {
  if (geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  fs::path doc = support("AutoCAD 2024/Support/acaddoc.lsp");
  put(doc, "a" + M + E);
  fs::permissions(doc, fs::perms::owner_read);
  cleanup_acaddoc(log.fn());
  EXPECT_EQ(log.lines, Lines({"  ! Gagal bersihkan " + shown("AutoCAD 2024/Support/acaddoc.lsp") + " : Permission denied"}));
  EXPECT_EQ(get(doc), "a" + M + E);
}

// Lone surrogates come back unchanged rather than being replaced. A character outside the BMP
// becomes one four-byte sequence.
TEST(Text, Utf16RoundTripKeepsLoneSurrogates) {
  const std::u16string cases[] = {u"", u"C:\\solvane2027", u"\u00FC\u20AC\U0001F600", std::u16string(1, char16_t(0xD800)),
                                  std::u16string{u'a', char16_t(0xDC00), u'b'}};
  for (const auto& s : cases) EXPECT_EQ(utf8_to_utf16(utf16_to_utf8(s)), s);
  EXPECT_EQ(utf16_to_utf8(u"\u00FC\U0001F600"), "\xC3\xBC\xF0\x9F\x98\x80");
  EXPECT_EQ(utf8_to_utf16("a\xFF\xC3"), (std::u16string{u'a', 0xFFFD, 0xFFFD}));
  // Each byte of an overlong form becomes its own U+FFFD, so these three bytes give three.
  EXPECT_EQ(utf8_to_utf16("\xE0\x80\x80"), (std::u16string{0xFFFD, 0xFFFD, 0xFFFD}));
}
