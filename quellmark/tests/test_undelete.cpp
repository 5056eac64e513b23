// The undelete job end to end on NTFS and exFAT images made by the real file-system drivers,
// through the job itself and through its command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "source/handle.hpp"
#include "source/paths.hpp"
#include "source/stop.hpp"
#include "source/units.hpp"
#include "undelete/cli.hpp"
#include "undelete/undelete.hpp"
#include "undelete_test_util.hpp"

using namespace quellmark;
using namespace quellmark::undelete;
using qm_test::file_sha256;
using qm_test::TempDir;

namespace {

// One deleted file as the image's generator recorded it.
struct Row {
  std::string rel;  // folders and name joined by '\'
  std::uint64_t size;
  std::string sha;
  bool recoverable;  // its clusters still hold its bytes in the order the reader takes them

  // Takes the text after the last backslash. If there is none, rfind returns npos and npos + 1
  // wraps to 0, so the whole rel is the name.
  std::string name() const { return rel.substr(rel.rfind('\\') + 1); }
  // Appends each backslash-separated part as its own UTF-8 path component, so "a\b.txt" under dest
  // becomes dest/a/b.txt on every platform.
  fs::path below(const fs::path& dest) const {
    fs::path p = dest;
    std::size_t start = 0;
    while (true) {
      std::size_t end = rel.find('\\', start);
      p /= u8path(rel.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) return p;
      start = end + 1;
    }
  }
};

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  std::string f;
  while (std::getline(ss, f, '\t')) out.push_back(f);
  // getline yields no field after a trailing tab, so one is added here. For example, "a\t" gives
  // two fields and keeps the column count.
  if (!line.empty() && line.back() == '\t') out.emplace_back();
  return out;
}

// ntfs/manifest.tsv: image, path, size, sha256, recoverable (yes/no), with a header line.
std::vector<Row> ntfs_rows(const std::string& image) {
  std::ifstream in(std::string(QM_TEST_DATA) + "/ntfs/manifest.tsv");
  std::vector<Row> rows;
  std::string line;
  // Skips the header line.
  std::getline(in, line);
  while (std::getline(in, line)) {
    auto f = split_tabs(line);
    // Rows with fewer than five fields, or rows for another image, are ignored.
    if (f.size() >= 5 && f[0] == image) rows.push_back({f[1], std::stoull(f[2]), f[3], f[4] == "yes"});
  }
  return rows;
}

// exfat/<image>.tsv: parent folder, name, size, sha256, recoverable (1/0).
std::vector<Row> exfat_rows(const std::string& image) {
  std::ifstream in(std::string(QM_TEST_DATA) + "/exfat/" + image + ".tsv");
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    auto f = split_tabs(line);
    // The header is recognised by "size" in the third column rather than skipped by position. A
    // file in the root has an empty parent, so its rel is just the name.
    if (f.size() >= 5 && f[2] != "size")
      rows.push_back({f[0].empty() ? f[1] : f[0] + "\\" + f[1], std::stoull(f[2]), f[3], f[4] == "1"});
  }
  return rows;
}

struct Image {
  std::string kind, name;
  // Fixtures are raw images named after the image, in a folder fixed at build time.
  std::string path() const { return std::string(QM_FIXTURES) + "/" + name + ".img"; }
  std::vector<Row> rows() const { return kind == "ntfs" ? ntfs_rows(name) : exfat_rows(name); }
};

// Lets gtest print the test parameter by its image name.
std::ostream& operator<<(std::ostream& os, const Image& i) { return os << i.name; }

struct Report {
  std::uint64_t count, total;
  std::string msg;
};

struct Recorder {
  std::vector<Report> reports;
  // Each progress call is stored in order. The lambda holds this, so the Recorder has to outlive
  // the job that calls it.
  UndeleteProgress progress() {
    return [this](std::uint64_t c, std::uint64_t t, const std::string& m) { reports.push_back({c, t, m}); };
  }
  std::size_t exported() const {
    // Counts the per-file export reports, which start with "Diekspor: ".
    return std::count_if(reports.begin(), reports.end(), [](const Report& r) { return r.msg.starts_with("Diekspor: "); });
  }
};

std::vector<fs::path> files_below(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(e.path());
  // Sorted so that results do not depend on the order of directory iteration.
  std::sort(out.begin(), out.end());
  return out;
}

std::size_t nonempty(const std::vector<Row>& rows) {
  return std::count_if(rows.begin(), rows.end(), [](const Row& r) { return r.size != 0; });
}

class UndeleteImage : public ::testing::TestWithParam<Image> {};

}  // namespace

// Runs the whole job with every type, no size limits and the folder tree kept, then checks each
// manifest row under its own relative path.
TEST_P(UndeleteImage, EveryDeletedFileUnderItsOwnPath) {
  const Image& img = GetParam();
  const auto rows = img.rows();
  ASSERT_FALSE(rows.empty());
  TempDir t;
  // Neither folder exists yet, so the job has to create both levels.
  const fs::path dest = t.path / "hasil" / "baru";  // made by the job
  Recorder run;
  // After the destination come the type set (empty here), the every-type switch, the minimum and
  // maximum in bytes (0 for no limit), the keep-tree switch and the progress callback.
  auto n = _export_undelete(img.kind, img.path(), path_utf8(dest), {}, true, 0, 0, true, run.progress());

  EXPECT_EQ(n, nonempty(rows));  // size 0 is never restored, not even with every type
  for (const Row& r : rows) {
    SCOPED_TRACE(r.rel);
    fs::path p = r.below(dest);
    if (r.size == 0) {
      EXPECT_FALSE(fs::exists(p));
      continue;
    }
    ASSERT_TRUE(fs::is_regular_file(p));
    EXPECT_EQ(fs::file_size(p), r.size);
    // Rows not marked recoverable come back at the right size, but their content need not match,
    // so only their size is checked.
    if (r.recoverable) {
      EXPECT_EQ(file_sha256(p), r.sha);
    }
  }
  // Nothing beyond the expected files is written.
  EXPECT_EQ(files_below(dest).size(), n);

  ASSERT_FALSE(run.reports.empty());
  // On NTFS the first report is the MFT scan, and it carries a total of 0.
  if (img.kind == "ntfs") {
    EXPECT_EQ(run.reports.front().msg, "Membaca MFT...");
    EXPECT_EQ(run.reports.front().total, 0u);
  }
  const Report& last = run.reports.back();
  EXPECT_EQ(last.msg, "Selesai. " + std::to_string(n) + " file diekspor.");
  EXPECT_EQ(last.count, n);
  // The final total counts every deleted entry, empty ones included, while count holds only the
  // files written.
  EXPECT_EQ(last.total, rows.size());
  EXPECT_EQ(run.exported(), n);
}

// Two flat runs into one folder: every file goes straight into the destination, and name clashes
// get numbered variants.
TEST_P(UndeleteImage, FlatAndAgainIntoTheSameFolder) {
  const Image& img = GetParam();
  const auto rows = img.rows();
  TempDir t;
  for (int round = 0; round < 2; ++round) {
    Recorder run;
    auto n = _export_undelete(img.kind, img.path(), path_utf8(t.path), {}, true, 0, 0, false, run.progress());
    EXPECT_EQ(n, nonempty(rows));
  }
  // Nothing below the destination but files; the second run took the numbered names.
  for (const auto& e : fs::directory_iterator(t.path)) EXPECT_TRUE(e.is_regular_file()) << e.path();
  // Counts how many non-empty deleted files share each bare name across all folders.
  std::map<std::string, int> names;
  for (const Row& r : rows)
    if (r.size) ++names[r.name()];
  for (const auto& [name, times] : names) {
    SCOPED_TRACE(name);
    fs::path first = t.path / u8path(name);
    EXPECT_TRUE(fs::exists(first));
    // A name held by k files is written 2k times over the two runs, taking the plain name and
    // numbers 1 to 2k-1. For example, k = 2 gives the name, (1), (2), (3) and no (4).
    EXPECT_TRUE(fs::exists(numbered_variant(first, 2 * times - 1)));
    EXPECT_FALSE(fs::exists(numbered_variant(first, 2 * times)));
  }
  for (const Row& r : rows) {
    // Only names that are unique in the image are compared, because then the first run owns the
    // plain name and the second run owns its (1) variant.
    if (r.size == 0 || !r.recoverable || names[r.name()] != 1) continue;
    {
      EXPECT_EQ(file_sha256(t.path / u8path(r.name())), r.sha) << r.rel;
      EXPECT_EQ(file_sha256(numbered_variant(t.path / u8path(r.name()), 1)), r.sha) << r.rel;
    }
  }
}

TEST_P(UndeleteImage, FiltersWithEqualLimits) {
  const Image& img = GetParam();
  const auto rows = img.rows();
  // The largest deleted file, picked by its extension and its exact size as both limits.
  const Row& big = *std::max_element(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.size < b.size; });
  // Uses the largest deleted file. Its extension serves as the type filter, and its size serves as
  // the limits that only files of exactly that size pass.
  const std::string ext = _ext_of(big.name());
  const auto lim = static_cast<std::int64_t>(big.size);
  // Limits are inclusive byte counts. The cases are: the extension filter with equal limits, every
  // type with equal limits, and the extension filter with only a minimum, because a maximum of 0
  // means no upper limit.
  struct Case {
    std::set<std::string> exts;
    bool all;
    std::int64_t min_b, max_b;
  } cases[] = {
      {{ext}, false, lim, lim},
      {{}, true, lim, lim},
      {{ext}, false, lim, 0},
  };
  for (const auto& c : cases) {
    TempDir t(std::to_string(c.min_b) + "_" + std::to_string(c.max_b));
    Recorder run;
    auto n = _export_undelete(img.kind, img.path(), path_utf8(t.path), c.exts, c.all, c.min_b, c.max_b, true,
                              run.progress());
    // Expected count: files of exactly the largest size, plus, when there is no maximum, larger
    // files with the same extension.
    std::size_t want = std::count_if(rows.begin(), rows.end(), [&](const Row& r) {
      return r.size == big.size || (c.max_b == 0 && r.size > big.size && _ext_of(r.name()) == ext);
    });
    EXPECT_EQ(n, want);
    EXPECT_TRUE(fs::exists(big.below(t.path)));
    EXPECT_EQ(run.reports.back().total, rows.size());  // the total counts before any filter
  }

  // By category: only the photos of the image come back.
  const auto& foto = UNDELETE_GROUPS[0].second;
  // The extension list of the first UNDELETE_GROUPS entry is passed as a plain type set with the
  // every-type switch off.
  std::set<std::string> photos(foto.begin(), foto.end());
  TempDir t("foto");
  // An empty progress callback is accepted, and the job then runs without reports.
  auto n = _export_undelete(img.kind, img.path(), path_utf8(t.path), photos, false, 0, 0, true, {});
  std::size_t want = std::count_if(rows.begin(), rows.end(), [&](const Row& r) {
    return r.size != 0 && photos.contains(_ext_of(r.name()));
  });
  EXPECT_EQ(n, want);
  // Every written file carries one of the selected extensions.
  for (const auto& p : files_below(t.path)) EXPECT_TRUE(photos.contains(_ext_of(path_utf8(p.filename())))) << p;
}

TEST_P(UndeleteImage, StopBeforeTheFirstFile) {
  const Image& img = GetParam();
  TempDir t;
  StopFlag stop;
  // The stop flag is set before the job starts.
  stop.set();
  Recorder run;
  auto n = _export_undelete(img.kind, img.path(), path_utf8(t.path), {}, true, 0, 0, true, run.progress(), &stop);
  EXPECT_EQ(n, 0u);
  ASSERT_FALSE(run.reports.empty());
  EXPECT_EQ(run.reports.back().msg, "Selesai. 0 file diekspor.");
  // The final report still carries the full count of deleted entries, so the scan ran even though
  // no file was written.
  EXPECT_EQ(run.reports.back().total, img.rows().size());
  EXPECT_TRUE(fs::is_empty(t.path));
}

// Three NTFS and two exFAT images. The name generator makes each test name the image name.
INSTANTIATE_TEST_SUITE_P(Images, UndeleteImage,
                         ::testing::Values(Image{"ntfs", "ntfs_c4k"}, Image{"ntfs", "ntfs_c512"},
                                           Image{"ntfs", "ntfs_4kn"}, Image{"exfat", "exfat_c4k"},
                                           Image{"exfat", "exfat_c32k"}),
                         [](const auto& info) { return info.param.name; });

namespace {
// Open descriptors of the process, where the system shows them; -1 elsewhere.
long open_fds() {
#ifdef __linux__
  std::error_code ec;
  long n = 0;
  // Counts the entries of /proc/self/fd, including the descriptor this iteration holds open. That
  // extra descriptor is the same in every call, so it cancels out in comparisons. On any error the
  // result is -1.
  for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return ec ? -1 : n;
#else
  // Elsewhere both calls give -1, so the test's comparison holds trivially.
  return -1;
#endif
}
}  // namespace

TEST(UndeleteJob, WrongVolumeKindAndMissingSource) {
  TempDir t;
  const Image nt{"ntfs", "ntfs_c4k"};
  // Descriptor count taken before any job, to compare after a failing run and a finished one.
  const long fds = open_fds();
  try {
    _export_undelete("exfat", nt.path(), path_utf8(t.path), {}, true, 0, 0, true, {});
    ADD_FAILURE() << "no error";
  } catch (const exfat::ExfatError& e) {
    // A kind mismatch throws the expected volume's error type, quoting the name field it read in
    // bytes literal form.
    EXPECT_STREQ(e.what(), "Bukan volume exFAT (FS name: b'NTFS    ')");
  }
  Recorder run;
  try {
    _export_undelete("ntfs", Image{"exfat", "exfat_c4k"}.path(), path_utf8(t.path), {}, true, 0, 0, true,
                     run.progress());
    ADD_FAILURE() << "no error";
  } catch (const ntfs::NTFSError& e) {
    EXPECT_STREQ(e.what(), "Bukan volume NTFS (OEM ID: b'EXFAT   ')");
  }
  EXPECT_TRUE(run.reports.empty());  // no final report after a failed job
  EXPECT_THROW(_export_undelete("ntfs", path_utf8(t.path / "tidak-ada.img"), path_utf8(t.path / "out"), {}, true, 0,
                                0, true, {}),
               std::system_error);
  EXPECT_TRUE(fs::is_directory(t.path / "out"));  // the destination comes first
  // A good run with only .txt, so the descriptor check also covers a job that finishes.
  _export_undelete("ntfs", nt.path(), path_utf8(t.path / "ok"), {"txt"}, false, 0, 0, true, {});
  EXPECT_EQ(open_fds(), fds);  // the source is closed after a failed job and after a finished one
}

#ifdef __linux__
// A target path too long for the system fails that one file; the job goes on with the rest.
TEST(UndeleteJob, AFailingRestoreIsSkipped) {
  const Image img{"ntfs", "ntfs_c4k"};
  auto rows = img.rows();
  const Row& longest = *std::max_element(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.rel.size() < b.rel.size(); });
  TempDir t;
  // Pad the destination so that the longest target path is one byte over PATH_MAX - 1.
  fs::path dest = t.path;
  // The target path is dest + separator + rel, so dest has to be 4096 - (rel length + 1) bytes for
  // the whole path to reach 4096 bytes. Backslashes in rel become separators of the same length.
  const std::size_t want_len = 4096 - (longest.rel.size() + 1);
  // Appends components of at most 200 "p" characters each. room subtracts the separator that the
  // append adds, so the last component ends exactly at want_len.
  while (path_utf8(dest).size() + 1 < want_len) {
    std::size_t room = want_len - path_utf8(dest).size() - 1;
    dest /= std::string(std::min<std::size_t>(room, 200), 'p');
  }
  ASSERT_EQ(path_utf8(dest).size(), want_len);
  Recorder run;
  auto n = _export_undelete(img.kind, img.path(), path_utf8(dest), {}, true, 0, 0, true, run.progress());
  // Only the file with the longest path fails, and every other non-empty file is still written.
  EXPECT_EQ(n, nonempty(rows) - 1);
  // The failed file gets no export report.
  for (const auto& r : run.reports) EXPECT_NE(r.msg, "Diekspor: " + longest.name() + " (" + human(longest.size) + ")");
  for (const Row& r : rows) {
    if (r.size && r.rel != longest.rel) {
      EXPECT_EQ(file_sha256(r.below(dest)), r.sha) << r.rel;
    }
  }
}
#endif

// One file restored by hand with names that damaged or foreign records carry.
TEST(UndeleteOneFile, NtfsNamesAndFallback) {
  const Image img{"ntfs", "ntfs_c4k"};
  SourceFile src(img.path());
  ntfs::NtfsVolume vol(src);
  // scan_deleted gives an index map, which is passed to ntfs_recover_to together with each entry,
  // and the list of deleted entries.
  auto [by_index, deleted] = ntfs::scan_deleted(vol);
  const auto rows = img.rows();
  auto it = std::find_if(deleted.begin(), deleted.end(), [](const ntfs::MftEntry* e) { return e->name == "kecil.txt"; });
  ASSERT_NE(it, deleted.end());
  const ntfs::MftEntry& kecil = **it;
  const std::string sha = std::find_if(rows.begin(), rows.end(), [](const Row& r) { return r.rel == "kecil.txt"; })->sha;

  // Builds a synthetic entry 777 with its own copy of the kecil.txt data attribute. Every case
  // therefore restores the same bytes under a chosen name and parent.
  auto copy_named = [&](std::optional<std::string> name, std::uint64_t parent) {
    ntfs::MftEntry e(777);
    e.name = std::move(name);
    e.parent = parent;
    e.size = kecil.size;
    e.has_data = true;
    e.data_attr = std::make_unique<ntfs::Attr>(*kecil.data_attr);
    return e;
  };
  TempDir t;
  struct Case {
    std::optional<std::string> name;
    std::uint64_t parent;
    bool keep_tree;
    fs::path want;
  } cases[] = {
      {"a:b.txt", ntfs::ROOT_REF, true, "a_b.txt"},
      {"..\\..\\x.jpg", ntfs::ROOT_REF, true, "x.jpg"},
      {"../x.jpg", ntfs::ROOT_REF, false, "x (1).jpg"},
      {"", ntfs::ROOT_REF, true, "mft_777"},
      {"aux.txt", 999999, true, fs::path("[_]") / "_aux.txt"},  // lost parent folder
      {"lpt1?.txt", 999999, false, "lpt1_.txt"},
  };
  // Cases share one folder and run in order, so the flat "../x.jpg" collides with the x.jpg
  // written just before and gets " (1)". Characters such as ":" and "?" become "_", and ".." parts
  // are dropped. An empty name falls back to mft_ plus the entry number, and an unknown parent
  // lands in "[_]". A reserved device name such as aux gets a leading "_", while lpt1_ is no
  // longer reserved once "?" has been replaced.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want.string());
    auto e = copy_named(c.name, c.parent);
    fs::path got = ntfs_recover_to(vol, e, by_index, t.path, c.keep_tree);
    EXPECT_EQ(got, t.path / c.want);
    EXPECT_EQ(file_sha256(got), sha);
  }

  // An entry with a size but no data attribute has to throw and leave no file behind.
  ntfs::MftEntry no_data(778);
  no_data.name = "tanpa.txt";
  no_data.parent = ntfs::ROOT_REF;
  no_data.size = 10;
  try {
    ntfs_recover_to(vol, no_data, by_index, t.path);
    ADD_FAILURE() << "no error";
  } catch (const ntfs::NTFSError& e) {
    EXPECT_STREQ(e.what(), "Tidak ada data untuk dipulihkan.");
  }
  EXPECT_FALSE(fs::exists(t.path / "tanpa.txt"));
}

TEST(UndeleteOneFile, ExfatNamesFallbackAndEmptyContent) {
  const Image img{"exfat", "exfat_c4k"};
  SourceFile src(img.path());
  exfat::ExfatVolume vol(src);
  // exfat_scan returns the deleted entries as pointers. Each case copies one entry and rewrites
  // its name and parent path.
  auto scan = exfat::exfat_scan(vol);
  const auto rows = img.rows();
  auto it = std::find_if(scan.deleted.begin(), scan.deleted.end(),
                         [](const auto& e) { return e->name == "berkas_0050.txt"; });
  ASSERT_NE(it, scan.deleted.end());
  const std::string sha =
      std::find_if(rows.begin(), rows.end(), [](const Row& r) { return r.rel == "banyak\\berkas_0050.txt"; })->sha;

  TempDir t;
  struct Case {
    std::optional<std::string> name;
    std::string parent;
    bool keep_tree;
    fs::path want;
  } cases[] = {
      {"a:b|c.txt", "", true, "a_b_c.txt"},
      {"a:b|c.txt", "", true, "a_b_c (1).txt"},
      {"x.jpg", "..\\..", true, "x.jpg"},
      {"x.jpg", "../dalam", true, fs::path("dalam") / "x.jpg"},
      {std::nullopt, "", true, "recovered"},
      {"", "", true, "recovered (1)"},
      {"NUL", "folder. \\com9", true, fs::path("folder") / "_com9" / "_NUL"},
      {"y.txt", "jauh\\di\\sana", false, "y.txt"},
  };
  // Cases run in order in one folder. A repeated name gets " (1)", and ".." parts in the parent
  // are dropped. A missing or empty name falls back to "recovered", and trailing dots and spaces
  // are cut from folder names. Reserved device names gain a leading "_", and with keep_tree false
  // the parent is ignored.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want.string());
    exfat::ExfatEntry e = **it;
    e.name = c.name;
    e.parent = c.parent;
    fs::path got = exfat_recover_to(vol, e, t.path, c.keep_tree);
    EXPECT_EQ(got, t.path / c.want);
    EXPECT_EQ(file_sha256(got), sha);
  }

  // Without clusters the content is empty, and the job still writes and counts the file.
  exfat::ExfatEntry none = **it;
  none.name = "tanpa-kluster.txt";
  // exFAT cluster numbers start at 2, so 1 names no data cluster.
  none.first_cluster = 1;
  fs::path got = exfat_recover_to(vol, none, t.path);
  EXPECT_EQ(fs::file_size(got), 0u);
}

// --- The command line ---

namespace {

struct Cli {
  int status;
  std::string out, err;
  // Splits the captured standard output into lines without their newlines.
  std::vector<std::string> lines() const {
    std::vector<std::string> v;
    std::stringstream ss(out);
    for (std::string l; std::getline(ss, l);) v.push_back(l);
    return v;
  }
};

Cli cli(std::vector<std::string> args) {
  // run_undelete_cli takes the full argument list, with the program name and flag included.
  args.insert(args.begin(), {"quellmark", "--undelete"});
  std::ostringstream out, err;
  int st = run_undelete_cli(args, out, err);
  return {st, out.str(), err.str()};
}

}  // namespace

TEST(UndeleteCli, UsageErrors) {
  TempDir t;
  const std::string img = Image{"ntfs", "ntfs_c4k"}.path(), out = path_utf8(t.path / "out");
  // Too few arguments, an unknown volume kind, a type list made only of separators, and an unknown
  // option each give status 1 with the usage text on standard output.
  const std::vector<std::string> cases[] = {
      {},
      {"ntfs", img, out},
      {"fat32", img, out, "semua"},
      {"ntfs", img, out, " , ."},
      {"ntfs", img, out, "foto", "--rekursif"},
  };
  for (const auto& args : cases) {
    Cli r = cli(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.starts_with("CLI undelete: quellmark --undelete ntfs|exfat <src> <out> <jenis,koma|semua> "
                                  "[minMB] [maxMB] [--flat]\n   jenis: "))
        << r.out;
  }
  // A maximum the CLI cannot parse is named on standard error, and nothing is written to standard
  // output.
  for (const char* bad : {"1,5", "abc", "inf"}) {
    Cli r = cli({"ntfs", img, out, "semua", "0", bad});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_NE(r.err.find(bad), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(out));  // no job was started
}

TEST(UndeleteCli, WholeNtfsImage) {
  const Image img{"ntfs", "ntfs_c4k"};
  const auto rows = img.rows();
  TempDir t;
  const std::string out = path_utf8(t.path / "pulih");
  Cli r = cli({"ntfs", img.path(), out, "semua"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto lines = r.lines();
  const std::size_t n = nonempty(rows);
  // Expected lines: the MFT line, one export line per file, the job's final report and the CLI's
  // own summary.
  ASSERT_EQ(lines.size(), n + 3);
  EXPECT_EQ(lines.front(), "  Membaca MFT...");
  // Progress lines are indented by two spaces and end with count/total.
  EXPECT_TRUE(lines[1].starts_with("  Diekspor: ") && lines[1].ends_with(" 1/" + std::to_string(rows.size())))
      << lines[1];
  EXPECT_EQ(lines[n + 1], "  Selesai. " + std::to_string(n) + " file diekspor. " + std::to_string(n) + "/" +
                              std::to_string(rows.size()));
  EXPECT_EQ(lines.back(), "Selesai. " + std::to_string(n) + " file -> " + out);
  for (const Row& r : rows) {
    if (r.size) {
      EXPECT_EQ(file_sha256(r.below(t.path / "pulih")), r.sha) << r.rel;
    }
  }
}

// The type list is given in upper case with a space and a leading dot, and .txt still matches.
// Equal limits select only the exact size.
TEST(UndeleteCli, TypesLimitsAndFlat) {
  const Image img{"ntfs", "ntfs_c4k"};
  TempDir t;
  const std::string out = path_utf8(t.path);
  // 20000 bytes is exactly 0.019073486328125 MB; only one .txt file has that size.
  Cli r = cli({"ntfs", img.path(), out, "FOTO, .TXT", "0.019073486328125", "0.019073486328125", "--flat"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.lines().back(), "Selesai. 1 file -> " + out);
  auto files = files_below(t.path);
  ASSERT_EQ(files.size(), 1u);
  // --flat writes the file straight into the destination, with no folders.
  EXPECT_EQ(files[0], t.path / "laporan keuangan akhir.txt");
}

TEST(UndeleteCli, ExfatImageFlatByExtension) {
  const Image img{"exfat", "exfat_c32k"};
  const auto rows = img.rows();
  TempDir t;
  const std::string out = path_utf8(t.path);
  Cli r = cli({"exfat", img.path(), out, "bin,dokumen", "0", "0", "--flat"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::size_t want = 0;
  for (const Row& row : rows) {
    // The count treats "dokumen" as bringing back this image's .txt files, so it covers .bin and
    // .txt.
    if (row.size == 0 || (_ext_of(row.name()) != "bin" && _ext_of(row.name()) != "txt")) continue;
    ++want;
    fs::path p = t.path / u8path(row.name());
    ASSERT_TRUE(fs::exists(p)) << row.rel;
    if (row.recoverable) {
      EXPECT_EQ(file_sha256(p), row.sha) << row.rel;
    }
  }
  auto lines = r.lines();
  EXPECT_EQ(lines.back(), "Selesai. " + std::to_string(want) + " file -> " + out);
  EXPECT_EQ(files_below(t.path).size(), want);
  EXPECT_TRUE(lines.front().starts_with("  Diekspor: ")) << lines.front();  // no MFT line on exFAT
}

TEST(UndeleteCli, WrongVolumeKindFails) {
  TempDir t;
  Cli r = cli({"exfat", Image{"ntfs", "ntfs_c4k"}.path(), path_utf8(t.path), "semua"});
  EXPECT_EQ(r.status, 1);
  // The error goes to standard error, and no completion summary is printed.
  EXPECT_NE(r.err.find("Bukan volume exFAT (FS name: b'NTFS    ')"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Selesai."), std::string::npos);
}

TEST(UndeleteCli, InterruptStopsBeforeTheFirstFile) {
  const Image img{"ntfs", "ntfs_c4k"};
  TempDir t;
  set_console_interrupt(true);  // as if Ctrl+C came during the scan
  Cli r = cli({"ntfs", img.path(), path_utf8(t.path), "semua"});
  // Cleared straight away so that later tests are not stopped.
  set_console_interrupt(false);
  // An interrupted run still exits with status 0 and prints both summaries with zero files.
  EXPECT_EQ(r.status, 0);
  auto lines = r.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "  Selesai. 0 file diekspor. 0/" + std::to_string(img.rows().size()));
  EXPECT_EQ(lines.back(), "Selesai. 0 file -> " + path_utf8(t.path));
  EXPECT_TRUE(fs::is_empty(t.path));
}
