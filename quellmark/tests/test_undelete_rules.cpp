// The destination rules, the filter and the job loop, without a volume.
#include <gtest/gtest.h>

#include <stdexcept>

#include "source/paths.hpp"
#include "undelete_test_util.hpp"
#include "undelete/cli.hpp"
#include "undelete/undelete.hpp"

using namespace quellmark;
using namespace quellmark::undelete;

namespace {

using qm_test::slurp;
using qm_test::TempDir;

// Wraps a string as a Producer that hands the whole string to the sink in one call. The lambda
// captures `s` by value, so the producer stays valid after the argument is gone.
Producer text(std::string s) {
  return [s](const Sink& sink) { sink(as_bytes(s)); };
}

}  // namespace

// `UNDELETE_GROUPS` keeps a fixed order and fixed sizes: foto 15, video 10, dokumen 12, audio 7.
// The `parse_cli_types` test below relies on these counts, for example 15 + 7 for
// "Foto,jpg,audio".
TEST(UndeleteGroups, KeysAndCounts) {
  ASSERT_EQ(UNDELETE_GROUPS.size(), 4u);
  const std::pair<const char*, std::size_t> want[] = {{"foto", 15}, {"video", 10}, {"dokumen", 12}, {"audio", 7}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(UNDELETE_GROUPS[i].first, want[i].first);
    EXPECT_EQ(UNDELETE_GROUPS[i].second.size(), want[i].second);
  }
  EXPECT_EQ(UNDELETE_GROUPS[0].second.front(), "jpg");
  EXPECT_EQ(UNDELETE_GROUPS[3].second.back(), "wma");
}

// `_ext_of` returns the text after the last dot, lowercased. A name with only a leading dot gives
// the rest of the name. No dot, or a trailing dot, gives "". Path separators are not treated
// specially, so "a.b/c" gives "b/c".
TEST(UndeleteExt, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"IMG_0001.JPG", "jpg"}, {"backup.tar.gz", "gz"}, {".profile", "profile"}, {"README", ""},
      {"ends.", ""},           {"", ""},                {"a.b/c", "b/c"},
  };
  // The structured binding copies each pair of C strings. `<< name` labels any failing row.
  for (auto [name, ext] : cases) EXPECT_EQ(_ext_of(name), ext) << name;
}

// `_path_parts` splits on both slash kinds. It drops empty, "." and ".." components, so no result
// climbs above the destination. It replaces `: < > " | ? *` and control bytes with "_" and strips
// trailing dots and spaces. It prefixes reserved device names with "_", judging the part before
// the first dot with trailing spaces ignored. COM0, LPT10 and CONSOLE are left alone, and
// non-ASCII bytes pass through unchanged.
TEST(UndeleteParts, RulesAndWindowsSafety) {
  using V = std::vector<std::string>;
  const std::pair<const char*, V> cases[] = {
      {"a:b.txt", {"a_b.txt"}},
      {"A\\B\\x.jpg", {"A", "B", "x.jpg"}},
      {"\\\\/lead/x.jpg", {"lead", "x.jpg"}},
      {"..\\..\\x.jpg", {"x.jpg"}},
      {"../x.jpg", {"x.jpg"}},
      {"a\\.\\\\b/./c", {"a", "b", "c"}},
      {"[?]\\x.jpg", {"[_]", "x.jpg"}},
      {"q<u>o\"t|e?s*.txt", {"q_u_o_t_e_s_.txt"}},
      {"ctl\x01\x1f.txt", {"ctl__.txt"}},
      {"dots...\\blanks  \\x.jpg . .", {"dots", "blanks", "x.jpg"}},
      {".. \\x", {"x"}},  // Windows would read ".. " as ".."
      {"CON", {"_CON"}},
      {"con.txt", {"_con.txt"}},
      {"Nul.tar.gz", {"_Nul.tar.gz"}},
      {"COM1\\LPT9.log", {"_COM1", "_LPT9.log"}},
      {"aux .txt", {"_aux .txt"}},
      {"COM0\\CONSOLE\\LPT10", {"COM0", "CONSOLE", "LPT10"}},
      {"caf\xC3\xA9.jpg", {"caf\xC3\xA9.jpg"}},
  };
  // The second argument "fb" is only the fallback for when nothing is left. None of these inputs
  // reach it.
  for (const auto& [rel, want] : cases) EXPECT_EQ(_path_parts(rel, "fb"), want) << rel;
}

// `_safe_part` caps a component at 240 bytes, cutting the stem so the extension survives. 300
// bytes of é plus ".jpg" becomes 118 é (236 bytes) plus ".jpg", which is 240. "a" plus é gives 1 +
// 119·2 = 239, because 240 would split a two-byte character.
TEST(UndeleteParts, LongNamesAreShortenedBeforeTheExtension) {
  std::string e_acute;
  for (int i = 0; i < 150; ++i) e_acute += "\xC3\xA9";  // 150 characters, 300 bytes
  const std::string long_ext(20, 'x');
  struct Case {
    std::string in;
    std::size_t size;
    std::string ends_with;
  } cases[] = {
      {e_acute + ".jpg", 240, "\xC3\xA9.jpg"},
      {"a" + e_acute, 239, "\xC3\xA9"},                 // the cut never splits a character
      {e_acute + "." + long_ext, 240, "\xC3\xA9"},      // no extension that long is kept
      {std::string(230, 'n') + " . . . . . . . . . . . . . .txt", 234, "n.txt"},
      {std::string(240, 'k'), 240, "k"},
  };
  for (const auto& c : cases) {
    std::string got = _safe_part(c.in);
    EXPECT_EQ(got.size(), c.size) << got;
    EXPECT_TRUE(got.ends_with(c.ends_with)) << got;
  }
  // Two writes to the same over-long path both succeed with their own content. Collision renaming
  // therefore still works on the shortened names, and the first file is not overwritten.
  TempDir t;
  auto p = _write_parts(t.path, _path_parts(e_acute + "\\" + e_acute + ".jpg", "fb"), text("x"));
  auto q = _write_parts(t.path, _path_parts(e_acute + "\\" + e_acute + ".jpg", "fb"), text("y"));
  EXPECT_EQ(slurp(p), "x");
  EXPECT_EQ(slurp(q), "y");
}

// When every component is dropped, the fallback argument becomes the only part. This holds even
// for " . ", which trims to nothing.
TEST(UndeleteParts, FallbackWhenNothingIsLeft) {
  for (const char* rel : {"", "\\", "..", "../..", "...", " . "})
    EXPECT_EQ(_path_parts(rel, "mft_77"), std::vector<std::string>{"mft_77"}) << rel;
}

// `_write_parts` creates the destination and any missing parents. It never overwrites: a taken
// name gets " (n)" before its extension, counting from 1.
TEST(UndeleteWrite, TreeCollisionsAndContent) {
  TempDir t;
  fs::path dest = t.path / "out" / "deep";  // missing parents are made
  auto p1 = _write_parts(dest, {"A", "B", "x.jpg"}, text("one"));
  auto p2 = _write_parts(dest, {"A", "B", "x.jpg"}, text("two"));
  auto p3 = _write_parts(dest, {"A", "B", "x.jpg"}, text("three"));
  EXPECT_EQ(p1, dest / "A" / "B" / "x.jpg");
  EXPECT_EQ(p2, dest / "A" / "B" / "x (1).jpg");
  EXPECT_EQ(p3, dest / "A" / "B" / "x (2).jpg");
  EXPECT_EQ(slurp(p1), "one");
  EXPECT_EQ(slurp(p2), "two");
  EXPECT_EQ(slurp(p3), "three");

  // A file standing where a folder is wanted keeps its bytes; the folder gets the next name.
  auto f = _write_parts(dest, {"A", "B", "C"}, text("file C"));
  auto g = _write_parts(dest, {"A", "B", "C", "y.txt"}, text("inside"));
  EXPECT_EQ(slurp(f), "file C");
  EXPECT_EQ(g, dest / "A" / "B" / "C (1)" / "y.txt");
  EXPECT_EQ(slurp(g), "inside");

  // Streaming in pieces, and an empty file.
  auto big = _write_parts(dest, {"big.bin"}, [](const Sink& sink) {
    std::string piece(1000, 'z');
    for (int i = 0; i < 50; ++i) sink(as_bytes(piece));
  });
  EXPECT_EQ(fs::file_size(big), 50000u);
  // A producer that never calls the sink still yields a zero-byte file.
  auto empty = _write_parts(dest, {"empty.dat"}, [](const Sink&) {});
  EXPECT_EQ(fs::file_size(empty), 0u);
}

// A directory link and a file link already in the destination are both treated as taken names. The
// writes go to "A (1)" and "x (1).jpg", and nothing reaches the link targets.
TEST(UndeleteWrite, LinksAreNotFollowed) {
  TempDir t;
  fs::path outside = t.path / "outside";
  fs::create_directories(outside);
  fs::path dest = t.path / "dest";
  fs::create_directories(dest);
  std::error_code ec;
  fs::create_directory_symlink(outside, dest / "A", ec);
  // Skips where the platform refuses to create symbolic links.
  if (ec) GTEST_SKIP() << "no symbolic links here";
  fs::create_symlink(outside / "x.jpg", dest / "x.jpg");
  auto p = _write_parts(dest, {"A", "x.jpg"}, text("a"));
  auto q = _write_parts(dest, {"x.jpg"}, text("b"));
  EXPECT_EQ(p, dest / "A (1)" / "x.jpg");
  EXPECT_EQ(q, dest / "x (1).jpg");
  EXPECT_TRUE(fs::is_empty(outside));
}

// An exception from the producer propagates out of `_write_parts`. Bytes already handed to the
// sink stay on disk.
TEST(UndeleteWrite, FailingContentLeavesThePartialFile) {
  TempDir t;
  EXPECT_THROW(_write_parts(t.path, {"half.bin"},
                            [](const Sink& sink) {
                              sink(as_bytes("abc"));
                              throw std::runtime_error("read failed");
                            }),
               std::runtime_error);
  EXPECT_EQ(slurp(t.path / "half.bin"), "abc");

  // Content that fails before its first byte leaves nothing behind.
  EXPECT_THROW(_write_parts(t.path, {"A", "none.bin"}, [](const Sink&) { throw std::runtime_error("unreadable"); }),
               std::runtime_error);
  // Neither the file nor its parent folder A exists, so folders are created only once content
  // arrives.
  EXPECT_FALSE(fs::exists(t.path / "A"));
}

// Filter is {exts, all_types, min, max}. From the table: size 0 is never wanted, even with all
// types. Min and max are inclusive, and max 0 means no upper limit. The extension match ignores
// case, and a name without a usable extension fails an extension filter.
TEST(UndeleteFilter, Table) {
  Filter jpg{{"jpg"}, false, 100, 200};
  Filter all{{}, true, 0, 0};
  struct Case {
    Listed f;
    const Filter* flt;
    bool want;
  } cases[] = {
      {{"a.jpg", 0}, &all, false},           {{"noext", 5}, &all, true},  {{"noext", 150}, &jpg, false},
      {{"dot.", 150}, &jpg, false},          {{"a.JPG", 100}, &jpg, true}, {{"a.jpg", 200}, &jpg, true},
      {{"a.jpg", 99}, &jpg, false},          {{"a.jpg", 201}, &jpg, false}, {{"a.png", 150}, &jpg, false},
      {{"x", UINT64_MAX}, &all, true},
  };
  for (const auto& c : cases) EXPECT_EQ(_wanted(c.f, *c.flt), c.want) << c.f.name << " " << c.f.size;
  // A negative min acts as no lower bound. A max of -1, unlike 0, rejects a 1-byte file.
  Filter neg_min{{}, true, -5, 0}, neg_max{{}, true, 0, -1};
  EXPECT_TRUE(_wanted({"a", 1}, neg_min));
  EXPECT_FALSE(_wanted({"a", 1}, neg_max));
}

namespace {
// One progress callback, recorded as (count, total, message). The defaulted `==` lets whole report
// vectors be compared.
struct Report {
  std::uint64_t count, total;
  std::string msg;
  bool operator==(const Report&) const = default;
};
}  // namespace

// `_restore_listed` calls `restore` only for wanted entries, so zero.jpg and b.txt are never
// tried. A throwing restore (bad.jpg) is swallowed and is neither counted nor reported. Each
// success reports the running count against the listed total of 5, not the wanted count. Sizes are
// formatted as 1024 → "1.0 KB" and 3 → "3.0 B".
TEST(UndeleteLoop, ReportsSkipsFailuresAndStops) {
  std::vector<Listed> files = {{"a.jpg", 1024}, {"zero.jpg", 0}, {"bad.jpg", 10}, {"b.txt", 5}, {"c.jpg", 3}};
  std::vector<Report> reports;
  std::vector<std::size_t> tried;
  auto at = [&](std::size_t i) { return files[i]; };
  auto restore = [&](std::size_t i) {
    tried.push_back(i);
    if (files[i].name == "bad.jpg") throw std::system_error(std::make_error_code(std::errc::io_error));
  };
  auto prog = [&](std::uint64_t c, std::uint64_t t, const std::string& m) { reports.push_back({c, t, m}); };
  auto n = _restore_listed(files.size(), at, restore, {{"jpg"}, false, 0, 0}, prog, nullptr);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(tried, (std::vector<std::size_t>{0, 2, 4}));
  EXPECT_EQ(reports, (std::vector<Report>{{1, 5, "Diekspor: a.jpg (1.0 KB)"},
                                          {2, 5, "Diekspor: c.jpg (3.0 B)"},
                                          {2, 5, "Selesai. 2 file diekspor."}}));

  // A flag set before the call stops the loop before any file. Only the final report with 0 is
  // sent.
  StopFlag stop;
  stop.set();
  reports.clear();
  tried.clear();
  EXPECT_EQ(_restore_listed(files.size(), at, restore, {{}, true, 0, 0}, prog, &stop), 0u);
  EXPECT_TRUE(tried.empty());
  EXPECT_EQ(reports, (std::vector<Report>{{0, 5, "Selesai. 0 file diekspor."}}));

  // A stop set during a restore takes effect before the next file.
  StopFlag later;
  // With all types wanted, the first file a.jpg is restored and sets the flag. The next check ends
  // the loop with a count of 1.
  auto stopping = [&](std::size_t) { later.set(); };
  reports.clear();
  EXPECT_EQ(_restore_listed(files.size(), at, stopping, {{}, true, 0, 0}, prog, &later), 1u);
  EXPECT_EQ(reports.back(), (Report{1, 5, "Selesai. 1 file diekspor."}));
}

// `parse_cli_types` splits on commas, trims, lowercases, strips a leading dot and removes inner
// dots ("tar.gz" → "targz"). Empty entries are ignored.
TEST(UndeleteCliTypes, Pieces) {
  auto t = parse_cli_types(" .PSD, ai ,,tar.gz");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->exts, (std::set<std::string>{"psd", "ai", "targz"}));
  EXPECT_FALSE(t->all_types);

  // Group names match without case and expand to the group's extensions. "jpg" is already in Foto,
  // so the set holds 15 + 7.
  t = parse_cli_types("Foto,jpg,audio");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->exts.size(), 15u + 7u);
  EXPECT_TRUE(t->exts.contains("dng") && t->exts.contains("wma"));

  // "SEMUA" sets `all_types`.
  t = parse_cli_types("SEMUA");
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->all_types);

  // An input with no usable entry yields an empty result rather than an empty filter.
  for (const char* none : {"", ",", " , . ,"}) EXPECT_FALSE(parse_cli_types(none)) << none;
}
