/*
 * Builds the fixed-size installer window and runs the install when INSTALL is pressed. The
 * constructor lays out a heading, a subtitle, a read-only log area sized for 68 by 16 characters
 * and a row of two buttons, each centred by add_row. log appends a line and processes pending
 * non-input events, so lines appear while run_install holds the thread. run_install checks the
 * product folder and calls install_autocad and then install_excel with log as their LogFn. It
 * reports through the MessageBoxes callbacks, which modal() fills with Qt's critical and
 * information boxes.
 */
#include "installer_window.hpp"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStringList>
#include <QTextCursor>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "autocad.hpp"
#include "constants.hpp"
#include "excel.hpp"

namespace install_solvane {

namespace {

constexpr const char* WINDOW_BG = "#0f2b46";

QFont make_font(const char* family, int points, bool bold, QFont::StyleHint hint) {
  QFont f(QString::fromLatin1(family), points, bold ? QFont::Bold : QFont::Normal);
  f.setStyleHint(hint);  // picks a look-alike where the family is not installed
  return f;
}

// One widget centred on its own row, with space beside, above and below it.
void add_row(QVBoxLayout* column, QWidget* w, int side, int above, int below) {
  column->addSpacing(above);
  // The column takes ownership of the row; the stretches on both sides centre the widget, and side
  // pads the row on the left and right.
  auto* row = new QHBoxLayout;
  row->setContentsMargins(side, 0, side, 0);
  row->addStretch();
  row->addWidget(w);
  row->addStretch();
  column->addLayout(row);
  column->addSpacing(below);
}

// Converts by explicit byte length, so no terminator is needed and the log's UTF-8 text keeps its
// non-ASCII characters.
QString q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

MessageBoxes MessageBoxes::modal() {
  return {[](QWidget* parent, const QString& title, const QString& text) {
            QMessageBox::critical(parent, title, text);
          },
          [](QWidget* parent, const QString& title, const QString& text) {
            QMessageBox::information(parent, title, text);
          }};
}

// Widgets created without a parent are reparented when they are added to layouts, so Qt's object
// tree owns them all through central and the window.
Installer::Installer(const Host& host, MessageBoxes boxes) : host_(host), boxes_(std::move(boxes)) {
  setWindowTitle(QStringLiteral("Solvane 2027 - Installer"));

  auto* central = new QWidget(this);
  central->setAutoFillBackground(true);
  QPalette pal = central->palette();
  pal.setColor(QPalette::Window, QColor(WINDOW_BG));
  central->setPalette(pal);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* heading = new QLabel(QStringLiteral("Installer Solvane 2027"));
  // This colour equals WINDOW_BG and is repeated in every style sheet below, so changing the
  // window colour means editing each of them.
  heading->setStyleSheet(QStringLiteral("QLabel { background: #0f2b46; color: white; }"));
  heading->setFont(make_font("Segoe UI", 15, true, QFont::SansSerif));
  add_row(column, heading, 20, 16, 2);

  auto* sub = new QLabel(QStringLiteral("Menu AutoCAD (CUILOAD)  +  Add-in Excel (xlam)"));
  sub->setStyleSheet(QStringLiteral("QLabel { background: #0f2b46; color: #8fb7d9; }"));
  sub->setFont(make_font("Segoe UI", 9, false, QFont::SansSerif));
  add_row(column, sub, 0, 0, 10);

  log_box = new QPlainTextEdit;
  log_box->setFont(make_font("Consolas", 9, false, QFont::TypeWriter));
  log_box->setStyleSheet(
      QStringLiteral("QPlainTextEdit { background: #0b1f33; color: #cfe3f5; border: none; }"));
  log_box->setFrameShape(QFrame::NoFrame);
  log_box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  log_box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  log_box->setWordWrapMode(QTextOption::WrapAnywhere);
  {
    // 68 columns by 16 lines of text, with the document margins and the scroll bar around them.
    QFontMetrics fm(log_box->font());
    // documentMargin applies to each side, so it is counted twice; ceil keeps a fractional margin
    // from clipping the last column.
    int margin = 2 * static_cast<int>(std::ceil(log_box->document()->documentMargin()));
    int bar = log_box->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, log_box->verticalScrollBar());
    // The width of '0' stands for a typical glyph; with the size fixed and WrapAnywhere set,
    // longer lines wrap at any character instead of widening the box.
    log_box->setFixedSize(fm.horizontalAdvance(QString(68, QLatin1Char('0'))) + margin + bar,
                          fm.lineSpacing() * 16 + margin);
  }
  add_row(column, log_box, 16, 6, 6);
  // log turns read-only off only while it inserts a line, then sets it back.
  log_box->setReadOnly(true);

  auto* buttons = new QFrame;
  buttons->setStyleSheet(QStringLiteral("QFrame { background: #0f2b46; }"));
  auto* grid = new QGridLayout(buttons);
  grid->setContentsMargins(6, 0, 6, 0);
  grid->setHorizontalSpacing(12);

  btn = new QPushButton(QStringLiteral("INSTALL"));
  btn->setStyleSheet(QStringLiteral(
      "QPushButton { background: #1e7e34; color: white; border: none; padding: 8px 30px; }"
      "QPushButton:disabled { color: #a3a3a3; }"));
  btn->setFont(make_font("Segoe UI", 12, true, QFont::SansSerif));
  btn->setCursor(Qt::PointingHandCursor);
  grid->addWidget(btn, 0, 0);

  auto* quit = new QPushButton(QStringLiteral("Keluar"));
  quit->setStyleSheet(QStringLiteral(
      "QPushButton { background: palette(button); color: palette(button-text); border: none;"
      " padding: 8px 16px; }"
      "QPushButton:pressed { background: palette(mid); }"));
  grid->addWidget(quit, 0, 1);
  add_row(column, buttons, 0, 6, 16);

  connect(btn, &QPushButton::clicked, this, &Installer::run_install);
  connect(quit, &QPushButton::clicked, this, &QWidget::close);

  setCentralWidget(central);
  btn->setFocus();  // Space starts the run without reaching for the mouse
  // activate computes the layout now, so sizeHint covers every row; setFixedSize then prevents
  // resizing.
  column->activate();
  setFixedSize(sizeHint());

  log("Siap. Klik INSTALL untuk mulai.");
  log("Folder Solvane : " + std::string(SOLVANE_DIR));
#ifndef _WIN32
  log("PERINGATAN: ini bukan Windows. Jalankan di komputer Windows.");
#endif
}

void Installer::log(const std::string& msg) {
  // The box is writable only for the insertion; moving the cursor to the end first keeps a click
  // inside the text from placing the line in the middle.
  log_box->setReadOnly(false);
  log_box->moveCursor(QTextCursor::End);
  log_box->insertPlainText(q(msg) + QLatin1Char('\n'));
  log_box->moveCursor(QTextCursor::End);
  // Scrolls to the newest line even if the user had scrolled up.
  log_box->verticalScrollBar()->setValue(log_box->verticalScrollBar()->maximum());
  log_box->setReadOnly(true);
  // Repaints while the run blocks the event loop; input events stay queued, so button clicks are
  // not handled until the run returns.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void Installer::run_install() {
  // The button comes back on every way out of the run.
  struct Reenable {
    QPushButton* b;
    ~Reenable() { b->setEnabled(true); }
  } reenable{btn};
  btn->setEnabled(false);

  const std::string line(50, '=');
  const std::string dir(SOLVANE_DIR);
  log("\n" + line);
  std::error_code ec;
  // The folder is checked through host_.local, so with product_root set the run looks there; an
  // error during the check counts as a missing folder.
  if (!std::filesystem::is_directory(host_.local(SOLVANE_DIR), ec)) {
    log("! Folder " + dir + " tidak ditemukan. Batal.");
    boxes_.error(this, QStringLiteral("Gagal"), q("Folder " + dir + " tidak ada."));
    return;
  }
  LogFn to_log = [this](const std::string& s) { log(s); };
  // The Excel step runs even if the AutoCAD step failed; each result only decides its own summary
  // line.
  bool autocad = install_autocad(to_log, host_);
  log("");
  bool excel = install_excel(to_log, host_);
  log(line);
  log("SELESAI.");
  log("Tutup & buka ulang AutoCAD dan Excel agar berlaku.");
  auto verdict = [](bool ok) { return ok ? QStringLiteral("OK") : QStringLiteral("perlu dicek"); };
  QStringList summary{QStringLiteral("Instalasi selesai."), QString(),
                      QStringLiteral("AutoCAD: ") + verdict(autocad),
                      QStringLiteral("Excel  : ") + verdict(excel), QString(),
                      QStringLiteral("Tutup & buka ulang AutoCAD dan Excel.")};
  // The info box appears whatever the results; verdict marks a failed part as one to check.
  boxes_.info(this, QStringLiteral("Selesai"), summary.join(QLatin1Char('\n')));
}

}  // namespace install_solvane
