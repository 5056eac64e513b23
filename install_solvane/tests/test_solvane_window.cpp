/*
 * A Qt Test of the Installer window running against MemRegistry. It checks the fixed layout and
 * first log lines, that the log scrolls to its end, a run stopped by a missing product folder, and
 * full runs that end in the summary box. RecordingBoxes replaces the error and info boxes with
 * recorders, so no dialog blocks the test. Each box's kind, title and text are kept, along with
 * whether INSTALL was enabled at that moment.
 */
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>
#include <cstdlib>

#include "installer_window.hpp"
#include "memory_registry.hpp"
#include "test_util.hpp"

using namespace install_solvane;
using namespace install_solvane::testing;

namespace {

// This is the log right after construction. Each run appends a blank line and a rule of 50 '='
// characters after it.
const QString FIRST_LINES = QStringLiteral(
    "Siap. Klik INSTALL untuk mulai.\n"
    "Folder Solvane : C:\\solvane2027\n"
    "PERINGATAN: ini bukan Windows. Jalankan di komputer Windows.\n");

struct Shown {
  QString kind, title, text;
  bool button_enabled;
};

// Boxes that record what they would show, and whether INSTALL was still disabled then.
struct RecordingBoxes {
  std::vector<Shown> shown;
  Installer* window = nullptr;
  // The first callable records "error" and the second "info". Both read window->btn, so window
  // must be set before any box is shown.
  MessageBoxes boxes() {
    auto record = [this](const char* kind) {
      return [this, kind](QWidget*, const QString& title, const QString& text) {
        shown.push_back({QString::fromLatin1(kind), title, text, window->btn->isEnabled()});
      };
    };
    return {record("error"), record("info")};
  }
};

}  // namespace

class InstallerWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each test function. QtTest runs every slot on one object, so tmp is shared by all
  // of them.
  void init() { setenv("APPDATA", (tmp.path / "appdata").c_str(), 1); }

  void builds_the_fixed_window_and_its_first_lines() {
    MemRegistry reg;
    Installer w(Host{reg, tmp.path / "missing"}, RecordingBoxes{}.boxes());
    QCOMPARE(w.windowTitle(), QStringLiteral("Solvane 2027 - Installer"));
    QCOMPARE(w.log_box->toPlainText(), FIRST_LINES);
    QVERIFY(w.log_box->isReadOnly());
    QCOMPARE(w.minimumSize(), w.maximumSize());
    QCOMPARE(w.btn->text(), QStringLiteral("INSTALL"));
    QCOMPARE(w.btn->font().family(), QStringLiteral("Segoe UI"));
    QCOMPARE(w.btn->font().pointSize(), 12);
    QVERIFY(w.btn->font().bold());
    QCOMPARE(w.btn->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(w.log_box->font().family(), QStringLiteral("Consolas"));
    QCOMPARE(w.log_box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // 68 columns and 16 lines of the log font fit inside the text area.
    QFontMetrics fm(w.log_box->font());
    // The viewport size is only final once the window is shown and exposed, so measuring comes
    // after that.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY2(w.log_box->viewport()->width() >= fm.horizontalAdvance(QString(68, QLatin1Char('0'))),
             qPrintable(QString::number(w.log_box->viewport()->width())));
    QVERIFY(w.log_box->viewport()->height() >= 16 * fm.lineSpacing());

    QStringList labels;
    // These lists also check that there are exactly two labels and two buttons, in this order.
    for (QLabel* l : w.findChildren<QLabel*>()) labels << l->text();
    QCOMPARE(labels, QStringList({QStringLiteral("Installer Solvane 2027"),
                                  QStringLiteral("Menu AutoCAD (CUILOAD)  +  Add-in Excel (xlam)")}));
    QStringList buttons;
    for (QPushButton* b : w.findChildren<QPushButton*>()) buttons << b->text();
    QCOMPARE(buttons, QStringList({QStringLiteral("INSTALL"), QStringLiteral("Keluar")}));
  }

  // Sixty lines overflow the text area, so the scroll bar has a range, and it must end at its
  // maximum.
  void log_keeps_the_end_in_view() {
    MemRegistry reg;
    Installer w(Host{reg, tmp.path}, RecordingBoxes{}.boxes());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    for (int i = 0; i < 60; ++i) w.log("baris " + std::to_string(i));
    QScrollBar* bar = w.log_box->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(w.log_box->isReadOnly());
  }

  // With a profile present but no product folder, the run stops with one "!" line and writes
  // nothing. The error box appears while INSTALL is disabled, and the button is enabled again
  // afterwards.
  void run_without_the_product_folder_stops_with_the_error_box() {
    MemRegistry reg;
    reg.key("Software\\Autodesk\\AutoCAD\\R24.0\\ACAD-1:409\\Profiles\\P\\General");
    RecordingBoxes rec;
    Installer w(Host{reg, tmp.path / "missing"}, rec.boxes());
    rec.window = &w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTest::mouseClick(w.btn, Qt::LeftButton);

    QCOMPARE(w.log_box->toPlainText(),
             FIRST_LINES + QStringLiteral("\n") + QString(50, QLatin1Char('=')) +
                 QStringLiteral("\n! Folder C:\\solvane2027 tidak ditemukan. Batal.\n"));
    QCOMPARE(rec.shown.size(), size_t(1));
    QCOMPARE(rec.shown[0].kind, QStringLiteral("error"));
    QCOMPARE(rec.shown[0].title, QStringLiteral("Gagal"));
    QCOMPARE(rec.shown[0].text, QStringLiteral("Folder C:\\solvane2027 tidak ada."));
    QVERIFY(!rec.shown[0].button_enabled);
    QVERIFY(w.btn->isEnabled());
    QCOMPARE(reg.writes, 0);
  }

  // On the first click AutoCAD is configured but Excel is not found. The run still ends in the
  // info box, which marks Excel "perlu dicek" instead of OK.
  void full_run_ends_with_the_summary_box() {
    fs::path product = make_product(tmp.path);
    MemRegistry reg;
    const std::string general = "Software\\Autodesk\\AutoCAD\\R24.0\\ACAD-1:409\\Profiles\\P\\General";
    reg.key(general);
    RecordingBoxes rec;
    Installer w(Host{reg, product}, rec.boxes());
    rec.window = &w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    // AutoCAD configured, no Excel yet.
    QTest::mouseClick(w.btn, Qt::LeftButton);
    QCOMPARE(rec.shown.size(), size_t(1));
    QCOMPARE(rec.shown[0].kind, QStringLiteral("info"));
    QCOMPARE(rec.shown[0].title, QStringLiteral("Selesai"));
    QCOMPARE(rec.shown[0].text, QStringLiteral("Instalasi selesai.\n\nAutoCAD: OK\nExcel  : perlu dicek\n\n"
                                               "Tutup & buka ulang AutoCAD dan Excel."));
    QVERIFY(!rec.shown[0].button_enabled);
    QVERIFY(w.btn->isEnabled());
    const QString sep(50, QLatin1Char('='));
    QCOMPARE(w.log_box->toPlainText(),
             FIRST_LINES + QStringLiteral("\n") + sep + QStringLiteral("\n"
             "[AutoCAD] Memasang menu Solvane (via Acad.lsp + CUILOAD) ...\n"
             "  + Support path +C:\\solvane2027 (R24.0\\ACAD-1:409\\P)\n"
             "  + TRUSTEDPATHS (R24.0\\ACAD-1:409\\P)\n"
             "[AutoCAD] Selesai.\n"
             "\n"
             "[Excel] Mendaftarkan add-in solvane2027.xlam ...\n"
             "  ! Excel tidak ditemukan di registry (belum pernah dijalankan?).\n") +
                 sep + QStringLiteral("\nSELESAI.\nTutup & buka ulang AutoCAD dan Excel agar berlaku.\n"));

    // Excel appears; the second run adds it and finds AutoCAD already done.
    reg.key("Software\\Microsoft\\Office\\16.0\\Excel");
    // A baseline so the second click can be shown to add exactly one write, the Excel OPEN value.
    // AutoCAD finds its path already there.
    int writes = reg.writes;
    QTest::mouseClick(w.btn, Qt::LeftButton);
    QCOMPARE(rec.shown.size(), size_t(2));
    QCOMPARE(rec.shown[1].text, QStringLiteral("Instalasi selesai.\n\nAutoCAD: OK\nExcel  : OK\n\n"
                                               "Tutup & buka ulang AutoCAD dan Excel."));
    QCOMPARE(reg.writes, writes + 1);
    QVERIFY(w.log_box->toPlainText().contains(QStringLiteral("  = Support path sudah ada (R24.0\\ACAD-1:409\\P)\n")));
    QVERIFY(w.log_box->toPlainText().endsWith(QStringLiteral("  + Terdaftar di Office 16.0  (OPEN)\n[Excel] Selesai.\n") +
                                              sep + QStringLiteral("\nSELESAI.\nTutup & buka ulang AutoCAD dan Excel agar berlaku.\n")));
    QCOMPARE(reg.open_keys, 0);
  }

 private:
  TempDir tmp;
};

// QTEST_MAIN provides main with a QApplication. The .moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_MAIN(InstallerWindowTest)
#include "test_solvane_window.moc"
