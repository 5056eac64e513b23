#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QTest>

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
  h.carve_job = [&](const std::string&, const std::string& dir, auto&&...) -> std::uint64_t {
    std::ofstream f(dir + "/recovered_000001.bin", std::ios::binary);
    std::string block(piece, 'q');
    for (int i = 0; i < pieces; ++i) {
      f.write(block.data(), static_cast<std::streamsize>(block.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    ran_after_close = closed.load();
    return 1;
  };
  int rc = run_window([&](MainWindow& mw) {
    mw.hooks = h;
    mw.carving_tab->src->setText(tmp.path());
    mw.carving_tab->dest->setText(QString::fromStdString(out));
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
  EXPECT_EQ(fs::file_size(out + "/recovered_000001.bin"), pieces * piece);
}

namespace {

struct ManifestRow {
  std::uint64_t length;
  std::string ext;
};

std::vector<ManifestRow> carving_manifest() {
  std::ifstream in(std::string(QM_TEST_DATA) + "/carving/sample_manifest.tsv");
  std::vector<ManifestRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::uint64_t offset = 0;
    ManifestRow r;
    f >> offset >> r.length >> r.ext;
    rows.push_back(r);
  }
  return rows;
}

std::string label_of(const std::string& ext) {
  if (ext == "webm") return "Video MKV/WebM";
  if (ext == "xlsx" || ext == "pptx" || ext == "zip") return "Word/Office+ZIP";
  return quellmark::carving::TYPE_BY_EXT.at(ext)->label;
}

}  // namespace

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
  ASSERT_EQ(rows.size(), 17u);
  auto* c = w->carving_tab;
  c->src->setText(QString::fromStdString(img));
  c->dest->setText(QString::fromStdString(path("carved")));
  QTest::mouseClick(c->quick_buttons["Semua"], Qt::LeftButton);
  QTest::mouseClick(rec("carve").start, Qt::LeftButton);
  ASSERT_TRUE(errors.empty());
  ASSERT_TRUE(wait_done("carve"));

  const std::string size = quellmark::human(fs::file_size(img));
  EXPECT_EQ(status("carve"), "Selesai. Total 17 file.  " + size + "/" + size + " (100.0%)  [SELESAI]");
  EXPECT_TRUE(found("carve").starts_with("Ditemukan: 17   |   Berjalan: 00:")) << found("carve");
  EXPECT_EQ(rec("carve").bar->value(), 100);
  std::string want;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "recovered_%06zu.%s", i + 1, rows[i].ext.c_str());
    want += "  [+] " + label_of(rows[i].ext) + ": " + name + " (" + quellmark::human(rows[i].length) + ")\n";
    EXPECT_EQ(fs::file_size(path("carved/") + name), rows[i].length) << name;
  }
  EXPECT_EQ(log("carve"), want);
}

TEST_F(RealJobs, CarvingStopsWhenAsked) {
  const std::string img = path("big.img");
  fs::resize_file((std::ofstream(img), img), std::uint64_t(4) << 30);  // sparse: no disk space used
  auto* c = w->carving_tab;
  c->src->setText(QString::fromStdString(img));
  c->dest->setText(QString::fromStdString(path("carved")));
  QTest::mouseClick(rec("carve").start, Qt::LeftButton);
  QTest::mouseClick(rec("carve").stop, Qt::LeftButton);
  EXPECT_EQ(status("carve"), "Menghentikan...");
  ASSERT_TRUE(wait_done("carve"));
  EXPECT_TRUE(status("carve").starts_with("Selesai. Total 0 file.  ")) << status("carve");
  EXPECT_TRUE(status("carve").ends_with("  [SELESAI]"));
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
  std::string text = s.substr(7, s.size() - 7 - 11);
  EXPECT_FALSE(text.empty());
  EXPECT_TRUE(log("carve").ends_with("ERROR: " + text + "\n")) << log("carve");
  EXPECT_TRUE(rec("carve").start->isEnabled());
}
