/*
 * Exercises the main window, its progress pump and its tabs under one `QApplication` created by a
 * global test environment. Worker jobs are replaced through the window's hooks and run on their
 * own threads. They report through progress callbacks whose messages land in a `ProgressQueue`,
 * keyed by tab ("carve", "ntfs_prog", and key + "_err" or key + "_done"). `pump_once` drains that
 * queue and updates each tab's status, bar, found line and log. Tests drive time through the
 * fixture's clock and release blocked jobs through its gate.
 */
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <set>

#include "source/units.hpp"
#include "ui/window.hpp"
#include "window_test_util.hpp"

using namespace qmtest;
using quellmark::human;

namespace {

// Creates the single `QApplication` for the whole test binary. It uses the offscreen platform
// unless `QT_QPA_PLATFORM` is already set and non-empty.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<QApplication>(argc_, argv_);
    // Set after `QApplication` exists, because Qt on Unix applies the environment's locale when it
    // starts. Without this, a comma locale could change how numbers such as "1.0 MB" are
    // formatted.
    std::setlocale(LC_NUMERIC, "C");
  }
  // Destroys the application in `TearDown`, before the environment object itself goes away.
  void TearDown() override { app_.reset(); }

 private:
  // `QApplication` keeps references to argc and argv, so both must outlive it. They are members,
  // with a writable buffer for the program name.
  int argc_ = 1;
  char name_[16] = "test_window";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

// Registered during static initialisation. Google Test takes ownership of the environment.
const auto* const qt_env = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Builds a `CarveProgressMsg` in field order: scanned bytes, total size, found count, text.
CarveProgressMsg carve(std::uint64_t scanned, std::uint64_t size, std::uint64_t n, std::string text) {
  return {scanned, size, n, std::move(text)};
}

// Collects the titles of every `QGroupBox` below the tab, nested ones included, in `findChildren`
// order.
QStringList group_titles(QWidget* tab) {
  QStringList out;
  for (auto* g : tab->findChildren<QGroupBox*>()) out << g->title();
  return out;
}

}  // namespace

// `elapsed` formats whole seconds since t0 as mm:ss, truncating fractions. Minutes do not wrap
// into hours: 3725 s is 62:05 and 6005 s is 100:05. A negative span shows 00:00.
TEST(Elapsed, MinutesWithoutHours) {
  struct Case {
    double secs;
    const char* text;
  } cases[] = {{0, "00:00"},      {0.99, "00:00"},      {59.9, "00:59"},  {60, "01:00"},
               {3725, "62:05"},   {6005, "100:05"},     {-5, "00:00"}};
  for (const auto& c : cases) {
    RunState st{true, 1000.5};
    EXPECT_EQ(elapsed(st, 1000.5 + c.secs), c.text) << c.secs;
  }
}

// Two producers each put 1000 messages concurrently. Draining checks that each producer's messages
// come out in the order put. `try_take` returns nothing when the queue is empty.
TEST(ProgressQueue, KeepsOrderAcrossThreads) {
  ProgressQueue q;
  EXPECT_FALSE(q.try_take());
  std::thread a([&] {
    for (int i = 0; i < 1000; ++i) q.put({"carve", carve(i, 0, 0, "")});
  });
  std::thread b([&] {
    for (int i = 0; i < 1000; ++i) q.put({"ntfs_prog", UndeleteProgressMsg{std::uint64_t(i), 0, ""}});
  });
  a.join();
  b.join();
  std::uint64_t next_a = 0, next_b = 0;
  while (auto m = q.try_take()) {
    if (m->kind == "carve")
      EXPECT_EQ(std::get<CarveProgressMsg>(m->payload).scanned, next_a++);
    else
      EXPECT_EQ(std::get<UndeleteProgressMsg>(m->payload).done, next_b++);
  }
  EXPECT_EQ(next_a, 1000u);
  EXPECT_EQ(next_b, 1000u);
}

TEST_F(WindowTest, WindowAndTabsAsBuilt) {
  EXPECT_EQ(w->windowTitle(), "Quellmark");
  EXPECT_EQ(w->size(), QSize(980, 700));
  ASSERT_EQ(w->notebook->count(), 3);
  EXPECT_EQ(w->notebook->tabText(0), "  Cari per Jenis (carving)  ");
  EXPECT_EQ(w->notebook->tabText(1), "  NTFS Undelete (nama asli)  ");
  EXPECT_EQ(w->notebook->tabText(2), "  exFAT Undelete (nama asli)  ");

  std::vector<std::string> keys;
  // Every tab record starts idle and empty. The test expects `reg` to yield its keys in tab order
  // rather than alphabetically.
  for (auto& [k, r] : w->reg) {
    keys.push_back(k);
    EXPECT_EQ(r.status->text(), "Siap.") << k;
    EXPECT_EQ(r.found->text(), "") << k;
    EXPECT_TRUE(r.start->isEnabled()) << k;
    EXPECT_EQ(r.start->text(), "  MULAI RECOVERY  ");
    EXPECT_FALSE(r.stop->isEnabled()) << k;
    EXPECT_EQ(r.stop->text(), "Berhenti");
    EXPECT_EQ(r.bar->minimum(), 0);
    EXPECT_EQ(r.bar->maximum(), 100);
    EXPECT_EQ(r.bar->value(), 0);
    EXPECT_FALSE(r.st.running);
    EXPECT_EQ(r.st.t0, 0.0);
    EXPECT_EQ(r.log->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_TRUE(r.log->toPlainText().isEmpty());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"carve", "ntfs", "exfat"}));

  auto* c = w->carving_tab;
  EXPECT_EQ(group_titles(c), (QStringList{"Sumber",
                                          "Jenis file (carving mendukung: jpg png bmp gif pdf docx mp4 avi mkv wav)",
                                          "Ukuran (MB) - kosong/0 = tanpa batas", "Folder tujuan"}));
  QStringList labels;
  std::set<std::string> ticked;
  // The carving type boxes are expected in this order, with only jpg and png ticked by default.
  for (auto& [ext, cb] : c->type_boxes) {
    labels << cb->text();
    if (cb->isChecked()) ticked.insert(ext);
  }
  EXPECT_EQ(labels, (QStringList{"Foto JPG", "Foto PNG", "Foto BMP", "Foto GIF", "Dokumen PDF",
                                 "Word/Office+ZIP", "Video MP4/MOV", "Video AVI", "Video MKV/WebM",
                                 "Audio WAV"}));
  EXPECT_EQ(ticked, (std::set<std::string>{"jpg", "png"}));
  EXPECT_EQ(c->src->text(), "");
  EXPECT_EQ(c->min->text(), "0");
  EXPECT_EQ(c->max->text(), "0");
  EXPECT_EQ(c->dest->text(), "D:\\datarecovery");

  // Both undelete tabs share one layout, with the tab kind shown upper-case in the source title.
  for (auto* u : {w->ntfs_tab, w->exfat_tab}) {
    QString kind = u == w->ntfs_tab ? "NTFS" : "EXFAT";
    EXPECT_EQ(group_titles(u),
              (QStringList{"Sumber (" + kind + ")",
                           "Jenis file (berdasar nama asli) - centang kategori / ketik ekstensi / Semua jenis",
                           "Ukuran (MB) - kosong/0 = tanpa batas", "Folder tujuan"}));
    for (QString name : {"Foto", "Video", "Dokumen", "Audio", "Semua jenis"}) {
      ASSERT_TRUE(box_named(u, name)) << name.toStdString();
      EXPECT_FALSE(box_named(u, name)->isChecked());
    }
    EXPECT_TRUE(u->keep_tree->isChecked());
    EXPECT_EQ(u->keep_tree->text(), "Pertahankan struktur folder");
    EXPECT_EQ(u->min->text(), "0");
    EXPECT_EQ(u->max->text(), "0");
    EXPECT_EQ(u->dest->text(), "D:\\datarecovery");
    // With nothing ticked or typed, `get_exts` returns an empty set and false.
    EXPECT_EQ(u->get_exts(), std::make_pair(std::set<std::string>{}, false));
  }
}

// The log fills the tab up to fixed margins: 8 px left and right, 4 px bottom, within 1 px. It
// must also be taller than eight text lines. `QRect::right` and `bottom` are inclusive, hence the
// -1.
TEST_F(WindowTest, LogAreaFillsTheTab) {
  w->show();
  QCoreApplication::processEvents();
  for (QWidget* tab : {static_cast<QWidget*>(w->carving_tab), static_cast<QWidget*>(w->ntfs_tab)}) {
    w->notebook->setCurrentWidget(tab);
    QCoreApplication::processEvents();
    std::string key = tab == w->carving_tab ? "carve" : "ntfs";
    QWidget* log = rec(key).log;
    QRect g(log->mapTo(tab, QPoint(0, 0)), log->size());
    EXPECT_NEAR(g.left(), 8, 1);
    EXPECT_NEAR(tab->width() - g.right() - 1, 8, 1);
    EXPECT_NEAR(tab->height() - g.bottom() - 1, 4, 1);
    EXPECT_GT(g.height(), log->fontMetrics().lineSpacing() * 8);
  }
}

// --- the pump -------------------------------------------------------------------------------

TEST_F(WindowTest, PumpCarvingMessages) {
  // For carving, status is text + "  " + scanned size. When a size is known, "/size (pct%)"
  // follows and the bar is set to the truncated, capped percentage: 1/3 shows 33.3% and bar 33,
  // and 5 MB of 4 MB shows bar 100. A size of 0 leaves the bar where it was. The found line shows
  // the message's count and `elapsed` from `clock - 10`.
  TabRecord& r = rec("carve");
  r.st = {true, clock - 10};
  struct Step {
    CarveProgressMsg m;
    std::string status;
    int bar;
  } steps[] = {
      {carve(1 << 20, 4 << 20, 3, "Memindai..."), "Memindai...  1.0 MB/4.0 MB (25.0%)", 25},
      {carve(5 << 20, 0, 3, "Memindai..."), "Memindai...  5.0 MB", 25},  // no size: bar stays
      {carve(5 << 20, 4 << 20, 3, "Memindai..."), "Memindai...  5.0 MB/4.0 MB (100.0%)", 100},
      {carve(1, 3, 3, "x"), "x  1.0 B/3.0 B (33.3%)", 33},
      {carve(0, 0, 0, "Mulai memindai..."), "Mulai memindai...  0.0 B", 33},
  };
  for (const auto& s : steps) {
    w->queue->put({"carve", s.m});
    w->pump_once();
    EXPECT_EQ(status("carve"), s.status);
    EXPECT_EQ(r.bar->value(), s.bar) << s.status;
    EXPECT_EQ(found("carve"), "Ditemukan: " + std::to_string(s.m.found) + "   |   Berjalan: 00:10");
  }
  EXPECT_EQ(log("carve"), "");

  // A single `pump_once` drains all queued messages, and status shows the last one. Only
  // "Ditemukan …" messages reach the log, as "  [+] " plus the text after that word.
  // `human(1572864)` is 1.5 × 1048576, shown as "1.5 MB".
  const std::string found_msg = "Ditemukan Foto JPG: recovered_000001.jpg (" + human(1572864) + ")";
  for (const char* text : {found_msg.c_str(), "Selesai. Total 1 file.", "Dihentikan."})
    w->queue->put({"carve", carve(0, 0, 1, text)});
  w->pump_once();
  EXPECT_EQ(log("carve"), "  [+] Foto JPG: recovered_000001.jpg (1.5 MB)\n");
  EXPECT_EQ(status("carve"), "Dihentikan.  0.0 B");
}

// For undelete, a total of 0 shows the message alone and keeps the bar. Otherwise "  (done/total)"
// is appended and the bar becomes done·100/total, capped at 100: 1/4 → 25 and 5/4 → 100. Only
// "Diekspor: …" lines are logged. The found line carries `done` and `elapsed` from `clock - 3725`,
// which is 62:05.
TEST_F(WindowTest, PumpUndeleteMessages) {
  TabRecord& r = rec("ntfs");
  r.st = {true, clock - 3725};
  r.bar->setValue(40);
  struct Step {
    UndeleteProgressMsg m;
    std::string status;
    int bar;
  } steps[] = {
      {{0, 0, "Membaca MFT..."}, "Membaca MFT...", 40},  // no total: message alone, bar stays
      {{0, 0, "Memindai... 200 folder, 3000 entry"}, "Memindai... 200 folder, 3000 entry", 40},
      {{1, 4, "Diekspor: foto.jpg (" + human(1572864) + ")"}, "Diekspor: foto.jpg (1.5 MB)  (1/4)", 25},
      {{5, 4, "Diekspor: b (1.0 B)"}, "Diekspor: b (1.0 B)  (5/4)", 100},
      {{2, 4, "Selesai. 2 file diekspor."}, "Selesai. 2 file diekspor.  (2/4)", 50},
  };
  for (const auto& s : steps) {
    w->queue->put({"ntfs_prog", s.m});
    w->pump_once();
    EXPECT_EQ(status("ntfs"), s.status);
    EXPECT_EQ(r.bar->value(), s.bar) << s.status;
    EXPECT_EQ(found("ntfs"), "Diekspor: " + std::to_string(s.m.done) + "   |   Berjalan: 62:05");
  }
  EXPECT_EQ(log("ntfs"), "  [+] foto.jpg (1.5 MB)\n  [+] b (1.0 B)\n");
  // The other tabs saw nothing.
  EXPECT_EQ(status("exfat"), "Siap.");
  EXPECT_EQ(status("carve"), "Siap.");
}

// On each tab, an "_err" message becomes "Gagal: " in the status and "ERROR: " in the log. A
// following "_done" appends "  [SELESAI]", clears running, re-enables start and disables stop. The
// bar and the last found line stay as they were.
TEST_F(WindowTest, PumpErrorAndDoneOnTheirOwnTab) {
  for (const std::string key : {"carve", "ntfs", "exfat"}) {
    TabRecord& r = rec(key);
    r.st = {true, clock};
    r.start->setEnabled(false);
    r.stop->setEnabled(true);
    r.bar->setValue(37);
    r.found->setText("Diekspor: 1   |   Berjalan: 00:07");
    log_append(r.log, "  [+] a (1.0 B)", true);

    w->queue->put({key + "_err", std::string("Bukan volume NTFS (OEM ID: b'EXFAT   ')")});
    w->queue->put({key + "_done", {}});
    w->pump_once();
    EXPECT_EQ(status(key), "Gagal: Bukan volume NTFS (OEM ID: b'EXFAT   ')  [SELESAI]");
    EXPECT_EQ(log(key), "  [+] a (1.0 B)\nERROR: Bukan volume NTFS (OEM ID: b'EXFAT   ')\n");
    EXPECT_FALSE(r.st.running);
    EXPECT_TRUE(r.start->isEnabled());
    EXPECT_FALSE(r.stop->isEnabled());
    EXPECT_EQ(r.bar->value(), 37);
    EXPECT_EQ(found(key), "Diekspor: 1   |   Berjalan: 00:07");  // keeps the last time shown
  }
  EXPECT_EQ(rec("carve").status->text(), rec("exfat").status->text());
}

// Each pump refreshes the running time of running tabs only. A tab with no count yet shows
// "Berjalan: …" alone, and one with a count keeps its prefix. ntfs started one second earlier, so
// after +3725 it shows 62:06. The idle exfat tab is left untouched.
TEST_F(WindowTest, PumpRefreshesRunningTimeOfRunningTabsOnly) {
  rec("carve").st = {true, clock};
  rec("ntfs").st = {true, clock - 1};
  rec("ntfs").found->setText("Diekspor: 3   |   Berjalan: 00:01");
  rec("exfat").found->setText("Diekspor: 9   |   Berjalan: 00:04");
  w->pump_once();
  EXPECT_EQ(found("carve"), "Berjalan: 00:00");
  EXPECT_EQ(found("ntfs"), "Diekspor: 3   |   Berjalan: 00:01");
  clock += 3725;
  w->pump_once();
  EXPECT_EQ(found("carve"), "Berjalan: 62:05");
  EXPECT_EQ(found("ntfs"), "Diekspor: 3   |   Berjalan: 62:06");
  EXPECT_EQ(found("exfat"), "Diekspor: 9   |   Berjalan: 00:04");
  clock += 6005 - 3725;
  w->pump_once();
  EXPECT_EQ(found("carve"), "Berjalan: 100:05");
}

// Found lines scroll the log to its end. Error lines keep the user's scroll position, so after
// scrolling to the top an error leaves the value at 0. The next found line scrolls to the end
// again.
TEST_F(WindowTest, OnlyFoundLinesScrollTheLog) {
  w->show();
  TabRecord& r = rec("carve");
  r.st = {true, clock};
  for (int i = 0; i < 200; ++i) w->queue->put({"carve", carve(0, 0, i, "Ditemukan X: f" + std::to_string(i))});
  w->pump_once();
  QCoreApplication::processEvents();
  QScrollBar* sb = r.log->verticalScrollBar();
  ASSERT_GT(sb->maximum(), 0);
  EXPECT_EQ(sb->value(), sb->maximum());

  sb->setValue(0);
  w->queue->put({"carve_err", std::string("boom")});
  w->pump_once();
  QCoreApplication::processEvents();
  EXPECT_EQ(sb->value(), 0);
  EXPECT_TRUE(log("carve").ends_with("  [+] X: f199\nERROR: boom\n"));

  w->queue->put({"carve", carve(0, 0, 1, "Ditemukan X: last")});
  w->pump_once();
  QCoreApplication::processEvents();
  EXPECT_EQ(sb->value(), sb->maximum());
}

// `pump()` schedules its run instead of running at once: the first message appears no sooner than
// 400 ms after the call. The second message is also picked up, so each run schedules the next.
TEST_F(WindowTest, PumpRearmsItselfAfterEachRun) {
  using clock_t = std::chrono::steady_clock;
  auto t0 = clock_t::now();
  w->pump();
  w->queue->put({"ntfs_prog", UndeleteProgressMsg{0, 0, "first"}});
  ASSERT_TRUE(QTest::qWaitFor([&] { return status("ntfs") == "first"; }, 5000));
  EXPECT_GE(clock_t::now() - t0, std::chrono::milliseconds(400));  // not before the next run
  w->queue->put({"ntfs_prog", UndeleteProgressMsg{0, 0, "second"}});
  EXPECT_TRUE(QTest::qWaitFor([&] { return status("ntfs") == "second"; }, 5000));
}

// --- the tabs -------------------------------------------------------------------------------

TEST_F(WindowTest, QuickButtonsReplaceTheSelection) {
  // Each quick button replaces the current ticks instead of adding to them. Audio after Bersihkan,
  // like Video after Foto, leaves only its own types.
  auto* c = w->carving_tab;
  auto ticked = [&] {
    std::set<std::string> s;
    for (auto& [ext, cb] : c->type_boxes)
      if (cb->isChecked()) s.insert(ext);
    return s;
  };
  struct Case {
    const char* button;
    std::set<std::string> after;
  } cases[] = {
      {"Foto", {"jpg", "png", "bmp", "gif"}},
      {"Video", {"mp4", "avi", "mkv"}},
      {"Dokumen", {"pdf", "docx"}},
      {"Audio", {"wav"}},
      {"Semua", {"jpg", "png", "bmp", "gif", "pdf", "docx", "mp4", "avi", "mkv", "wav"}},
      {"Bersihkan", {}},
      {"Audio", {"wav"}},
  };
  for (const auto& cs : cases) {
    ASSERT_TRUE(c->quick_buttons.count(cs.button));
    QTest::mouseClick(c->quick_buttons[cs.button], Qt::LeftButton);
    EXPECT_EQ(ticked(), cs.after) << cs.button;
  }
}

// `drive_letters` asks the predicate about roots "C:\\" through "N:\\" only. A, P and Z are
// ignored even when present. Off Windows, `present_drives` finds none.
TEST(DriveButtons, LettersCToNThatExist) {
  std::set<std::string> present = {"A:\\", "C:\\", "D:\\", "F:\\", "N:\\", "P:\\", "Z:\\"};
  EXPECT_EQ(drive_letters([&](const std::string& r) { return present.count(r) > 0; }),
            (std::vector<char>{'C', 'D', 'F', 'N'}));
#ifndef _WIN32
  EXPECT_TRUE(present_drives().empty());
#endif
}

// Drive letters passed in the hooks become "X:" buttons on the carving and exFAT tabs. Clicking
// one sets that tab's source to the raw volume path "\\\\.\\F:".
TEST_F(WindowTest, DriveButtonsSetTheRawVolumePath) {
  Hooks h = test_hooks();
  h.drives = {'C', 'D', 'F'};
  w = std::make_unique<MainWindow>(h);
  for (QWidget* tab : {static_cast<QWidget*>(w->carving_tab), static_cast<QWidget*>(w->exfat_tab)}) {
    QLineEdit* src = tab == w->carving_tab ? w->carving_tab->src : w->exfat_tab->src;
    QStringList captions;
    QPushButton* f = nullptr;
    for (auto* b : tab->findChildren<QPushButton*>()) {
      if (b->text().size() == 2 && b->text().endsWith(':')) captions << b->text();
      if (b->text() == "F:") f = b;
    }
    EXPECT_EQ(captions, (QStringList{"C:", "D:", "F:"}));
    ASSERT_TRUE(f);
    QTest::mouseClick(f, Qt::LeftButton);
    EXPECT_EQ(src->text(), "\\\\.\\F:");
  }
  EXPECT_EQ(w->ntfs_tab->src->text(), "");  // each tab's buttons set only its own source
}

// The choosers treat an empty result as cancelled and keep the field's text. Any other result
// replaces the text.
TEST_F(WindowTest, ChoosersReplaceTextUnlessCancelled) {
  for (auto [src, img, dst, pick] :
       {std::tuple{w->carving_tab->src, w->carving_tab->image_btn, w->carving_tab->dest, w->carving_tab->choose_btn},
        std::tuple{w->ntfs_tab->src, w->ntfs_tab->image_btn, w->ntfs_tab->dest, w->ntfs_tab->choose_btn}}) {
    src->setText("typed");
    chosen_file = "";
    QTest::mouseClick(img, Qt::LeftButton);
    EXPECT_EQ(src->text(), "typed");
    chosen_file = "/img/disk.img";
    QTest::mouseClick(img, Qt::LeftButton);
    EXPECT_EQ(src->text(), "/img/disk.img");
    chosen_folder = "";
    QTest::mouseClick(pick, Qt::LeftButton);
    EXPECT_EQ(dst->text(), "D:\\datarecovery");
    chosen_folder = "/out";
    QTest::mouseClick(pick, Qt::LeftButton);
    EXPECT_EQ(dst->text(), "/out");
  }
}

// The open button passes the destination exactly as typed, surrounding spaces included.
TEST_F(WindowTest, OpenFolderGetsTheDestinationAsTyped) {
  w->carving_tab->dest->setText("  /x y/ ");
  QTest::mouseClick(w->carving_tab->open_btn, Qt::LeftButton);
  w->exfat_tab->dest->setText(" e ");
  QTest::mouseClick(w->exfat_tab->open_btn, Qt::LeftButton);
  EXPECT_EQ(opened, (std::vector<std::string>{"  /x y/ ", " e "}));
}

// `add_extra_exts` applies the same normalisation as the command line and removes duplicates.
// Lowercasing goes through `QString`, so "Ä.B" becomes "äb".
TEST(TypeSelector, ExtraExtensions) {
  struct Case {
    const char* text;
    std::set<std::string> exts;
  } cases[] = {
      {" .PSD, ai ,,tar.gz", {"psd", "ai", "targz"}},
      {"", {}},
      {" , ,. ", {}},
      {"JPG,jpg,.Jpg", {"jpg"}},
      {"Ä.B", {"äb"}},
  };
  for (const auto& c : cases) {
    std::set<std::string> got;
    add_extra_exts(got, QString::fromUtf8(c.text));
    EXPECT_EQ(got, c.exts) << c.text;
  }
}

// `get_exts` takes the union of ticked categories and the extra field. "jpg" is already in Foto,
// so the first set has 15 entries, and adding Audio (7) and three typed entries gives 25. Each tab
// reads only its own boxes.
TEST_F(WindowTest, GetExtsCombinesCategoriesFieldAndAllTypes) {
  auto* u = w->ntfs_tab;
  box_named(u, "Foto")->setChecked(true);
  QLineEdit* extra = extra_field(u);
  ASSERT_TRUE(extra);
  extra->setText("jpg");
  auto [exts, all] = u->get_exts();
  EXPECT_EQ(exts.size(), 15u);
  EXPECT_TRUE(exts.count("jpg") && exts.count("dng") && exts.count("heic"));
  EXPECT_FALSE(all);

  box_named(u, "Audio")->setChecked(true);
  extra->setText(" .PSD, ai ,,tar.gz");
  std::tie(exts, all) = u->get_exts();
  EXPECT_EQ(exts.size(), 15u + 7u + 3u);
  EXPECT_TRUE(exts.count("flac") && exts.count("targz") && exts.count("psd"));

  box_named(u, "Foto")->setChecked(false);
  box_named(u, "Audio")->setChecked(false);
  extra->setText("");
  box_named(u, "Semua jenis")->setChecked(true);
  EXPECT_EQ(u->get_exts(), std::make_pair(std::set<std::string>{}, true));
  EXPECT_EQ(w->exfat_tab->get_exts(), std::make_pair(std::set<std::string>{}, false));  // own boxes
}

namespace {

// One start-validation case. An empty `error` means the job is expected to start.
struct StartCase {
  std::string name;
  std::string src;  // "@file", "@dir" name the temporary file and folder
  std::string min, max;
  std::string dest;  // "@dest", "@blocked" (a path below a plain file)
  bool any_type;
  std::string error;  // empty: the job starts
};

}  // namespace

// The fixture writes a one-byte plain file. `blocked` is a path below that file, so creating it as
// a folder fails with `not_a_directory`.
class StartChecks : public WindowTest {
 protected:
  std::string file_path, blocked;

  void SetUp() override {
    WindowTest::SetUp();
    file_path = path("plain.img");
    std::ofstream(file_path) << "x";
    blocked = file_path + "/sub";
  }

  // Adds surrounding spaces to "@file" and "@dest" so the cases prove that source and destination
  // are trimmed.
  std::string resolve(const std::string& s) {
    if (s == "@file") return "  " + file_path + " ";
    if (s == "@dir") return tmp.path().toStdString();
    if (s == "@dest") return " " + path("out/deep") + "  ";
    if (s == "@blocked") return blocked;
    return s;
  }

  // The cases also fix the order of checks: source first, then types, then sizes, then the
  // destination. "no type" also has a bad min and a blocked destination but must report the type
  // error. "bad min" must report the size error before the destination fails. Sizes accept "", " 2
  // " and the comma decimal "1,5", and reject "-1" and "1.5.1". A raw volume path is accepted
  // without checking that the drive exists.
  static std::vector<StartCase> common(const std::string& type_error) {
    return {
        {"empty source", "", "0", "0", "@dest", true, "Sumber tidak valid."},
        {"blank source", "   ", "0", "0", "@dest", true, "Sumber tidak valid."},
        {"missing source", "/no/such/file.img", "0", "0", "@dest", true, "Sumber tidak valid."},
        {"no type", "@file", "abc", "0", "@blocked", false, type_error},
        {"bad min", "@file", "abc", "0", "@blocked", true, "Ukuran tidak valid."},
        {"negative min", "@file", "-1", "0", "@blocked", true, "Ukuran tidak valid."},
        {"bad max", "@file", "0", "1.5.1", "@blocked", true, "Ukuran tidak valid."},
        {"dest below a file", "@file", "0", "0", "@blocked", true,
         "Folder tujuan gagal: " + std::make_error_code(std::errc::not_a_directory).message()},
        {"empty dest", "@file", "0", "0", "  ", true,
         "Folder tujuan gagal: " + std::make_error_code(std::errc::no_such_file_or_directory).message()},
        {"raw path of a missing drive", "\\\\.\\Q:", "0", "0", "@dest", true, ""},
        {"folder as source", "@dir", "1,5", "", "@dest", true, ""},
        {"file as source", "@file", "", " 2 ", "@dest", true, ""},
    };
  }
};

// On an error, carving shows exactly one "Error" dialog and starts nothing. The log and the typed
// fields stay as they were. On success the job gets the trimmed source and the created, trimmed
// destination. It also gets the video types and sizes from `parse_size_mb`, and the log is cleared
// first.
TEST_F(StartChecks, CarvingTabInOrder) {
  struct Got {
    std::string src, out;
    std::set<std::string> exts;
    std::int64_t mn, mx;
  };
  std::vector<Got> jobs;
  std::mutex mu;
  w->hooks.carve_job = [&](const std::string& s, const std::string& o, const std::set<std::string>& e,
                           std::int64_t mn, std::int64_t mx, const auto&, auto*) -> std::uint64_t {
    std::lock_guard<std::mutex> l(mu);
    jobs.push_back({s, o, e, mn, mx});
    return 0;
  };
  auto* c = w->carving_tab;
  for (const auto& k : common("Pilih minimal satu jenis.")) {
    SCOPED_TRACE(k.name);
    errors.clear();
    jobs.clear();
    c->quick(k.any_type ? "video" : "");
    c->src->setText(QString::fromStdString(resolve(k.src)));
    c->min->setText(QString::fromStdString(k.min));
    c->max->setText(QString::fromStdString(k.max));
    c->dest->setText(QString::fromStdString(resolve(k.dest)));
    rec("carve").log->setPlainText("old");
    QTest::mouseClick(rec("carve").start, Qt::LeftButton);
    if (!k.error.empty()) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].first, "Error");
      EXPECT_EQ(errors[0].second.toStdString(), k.error);
      EXPECT_TRUE(rec("carve").start->isEnabled());
      EXPECT_FALSE(rec("carve").st.running);
      EXPECT_EQ(log("carve"), "old");
      EXPECT_EQ(c->src->text().toStdString(), resolve(k.src));  // fields stay as typed
      continue;
    }
    EXPECT_TRUE(errors.empty());
    ASSERT_TRUE(wait_done("carve"));
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].src, QString::fromStdString(resolve(k.src)).trimmed().toStdString());
    EXPECT_EQ(jobs[0].out, path("out/deep"));
    EXPECT_TRUE(std::filesystem::is_directory(path("out/deep")));
    EXPECT_EQ(jobs[0].exts, (std::set<std::string>{"mp4", "avi", "mkv"}));
    EXPECT_EQ(jobs[0].mn, quellmark::parse_size_mb(k.min));
    EXPECT_EQ(jobs[0].mx, quellmark::parse_size_mb(k.max));
    EXPECT_EQ(log("carve"), "");
  }
  // "1,5" means 1.5 MB, which is 1.5 × 1048576 = 1572864 bytes.
  EXPECT_EQ(quellmark::parse_size_mb("1,5"), 1572864);
}

// The undelete tabs run the same checks with their own type message. With only "Semua jenis"
// ticked, the job gets its tab kind, all = true, an empty extension set and `keep_tree` at its
// default true.
TEST_F(StartChecks, UndeleteTabsInOrder) {
  for (auto* u : {w->ntfs_tab, w->exfat_tab}) {
    struct Got {
      std::string kind, src, out;
      std::set<std::string> exts;
      bool all;
      std::int64_t mn, mx;
      bool keep;
    };
    std::vector<Got> jobs;
    std::mutex mu;
    w->hooks.undelete_job = [&](const std::string& kind, const std::string& s, const std::string& o,
                                const std::set<std::string>& e, bool all, std::int64_t mn, std::int64_t mx,
                                bool keep, const auto&, auto*) -> std::uint64_t {
      std::lock_guard<std::mutex> l(mu);
      jobs.push_back({kind, s, o, e, all, mn, mx, keep});
      return 0;
    };
    for (const auto& k : common("Pilih jenis file atau centang 'Semua jenis'.")) {
      SCOPED_TRACE(u->kind + ": " + k.name);
      errors.clear();
      jobs.clear();
      box_named(u, "Semua jenis")->setChecked(k.any_type);
      u->src->setText(QString::fromStdString(resolve(k.src)));
      u->min->setText(QString::fromStdString(k.min));
      u->max->setText(QString::fromStdString(k.max));
      u->dest->setText(QString::fromStdString(resolve(k.dest)));
      QTest::mouseClick(rec(u->kind).start, Qt::LeftButton);
      if (!k.error.empty()) {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].first, "Error");
        EXPECT_EQ(errors[0].second.toStdString(), k.error);
        EXPECT_FALSE(rec(u->kind).st.running);
        continue;
      }
      ASSERT_TRUE(wait_done(u->kind));
      ASSERT_EQ(jobs.size(), 1u);
      EXPECT_EQ(jobs[0].kind, u->kind);
      EXPECT_EQ(jobs[0].out, path("out/deep"));
      EXPECT_TRUE(jobs[0].all);
      EXPECT_TRUE(jobs[0].exts.empty());
      EXPECT_EQ(jobs[0].mn, quellmark::parse_size_mb(k.min));
      EXPECT_TRUE(jobs[0].keep);
    }
  }
}

// Start clears a stop flag left set from before, records t0 from the clock, zeroes the bar, clears
// the log and swaps the buttons. Status and the found line are left for the pump. Stop sets the
// flag and shows "Menghentikan..." at once. The flag stays set after the run ends, until the next
// start.
TEST_F(WindowTest, StartPreparesTheRunAndStopSetsTheFlag) {
  std::atomic<bool> saw_clear_flag{false};
  w->hooks.carve_job = [&](const std::string&, const std::string&, const std::set<std::string>&,
                           std::int64_t, std::int64_t, const quellmark::carving::CarveProgress& p,
                           quellmark::StopFlag* stop) -> std::uint64_t {
    saw_clear_flag = stop && !stop->test();
    p(0, 100, 0, "Mulai memindai...");
    gate.wait(stop);
    p(50, 100, 0, "Dihentikan.");
    p(50, 100, 0, "Selesai. Total 0 file.");
    return 0;
  };
  auto* c = w->carving_tab;
  TabRecord& r = rec("carve");
  c->src->setText(QString::fromStdString(tmp.path().toStdString()));
  c->dest->setText(QString::fromStdString(path("o")));
  c->stop_flag->set();  // left over from an earlier stop
  r.bar->setValue(70);
  r.status->setText("previous  [SELESAI]");
  r.found->setText("Ditemukan: 4   |   Berjalan: 00:09");
  log_append(r.log, "  [+] old", true);

  QTest::mouseClick(r.start, Qt::LeftButton);
  EXPECT_TRUE(r.st.running);
  EXPECT_EQ(r.st.t0, clock);
  EXPECT_FALSE(r.start->isEnabled());
  EXPECT_TRUE(r.stop->isEnabled());
  EXPECT_EQ(r.bar->value(), 0);
  EXPECT_EQ(log("carve"), "");
  EXPECT_EQ(status("carve"), "previous  [SELESAI]");  // not touched by a start
  EXPECT_EQ(found("carve"), "Ditemukan: 4   |   Berjalan: 00:09");

  ASSERT_TRUE(pump_until([&] { return status("carve").starts_with("Mulai"); }));
  EXPECT_TRUE(saw_clear_flag);
  clock += 2;
  QTest::mouseClick(r.stop, Qt::LeftButton);
  EXPECT_EQ(status("carve"), "Menghentikan...");
  EXPECT_TRUE(c->stop_flag->test());
  ASSERT_TRUE(wait_done("carve"));
  // The final status is the last progress message plus "  [SELESAI]". Elapsed shows 00:02 from the
  // `clock += 2` before stop.
  EXPECT_EQ(status("carve"), "Selesai. Total 0 file.  50.0 B/100.0 B (50.0%)  [SELESAI]");
  EXPECT_EQ(found("carve"), "Ditemukan: 0   |   Berjalan: 00:02");
  EXPECT_TRUE(r.start->isEnabled());
  EXPECT_FALSE(r.stop->isEnabled());
  EXPECT_TRUE(c->stop_flag->test());  // stays set until the next start
}

// All three tabs run jobs at the same time on separate workers. A job that throws
// `std::system_error` shows its `what()` text as "Gagal: " in the status and "ERROR: " in the log.
TEST_F(WindowTest, ThreeJobsRunAtOnceAndFailuresShow) {
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  auto enter = [&] {
    int n = ++running;
    // Raises `peak` to n unless another thread has already stored a larger value. On failure,
    // `compare_exchange_weak` reloads p, and the loop tries again.
    for (int p = peak; n > p && !peak.compare_exchange_weak(p, n);) {
    }
  };
  w->hooks.carve_job = [&](auto&&...) -> std::uint64_t {
    enter();
    gate.wait();
    --running;
    throw std::system_error(std::make_error_code(std::errc::io_error), "sumber");
  };
  w->hooks.undelete_job = [&](const std::string& kind, auto&&... rest) -> std::uint64_t {
    enter();
    auto args = std::forward_as_tuple(rest...);
    // After kind, the arguments are source, output, exts, all, min, max, keep, progress and stop,
    // so index 7 is the progress callback.
    std::get<7>(args)(0, 0, kind == "ntfs" ? "Membaca MFT..." : "Memindai... 200 folder, 10 entry");
    gate.wait();
    --running;
    std::get<7>(args)(0, 0, "Selesai. 0 file diekspor.");
    return 0;
  };
  for (auto* e : {w->carving_tab->src, w->ntfs_tab->src, w->exfat_tab->src}) e->setText(tmp.path());
  for (auto* e : {w->carving_tab->dest, w->ntfs_tab->dest, w->exfat_tab->dest})
    e->setText(QString::fromStdString(path("o")));
  extra_field(w->ntfs_tab)->setText("mp4");
  box_named(w->exfat_tab, "Semua jenis")->setChecked(true);
  for (const char* k : {"carve", "ntfs", "exfat"}) QTest::mouseClick(rec(k).start, Qt::LeftButton);
  ASSERT_TRUE(errors.empty());
  ASSERT_TRUE(pump_until([&] { return running == 3; }));
  EXPECT_TRUE(pump_until([&] { return status("exfat") == "Memindai... 200 folder, 10 entry"; }));
  EXPECT_EQ(status("ntfs"), "Membaca MFT...");
  EXPECT_EQ(w->workers.alive(), 3u);
  gate.open();
  for (const char* k : {"carve", "ntfs", "exfat"}) ASSERT_TRUE(wait_done(k)) << k;
  EXPECT_EQ(peak, 3);
  std::string err = std::system_error(std::make_error_code(std::errc::io_error), "sumber").what();
  EXPECT_EQ(status("carve"), "Gagal: " + err + "  [SELESAI]");
  EXPECT_EQ(log("carve"), "ERROR: " + err + "\n");
  EXPECT_EQ(status("ntfs"), "Selesai. 0 file diekspor.  [SELESAI]");
  EXPECT_EQ(status("exfat"), "Selesai. 0 file diekspor.  [SELESAI]");
}

// The "keep folders" tick is read when the job starts. Unticking it during the run does not reach
// the running job, which still sees true.
TEST_F(WindowTest, KeepFoldersTickIsReadAtStart) {
  std::atomic<int> keep_seen{-1};
  w->hooks.undelete_job = [&](const std::string&, const std::string&, const std::string&,
                              const std::set<std::string>&, bool, std::int64_t, std::int64_t, bool keep,
                              const auto&, quellmark::StopFlag* stop) -> std::uint64_t {
    gate.wait(stop);
    keep_seen = keep;
    return 0;
  };
  auto* u = w->exfat_tab;
  u->src->setText(tmp.path());
  u->dest->setText(QString::fromStdString(path("o")));
  box_named(u, "Semua jenis")->setChecked(true);
  QTest::mouseClick(rec("exfat").start, Qt::LeftButton);
  u->keep_tree->setChecked(false);  // during the run: for the next start only
  gate.open();
  ASSERT_TRUE(wait_done("exfat"));
  EXPECT_EQ(keep_seen, 1);
}

#ifndef _WIN32
#ifndef __APPLE__
// `_open_folder` starts xdg-open directly, with the path as its single argument and no shell. The
// fake tool records `$#` and `$1`, so shell metacharacters must arrive unchanged. It writes to a
// ".part" file and then renames it, so the waiting test never reads a half-written record.
TEST(OpenFolder, StartsTheToolDirectlyWithOneArgument) {
  QTemporaryDir bin;
  QString record = bin.path() + "/args";
  {
    std::ofstream tool((bin.path() + "/xdg-open").toStdString());
    tool << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" << record.toStdString() << ".part\"\nmv \""
         << record.toStdString() << ".part\" \"" << record.toStdString() << "\"\n";
  }
  QFile::setPermissions(bin.path() + "/xdg-open", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QByteArray old_path = qgetenv("PATH");
  qputenv("PATH", bin.path().toUtf8() + ":" + old_path);
  const std::string odd = "/tmp/a b;$(touch x)'\"|*";
  _open_folder(odd);
  bool seen = QTest::qWaitFor([&] { return QFile::exists(record); }, 10000);
  qputenv("PATH", old_path);
  ASSERT_TRUE(seen);
  QFile f(record);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll().toStdString(), "1\n" + odd + "\n");

  // Without the tool nothing happens and nothing is reported.
  qputenv("PATH", bin.path().toUtf8() + "/none");
  _open_folder("/tmp");
  qputenv("PATH", old_path);
}

// `gui_available` is false when `DISPLAY`, `WAYLAND_DISPLAY` and `QT_QPA_PLATFORM` are all unset,
// or when `DISPLAY` is empty. Any one of them set to "x" is enough on its own. The saved values
// are restored at the end, so later tests see the original environment.
TEST(GuiAvailable, NeedsADisplayOrAPlatform) {
  const char* names[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  std::vector<QByteArray> saved;
  for (const char* n : names) saved.push_back(qgetenv(n));
  for (const char* n : names) qunsetenv(n);
  EXPECT_FALSE(gui_available());
  qputenv("DISPLAY", "");
  EXPECT_FALSE(gui_available());
  for (const char* n : names) {
    qputenv(n, "x");
    EXPECT_TRUE(gui_available()) << n;
    qunsetenv(n);
  }
  qputenv("DISPLAY", ":7391");  // a local X server that does not run
  EXPECT_FALSE(gui_available());
  qputenv("DISPLAY", "somehost:0");  // remote: left to the toolkit
  EXPECT_TRUE(gui_available());
  qunsetenv("DISPLAY");
  for (std::size_t i = 0; i < saved.size(); ++i)
    if (!saved[i].isNull()) qputenv(names[i], saved[i]);
  // The toolkit name reported by the build is "Qt".
  EXPECT_STREQ(GUI_TOOLKIT, "Qt");
}
#endif
#endif
