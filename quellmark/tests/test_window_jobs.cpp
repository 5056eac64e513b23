/*
 * Drives the main window's carving and undelete tabs through Qt events and checks what each job
 * leaves behind: the status text, the found line, the progress bar, the log and the files on disk.
 * The first test swaps in a slow fake carve job to show that closing the window neither waits for
 * nor stops a running job. The RealJobs fixture puts back the default carve and undelete hooks, so
 * the remaining tests run the real jobs on fixture images. Their results are compared against the
 * carving manifest or the generators' TSV lists of deleted files. Several tests click stop right
 * after start to exercise the cancel path.
 */
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QTest>

#include "carving_manifest.hpp"
#include "source/paths.hpp"
#include "source/units.hpp"
#include "ui/window.hpp"
#include "window_test_util.hpp"

using namespace qmtest;
namespace fs = std::filesystem;

TEST_F(WindowTest, ClosingTheWindowLetsTheJobFinishItsFiles) {
  const std::string out = path("closed");
  constexpr int pieces = 8;
  constexpr std::size_t piece = 65536;
  std::atomic<bool> closed{false};
  std::atomic<bool> ran_after_close{false};
  Hooks h = test_hooks();
  // The fake job writes 8 pieces of 64 KiB with a 40 ms sleep after each, about 320 ms in all, so
  // the close scheduled 60 ms after the click lands mid-write.
  h.carve_job = [&](const std::string&, const std::string& dir, auto&&...) -> std::uint64_t {
    std::ofstream f(dir + "/recovered_000001.bin", std::ios::binary);
    std::string block(piece, 'q');
    for (int i = 0; i < pieces; ++i) {
      f.write(block.data(), static_cast<std::streamsize>(block.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    // True only if the window was already closed when the last piece had been written, i.e. the
    // job outlived the close.
    ran_after_close = closed.load();
    return 1;
  };
  int rc = run_window([&](MainWindow& mw) {
    mw.hooks = h;
    mw.carving_tab->src->setText(tmp.path());
    mw.carving_tab->dest->setText(QString::fromStdString(out));
    // The zero-delay timer defers the click until run_window's event loop is running; the nested
    // 60 ms timer then closes the window while the job is still writing.
    QTimer::singleShot(0, &mw, [&mw, &closed] {
      mw.reg.at("carve").start->click();
      QTimer::singleShot(60, &mw, [&mw, &closed] {
        closed = true;
        mw.close();
      });
    });
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(ran_after_close);  // the window did not wait for, nor stop, the job
  // 8 * 65536 = 524288 bytes, so every piece reached the file and none of the writes was cut
  // short.
  EXPECT_EQ(fs::file_size(out + "/recovered_000001.bin"), pieces * piece);
}

namespace {

using qmtest::carving_manifest;

// Gives the label the carve log prints for a manifest extension: webm and the Office/zip
// extensions are mapped by hand, and every other one is looked up in TYPE_BY_EXT, where at()
// throws on an unknown extension and so fails the test.
std::string label_of(const std::string& ext) {
  if (ext == "webm") return "Video MKV/WebM";
  if (ext == "xlsx" || ext == "pptx" || ext == "zip") return "Word/Office+ZIP";
  return quellmark::carving::TYPE_BY_EXT.at(ext)->label;
}

}  // namespace

// Keeps the test hooks for everything else, but restores the real carve_job and undelete_job so
// that actual files are read and written.
class RealJobs : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    Hooks real = default_hooks();
    w->hooks.carve_job = real.carve_job;
    w->hooks.undelete_job = real.undelete_job;
  }
};

TEST_F(RealJobs, CarvingTheSampleImage) {
  const std::string img = std::string(QM_FIXTURES) + "/sample.img";
  ASSERT_TRUE(fs::exists(img));
  auto rows = carving_manifest();
  // The manifest's 17 rows are what the "Total 17 file" status below relies on.
  ASSERT_EQ(rows.size(), 17u);
  auto* c = w->carving_tab;
  c->src->setText(QString::fromStdString(img));
  c->dest->setText(QString::fromStdString(path("carved")));
  // The "Semua" quick button is pressed before start; the expected log lists every manifest row.
  QTest::mouseClick(c->quick_buttons["Semua"], Qt::LeftButton);
  QTest::mouseClick(rec("carve").start, Qt::LeftButton);
  ASSERT_TRUE(errors.empty());
  ASSERT_TRUE(wait_done("carve"));

  // Carving reads the whole image, so the same human-readable size appears on both sides of the
  // slash.
  const std::string size = quellmark::human(fs::file_size(img));
  EXPECT_EQ(status("carve"), "Selesai. Total 17 file.  " + size + "/" + size + " (100.0%)  [SELESAI]");
  EXPECT_TRUE(found("carve").starts_with("Ditemukan: 17   |   Berjalan: 00:")) << found("carve");
  EXPECT_EQ(rec("carve").bar->value(), 100);
  std::string want;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    char name[32];
    // Output names count from 1 with six digits in manifest order, e.g. row 0 becomes
    // recovered_000001 plus that row's extension.
    std::snprintf(name, sizeof name, "recovered_%06zu.%s", i + 1, rows[i].ext.c_str());
    want += "  [+] " + label_of(rows[i].ext) + ": " + name + " (" + quellmark::human(rows[i].length) + ")\n";
    EXPECT_EQ(fs::file_size(path("carved/") + name), rows[i].length) << name;
  }
  EXPECT_EQ(log("carve"), want);
}

TEST_F(RealJobs, CarvingStopsWhenAsked) {
  const std::string img = path("big.img");
  // The comma expression first creates the empty file through a temporary ofstream, then grows it
  // to 4 << 30 = 4294967296 bytes, too large for carving to finish before the stop click.
  fs::resize_file((std::ofstream(img), img), std::uint64_t(4) << 30);  // sparse: no disk space used
  auto* c = w->carving_tab;
  c->src->setText(QString::fromStdString(img));
  c->dest->setText(QString::fromStdString(path("carved")));
  QTest::mouseClick(rec("carve").start, Qt::LeftButton);
  QTest::mouseClick(rec("carve").stop, Qt::LeftButton);
  // The stopping status is already set when the stop click returns, before the job has ended.
  EXPECT_EQ(status("carve"), "Menghentikan...");
  ASSERT_TRUE(wait_done("carve"));
  EXPECT_TRUE(status("carve").starts_with("Selesai. Total 0 file.  ")) << status("carve");
  EXPECT_TRUE(status("carve").ends_with("  [SELESAI]"));
  // A bar below 100 shows that the scan ended early instead of running to the end.
  EXPECT_LT(rec("carve").bar->value(), 100);
  EXPECT_EQ(log("carve"), "");
  EXPECT_TRUE(rec("carve").start->isEnabled());
}

TEST_F(RealJobs, CarvingAFolderFails) {
  auto* c = w->carving_tab;
  c->src->setText(tmp.path());  // passes the check, cannot be read
  c->dest->setText(QString::fromStdString(path("carved")));
  QTest::mouseClick(rec("carve").start, Qt::LeftButton);
  ASSERT_TRUE(errors.empty());
  ASSERT_TRUE(wait_done("carve"));
  std::string s = status("carve");
  EXPECT_TRUE(s.starts_with("Gagal: ") && s.ends_with("  [SELESAI]")) << s;
  // Strips the 7-character "Gagal: " prefix and the 11-character "  [SELESAI]" suffix, leaving the
  // error text, which must also end the log as an ERROR line.
  std::string text = s.substr(7, s.size() - 7 - 11);
  EXPECT_FALSE(text.empty());
  EXPECT_TRUE(log("carve").ends_with("ERROR: " + text + "\n")) << log("carve");
  EXPECT_TRUE(rec("carve").start->isEnabled());
}

namespace {

// One deleted file from a generator list; with no backslash in rel, rfind gives npos, npos + 1
// wraps to 0, and name() returns the whole string.
struct Deleted {
  std::string rel;  // folders and name joined by '\'
  std::uint64_t size;
  std::string name() const { return rel.substr(rel.rfind('\\') + 1); }
};

// getline yields no trailing empty field after a final tab, and an empty line yields no fields at
// all.
std::vector<std::string> tab_fields(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  std::string f;
  while (std::getline(ss, f, '\t')) out.push_back(f);
  return out;
}

// The generators' lists of the deleted files on each image.
std::vector<Deleted> deleted_files(const std::string& kind, const std::string& image) {
  std::vector<Deleted> rows;
  std::string line;
  // The NTFS manifest covers every image, so rows are kept by their first column; exFAT has one
  // file per image whose columns are folder, name and size, with the header row skipped by its
  // "size" column and an empty folder meaning the root.
  if (kind == "ntfs") {
    std::ifstream in(std::string(QM_TEST_DATA) + "/ntfs/manifest.tsv");
    while (std::getline(in, line)) {
      auto f = tab_fields(line);
      if (f.size() >= 5 && f[0] == image) rows.push_back({f[1], std::stoull(f[2])});
    }
  } else {
    std::ifstream in(std::string(QM_TEST_DATA) + "/exfat/" + image + ".tsv");
    while (std::getline(in, line)) {
      auto f = tab_fields(line);
      if (f.size() >= 5 && f[2] != "size")
        rows.push_back({f[0].empty() ? f[1] : f[0] + "\\" + f[1], std::stoull(f[2])});
    }
  }
  return rows;
}

// Splits rel on backslashes and appends each part through u8path, so nested and non-ASCII names
// map onto the platform's path type.
fs::path below(const std::string& dest, const std::string& rel) {
  fs::path p = quellmark::u8path(dest);
  std::stringstream ss(rel);
  std::string part;
  while (std::getline(ss, part, '\\')) p /= quellmark::u8path(part);
  return p;
}

}  // namespace

// Each parameter is the tab key (also the rec and status key) paired with the fixture image's base
// name.
class RealUndelete : public RealJobs, public ::testing::WithParamInterface<std::pair<std::string, std::string>> {};

TEST_P(RealUndelete, EveryDeletedFileThroughTheTab) {
  const auto& [kind, image] = GetParam();
  const std::string img = std::string(QM_FIXTURES) + "/" + image + ".img";
  if (!fs::exists(img)) GTEST_SKIP() << img << " is not built";
  auto rows = deleted_files(kind, image);
  ASSERT_FALSE(rows.empty());
  // The kind picks which undelete tab is driven.
  UndeleteTab* u = kind == "ntfs" ? w->ntfs_tab : w->exfat_tab;
  const std::string dest = path("hasil");
  u->src->setText(QString::fromStdString(img));
  u->dest->setText(QString::fromStdString(dest));
  box_named(u, "Semua jenis")->setChecked(true);
  QTest::mouseClick(rec(kind).start, Qt::LeftButton);
  ASSERT_TRUE(errors.empty());
  ASSERT_TRUE(wait_done(kind));

  std::vector<std::string> want_lines;
  for (const auto& r : rows) {
    // Zero-length entries are left out of both the expected log lines and the exported count.
    if (r.size == 0) continue;
    want_lines.push_back("  [+] " + r.name() + " (" + quellmark::human(r.size) + ")");
    EXPECT_EQ(fs::file_size(below(dest, r.rel)), r.size) << r.rel;
  }
  const std::string n = std::to_string(want_lines.size());
  // n counts the non-empty deleted files; the status shows that exported count, then the same
  // count before the slash.
  EXPECT_TRUE(status(kind).starts_with("Selesai. " + n + " file diekspor.  (" + n + "/")) << status(kind);
  EXPECT_TRUE(status(kind).ends_with(")  [SELESAI]")) << status(kind);
  EXPECT_TRUE(found(kind).starts_with("Diekspor: " + n + "   |   Berjalan: ")) << found(kind);

  std::vector<std::string> got_lines;
  std::stringstream ss(log(kind));
  for (std::string line; std::getline(ss, line);) got_lines.push_back(line);
  // Both sides are sorted, so the test fixes which lines appear but not their order.
  std::sort(want_lines.begin(), want_lines.end());
  std::sort(got_lines.begin(), got_lines.end());
  EXPECT_EQ(got_lines, want_lines);
  EXPECT_TRUE(log(kind).ends_with("\n"));
}

TEST_P(RealUndelete, StopDuringTheScanRestoresNothing) {
  const auto& [kind, image] = GetParam();
  const std::string img = std::string(QM_FIXTURES) + "/" + image + ".img";
  if (!fs::exists(img)) GTEST_SKIP() << img << " is not built";
  UndeleteTab* u = kind == "ntfs" ? w->ntfs_tab : w->exfat_tab;
  u->src->setText(QString::fromStdString(img));
  u->dest->setText(QString::fromStdString(path("hasil")));
  box_named(u, "Semua jenis")->setChecked(true);
  QTest::mouseClick(rec(kind).start, Qt::LeftButton);
  QTest::mouseClick(rec(kind).stop, Qt::LeftButton);  // read by the job only after its scan
  EXPECT_EQ(status(kind), "Menghentikan...");
  ASSERT_TRUE(wait_done(kind));
  // The total is every deleted file the scan listed, so never 0 on these images.
  EXPECT_TRUE(status(kind).starts_with("Selesai. 0 file diekspor.  (0/")) << status(kind);
  EXPECT_TRUE(status(kind).ends_with(")  [SELESAI]")) << status(kind);
  EXPECT_EQ(status(kind).find("(0/0)"), std::string::npos);
  EXPECT_EQ(log(kind), "");
  // Nothing was exported, so the bar stays at 0.
  EXPECT_EQ(rec(kind).bar->value(), 0);
  EXPECT_TRUE(fs::is_empty(path("hasil")));
}

// The name generator uses the image name, so the two cases are reported as ntfs_c4k and exfat_c4k.
INSTANTIATE_TEST_SUITE_P(Images, RealUndelete,
                         ::testing::Values(std::make_pair(std::string("ntfs"), std::string("ntfs_c4k")),
                                           std::make_pair(std::string("exfat"), std::string("exfat_c4k"))),
                         [](const auto& info) { return info.param.second; });

TEST_F(RealJobs, UndeleteFiltersFlatAndWrongVolume) {
  const std::string ntfs = std::string(QM_FIXTURES) + "/ntfs_c4k.img";
  const std::string exfat = std::string(QM_FIXTURES) + "/exfat_c4k.img";
  if (!fs::exists(ntfs) || !fs::exists(exfat)) GTEST_SKIP() << "images not built";

  // Only .txt files, flat: every one lands directly in the destination.
  UndeleteTab* u = w->ntfs_tab;
  u->src->setText(QString::fromStdString(ntfs));
  u->dest->setText(QString::fromStdString(path("flat")));
  // The filter is typed as ".TXT" while the expected files are matched on lowercase ".txt", so the
  // test expects case-insensitive matching.
  extra_field(u)->setText(".TXT");
  // With keep_tree off, every restored file lands directly in the destination, not under its
  // folders.
  u->keep_tree->setChecked(false);
  // The exFAT tab at the same time, on the NTFS image: the wrong kind of volume.
  w->exfat_tab->src->setText(QString::fromStdString(ntfs));
  w->exfat_tab->dest->setText(QString::fromStdString(path("x")));
  box_named(w->exfat_tab, "Semua jenis")->setChecked(true);
  QTest::mouseClick(rec("ntfs").start, Qt::LeftButton);
  // Both tabs are started before either is awaited, so the two jobs run at the same time.
  QTest::mouseClick(rec("exfat").start, Qt::LeftButton);
  ASSERT_TRUE(wait_done("ntfs"));
  ASSERT_TRUE(wait_done("exfat"));

  std::size_t txt = 0;
  for (const auto& r : deleted_files("ntfs", "ntfs_c4k")) {
    if (r.size == 0 || !r.rel.ends_with(".txt")) continue;
    ++txt;
    EXPECT_TRUE(fs::is_regular_file(quellmark::u8path(path("flat/") + r.name()))) << r.rel;
  }
  ASSERT_GT(txt, 0u);
  std::size_t files = 0;
  // Only regular files are counted; the count must equal txt, so nothing other than the filtered
  // files was restored.
  for (const auto& e : fs::directory_iterator(path("flat"))) files += e.is_regular_file();
  EXPECT_EQ(files, txt);
  EXPECT_TRUE(status("ntfs").starts_with("Selesai. " + std::to_string(txt) + " file diekspor.")) << status("ntfs");

  // The failure text quotes the file-system name read from the volume.
  EXPECT_EQ(status("exfat"), "Gagal: Bukan volume exFAT (FS name: b'NTFS    ')  [SELESAI]");
  EXPECT_EQ(log("exfat"), "ERROR: Bukan volume exFAT (FS name: b'NTFS    ')\n");

  // And the NTFS tab on the exFAT image.
  u->src->setText(QString::fromStdString(exfat));
  QTest::mouseClick(rec("ntfs").start, Qt::LeftButton);
  ASSERT_TRUE(wait_done("ntfs"));
  EXPECT_EQ(status("ntfs"), "Gagal: Bukan volume NTFS (OEM ID: b'EXFAT   ')  [SELESAI]");
}
