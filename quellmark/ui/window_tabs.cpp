/*
 * Builds the two kinds of tab from shared pieces. Each tab stacks a source frame, a file-type
 * frame and a size frame. finish_tab then adds the destination, buttons and progress block, and
 * registers the record under "carve" or the tab's kind. start checks the inputs on the window
 * thread, resets the record with prepare_run, and hands the job to start_worker. The job's
 * progress callbacks only post to the shared queue, and run_job always posts a final "_done",
 * which is what makes the tab idle again. stop only sets the flag that was passed to the job and
 * changes the status text.
 */
#include "ui/window_tabs.hpp"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <exception>
#include <optional>
#include <system_error>

#include "source/paths.hpp"
#include "source/units.hpp"

namespace quellmark::ui {

namespace {

// The entry's starting text; start creates or checks this folder through make_dest before any job
// runs.
const QString DEFAULT_DEST = QStringLiteral("D:\\datarecovery");
// The raw-device prefix that drive buttons write, as in \\.\C:; source_ok accepts such a path
// without a filesystem check.
const std::string RAW_PREFIX = "\\\\.\\";

// Spaces around an entry's text are not part of the path.
std::string trimmed(const QLineEdit* e) { return e->text().trimmed().toStdString(); }

QHBoxLayout* tight_row() {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  return row;
}

QVBoxLayout* tight_column(QWidget* owner) {
  auto* col = new QVBoxLayout(owner);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  return col;
}

// A row widget holding a horizontal layout, with its own outer distances.
QHBoxLayout* add_row(QVBoxLayout* into, int l, int t, int r, int b) {
  auto* w = new QWidget;
  auto* row = tight_row();
  w->setLayout(row);
  into->addWidget(padded(w, l, t, r, b));
  return row;
}

// Adds only left and right padding; a stretch of 1 makes the widget take the row's spare width.
void add(QHBoxLayout* row, QWidget* w, int l, int r, int stretch = 0) {
  row->addWidget(padded(w, l, 0, r, 0), stretch);
}

// Sets a minimum width only, so labels of the same chars count line up while longer text can still
// grow.
QLabel* fixed_label(const QString& text, int chars) {
  auto* l = new QLabel(text);
  l->setMinimumWidth(char_width(l, chars));
  return l;
}

QLineEdit* sized_entry(const QString& text, int chars) {
  auto* e = new QLineEdit(text);
  // The width is fixed at chars digit widths plus 12 pixels.
  e->setFixedWidth(char_width(e, chars) + 12);
  return e;
}

// inner receives the box's zero-margin column; the box itself is returned for callers such as
// type_selector.
QGroupBox* add_frame(QVBoxLayout* page, const QString& caption, QVBoxLayout*& inner) {
  auto* box = new QGroupBox(caption);
  inner = tight_column(box);
  page->addWidget(padded(box, 6, 3, 6, 3));
  return box;
}

// The error_code overload makes an unreadable path count as missing instead of throwing.
bool source_ok(const std::string& src) {
  if (src.empty()) return false;
  if (src.rfind(RAW_PREFIX, 0) == 0) return true;
  std::error_code ec;
  return fs::exists(u8path(src), ec);
}

// The destination folder exists afterwards, or the system's reason why not.
std::optional<std::string> make_dest(const std::string& dest) {
  // An empty destination reports the system's no-such-file text.
  if (dest.empty()) return std::make_error_code(std::errc::no_such_file_or_directory).message();
  try {
    ensure_dir(u8path(dest));
    return std::nullopt;
  } catch (const std::system_error& e) {
    // A system_error gives its code's message; any other std::exception gives its what() text.
    return e.code().message();
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

void prepare_run(TabRecord& r, StopFlag& flag, double now) {
  r.log->clear();
  // The flag is cleared before the thread exists, so a stop from the last run cannot end this one
  // at once.
  flag.clear();
  r.st.running = true;
  r.st.t0 = now;
  r.start->setEnabled(false);
  r.stop->setEnabled(true);
  r.bar->setValue(0);
}

// The worker's whole life: the job, then its error if any, then always the done message.
void run_job(ProgressQueue& q, const std::string& key, const std::function<void()>& job) {
  try {
    // Exceptions never leave the thread; they become an "_err" message for the tab.
    job();
  } catch (const std::exception& e) {
    q.put({key + "_err", std::string(e.what())});
  } catch (...) {
    q.put({key + "_err", std::string("unknown error")});
  }
  // Posted after any "_err", so handle shows "Gagal:" before appending [SELESAI] and re-enabling
  // start.
  q.put({key + "_done", {}});
}

// A thread that cannot be made fails the job the usual way, so the tab becomes idle again.
void start_worker(MainWindow& win, const std::string& key, std::function<void()> fn) {
  try {
    win.workers.start(std::move(fn));
  } catch (const std::system_error& e) {
    // The same error and done pair a failed job posts, so the next pump undoes prepare_run.
    win.queue->put({key + "_err", std::string(e.what())});
    win.queue->put({key + "_done", {}});
  }
}

// Row 1 and row 2 of a source frame.
QLineEdit* build_source_rows(MainWindow& win, QVBoxLayout* inner, const QString& admin_note,
                             QPushButton*& image_btn) {
  auto* row1 = add_row(inner, 6, 3, 6, 3);
  auto* src = new QLineEdit;
  image_btn = new QPushButton(QStringLiteral("Image..."));
  add(row1, fixed_label(QStringLiteral("Sumber:"), 9), 0, 0);
  add(row1, src, 4, 4, 1);
  add(row1, image_btn, 2, 2);
  // With src as the receiver, the connection ends with the entry. An empty result (cancelled)
  // keeps the current text.
  QObject::connect(image_btn, &QPushButton::clicked, src, [&win, src] {
    QString p = win.hooks.choose_file(src->window());
    if (!p.isEmpty()) src->setText(p);
  });

  auto* row2 = add_row(inner, 6, 0, 6, 3);
  add(row2, fixed_label(QStringLiteral("Drive:"), 9), 0, 0);
  // On systems other than Windows the list is empty, so the row holds only the label and the note.
  drive_buttons(row2, src, win.hooks.drives);
  add(row2, new QLabel(admin_note), 6, 6);
  row2->addStretch(1);
  return src;
}

QLineEdit* build_dest_frame(MainWindow& win, QVBoxLayout* page, QPushButton*& choose_btn) {
  QVBoxLayout* inner = nullptr;
  add_frame(page, QStringLiteral("Folder tujuan"), inner);
  auto* row = add_row(inner, 6, 3, 6, 3);
  auto* dest = new QLineEdit(DEFAULT_DEST);
  choose_btn = new QPushButton(QStringLiteral("Pilih..."));
  add(row, dest, 4, 4, 1);
  add(row, choose_btn, 2, 2);
  QObject::connect(choose_btn, &QPushButton::clicked, dest, [&win, dest] {
    QString p = win.hooks.choose_folder(dest->window());
    if (!p.isEmpty()) dest->setText(p);
  });
  return dest;
}

// Minimum and maximum entries; the caller may add more to the returned row.
QHBoxLayout* build_size_frame(QVBoxLayout* page, QLineEdit*& min, QLineEdit*& max) {
  QVBoxLayout* inner = nullptr;
  add_frame(page, QStringLiteral("Ukuran (MB) - kosong/0 = tanpa batas"), inner);
  auto* row = add_row(inner, 6, 3, 6, 3);
  // Both entries start at "0", which the frame's caption describes as no limit.
  min = sized_entry(QStringLiteral("0"), 10);
  max = sized_entry(QStringLiteral("0"), 10);
  add(row, new QLabel(QStringLiteral("Min (MB):")), 0, 0);
  add(row, min, 4, 16);
  add(row, new QLabel(QStringLiteral("Maks (MB):")), 0, 0);
  add(row, max, 4, 4);
  return row;
}

}  // namespace

QWidget* padded(QWidget* w, int left, int top, int right, int bottom) {
  // All-zero padding returns w itself, with no holder.
  if (left == 0 && top == 0 && right == 0 && bottom == 0) return w;
  auto* holder = new QWidget;
  auto* lay = new QHBoxLayout(holder);
  lay->setContentsMargins(left, top, right, bottom);
  lay->setSpacing(0);
  lay->addWidget(w);
  // The holder copies w's size policy so layouts stretch it the same way they would stretch w.
  holder->setSizePolicy(w->sizePolicy());
  return holder;
}

// The width of n '0' glyphs in the widget's own font.
int char_width(const QWidget* w, int n) { return QFontMetrics(w->font()).horizontalAdvance(QLatin1Char('0')) * n; }

std::vector<char> drive_letters(const std::function<bool(const std::string& root)>& exists) {
  std::vector<char> out;
  // Only C through N are tried; if just "C:\" and "D:\" exist, the result is {'C', 'D'}.
  for (char c = 'C'; c <= 'N'; ++c)
    if (exists(std::string(1, c) + ":\\")) out.push_back(c);
  return out;
}

std::vector<char> present_drives() {
#ifdef _WIN32
  return drive_letters([](const std::string& root) {
    std::error_code ec;
    return fs::exists(u8path(root), ec);
  });
#else
  // No drive buttons outside Windows.
  return {};
#endif
}

void drive_buttons(QBoxLayout* row, QLineEdit* target, const std::vector<char>& letters) {
  for (char c : letters) {
    QString drive = QString(QLatin1Char(c)) + QLatin1Char(':');
    auto* b = new QPushButton(drive);
    b->setFixedWidth(char_width(b, 4) + 12);
    QObject::connect(b, &QPushButton::clicked, target,
                     [target, drive] { target->setText(QStringLiteral("\\\\.\\") + drive); });
    row->addWidget(padded(b, 1, 0, 1, 0));
  }
}

void add_extra_exts(std::set<std::string>& exts, const QString& text) {
  QString s = text;
  // Dots are removed anywhere in the text, so ".PSD, ai,," gives {"psd", "ai"}; empty pieces are
  // skipped and repeats collapse in the set.
  s.remove(QLatin1Char('.'));
  for (const QString& piece : s.split(QLatin1Char(','))) {
    QString p = piece.trimmed().toLower();
    if (!p.isEmpty()) exts.insert(p.toStdString());
  }
}

GetExts type_selector(QGroupBox* frame) {
  // Reuses the column that add_frame gave the box, and makes one only if the layout is missing or
  // of another type.
  auto* inner = qobject_cast<QVBoxLayout*>(frame->layout());
  if (!inner) inner = tight_column(frame);

  static const std::vector<std::pair<std::string, QString>> cats = {
      {"foto", QStringLiteral("Foto")},
      {"video", QStringLiteral("Video")},
      {"dokumen", QStringLiteral("Dokumen")},
      {"audio", QStringLiteral("Audio")}};

  auto* row1 = add_row(inner, 6, 2, 6, 2);
  std::vector<std::pair<std::string, QCheckBox*>> boxes;
  for (const auto& [key, caption] : cats) {
    auto* cb = new QCheckBox(caption);
    add(row1, cb, 6, 6);
    boxes.emplace_back(key, cb);
  }
  auto* all = new QCheckBox(QStringLiteral("Semua jenis"));
  add(row1, all, 12, 12);
  row1->addStretch(1);

  auto* row2 = add_row(inner, 6, 2, 6, 2);
  auto* extra = sized_entry(QString(), 30);
  extra->setObjectName(QStringLiteral("extra_exts"));
  add(row2, new QLabel(QStringLiteral("Ekstensi lain (pisah koma, mis. psd,ai):")), 0, 0);
  add(row2, extra, 4, 4);
  row2->addStretch(1);

  // The returned function reads the boxes each time it is called, not when it is built. "Semua
  // jenis" is returned as its own flag and adds no extensions.
  return [boxes, all, extra] {
    std::set<std::string> exts;
    for (const auto& [key, cb] : boxes) {
      if (!cb->isChecked()) continue;
      // Every group whose key matches a checked category adds all of its extensions.
      for (const auto& [gkey, list] : undelete::UNDELETE_GROUPS)
        if (gkey == key) exts.insert(list.begin(), list.end());
    }
    add_extra_exts(exts, extra->text());
    return std::make_pair(exts, all->isChecked());
  };
}

LogArea::LogArea(QWidget* parent) : QPlainTextEdit(parent) {
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setReadOnly(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Asks for eight lines of text plus the frame and document margins.
QSize LogArea::sizeHint() const {
  int h = fontMetrics().lineSpacing() * 8 + 2 * frameWidth() +
          static_cast<int>(2 * document()->documentMargin());
  return {QPlainTextEdit::sizeHint().width(), h};
}

QSize LogArea::minimumSizeHint() const {
  // The log may shrink to two lines when the window is short.
  return {QPlainTextEdit::minimumSizeHint().width(), fontMetrics().lineSpacing() * 2};
}

ProgressBlock build_progress_block(QVBoxLayout* page) {
  ProgressBlock b;
  auto* row = add_row(page, 6, 4, 6, 4);
  b.rec.start = new QPushButton(QStringLiteral("  MULAI RECOVERY  "));
  b.rec.stop = new QPushButton(QStringLiteral("Berhenti"));
  // Stop stays disabled until prepare_run enables it.
  b.rec.stop->setEnabled(false);
  b.open = new QPushButton(QStringLiteral("Buka folder hasil"));
  b.rec.bar = new QProgressBar;
  b.rec.bar->setRange(0, 100);
  b.rec.bar->setValue(0);
  b.rec.bar->setMinimumWidth(220);
  b.rec.bar->setTextVisible(false);
  add(row, b.rec.start, 0, 0);
  add(row, b.rec.stop, 6, 6);
  add(row, b.open, 6, 6);
  add(row, b.rec.bar, 8, 8, 1);

  b.rec.status = new QLabel(QStringLiteral("Siap."));
  b.rec.found = new QLabel;
  for (QLabel* l : {b.rec.status, b.rec.found}) {
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    l->setTextFormat(Qt::PlainText);  // names on disk may look like markup
    // An Ignored width keeps long status text from widening the window.
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    page->addWidget(padded(l, 10, 0, 10, 0));
  }
  b.rec.log = new LogArea;
  // A stretch of 1 gives the log all spare height on the page.
  page->addWidget(padded(b.rec.log, 8, 4, 8, 4), 1);
  return b;
}

namespace {
// The rows every tab ends with: destination, buttons and progress lines, wired to the tab and
// registered under the tab's job kind.
template <class Tab>
void finish_tab(Tab* tab, QVBoxLayout* page, const std::string& key) {
  // Tab must provide win, dest, choose_btn, open_btn, start and stop.
  tab->dest = build_dest_frame(tab->win, page, tab->choose_btn);
  ProgressBlock pb = build_progress_block(page);
  tab->open_btn = pb.open;
  // With tab as the receiver, these connections end with the tab.
  QObject::connect(pb.rec.start, &QPushButton::clicked, tab, [tab] { tab->start(); });
  QObject::connect(pb.rec.stop, &QPushButton::clicked, tab, [tab] { tab->stop(); });
  QObject::connect(tab->open_btn, &QPushButton::clicked, tab,
                   [tab] { tab->win.hooks.open_folder(tab->dest->text().toStdString()); });
  // The record is copied into reg. Its pointers are the same widgets, so later reg.at(key) calls
  // drive this tab's widgets.
  tab->win.reg.insert(key, pb.rec);
}
}  // namespace

CarvingTab::CarvingTab(MainWindow& w) : win(w) {
  auto* page = tight_column(this);

  QVBoxLayout* inner = nullptr;
  add_frame(page, QStringLiteral("Sumber"), inner);
  src = build_source_rows(win, inner, QStringLiteral("  (drive mentah butuh Administrator)"), image_btn);

  add_frame(page, QStringLiteral("Jenis file (carving mendukung: jpg png bmp gif pdf docx mp4 avi mkv wav)"),
            inner);
  auto* grid_holder = new QWidget;
  auto* grid = new QGridLayout(grid_holder);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  int i = 0;
  for (const auto& t : carving::TYPES) {
    auto* cb = new QCheckBox(QString::fromStdString(t.label));
    cb->setChecked(t.ext == "jpg" || t.ext == "png");
    // Four columns: index i goes to row i / 4 and column i % 4, so i = 5 lands at row 1, column 1.
    grid->addWidget(padded(cb, 8, 2, 8, 2), i / 4, i % 4, Qt::AlignLeft);
    type_boxes.emplace_back(t.ext, cb);
    ++i;
  }
  // The empty fifth column takes the spare width, keeping the four columns on the left.
  grid->setColumnStretch(4, 1);
  inner->addWidget(padded(grid_holder, 6, 3, 6, 3));

  auto* quick_row = add_row(inner, 6, 0, 6, 3);
  static const std::vector<std::pair<QString, std::string>> quick_list = {
      {QStringLiteral("Foto"), "foto"},       {QStringLiteral("Video"), "video"},
      {QStringLiteral("Dokumen"), "dokumen"}, {QStringLiteral("Audio"), "audio"},
      {QStringLiteral("Semua"), "*"},         {QStringLiteral("Bersihkan"), ""}};
  for (const auto& [caption, group] : quick_list) {
    auto* b = new QPushButton(caption);
    add(quick_row, b, 2, 2);
    quick_buttons[caption] = b;
    // Each button keeps its own copy of its group key.
    connect(b, &QPushButton::clicked, this, [this, g = group] { quick(g); });
  }
  quick_row->addStretch(1);

  auto* size_row = build_size_frame(page, min, max);
  size_row->addStretch(1);

  finish_tab(this, page, "carve");
}

// Replaces the whole selection. "*" checks every type, and any other key checks only its group's
// types. "" (Bersihkan) matches no group, so every box is cleared.
void CarvingTab::quick(const std::string& group) {
  std::set<std::string> on;
  if (group == "*") {
    for (const auto& t : carving::TYPES) on.insert(t.ext);
  } else {
    for (const auto& [key, list] : carving::GROUPS)
      if (key == group) on.insert(list.begin(), list.end());
  }
  for (auto& [ext, cb] : type_boxes) cb->setChecked(on.count(ext) > 0);
}

void CarvingTab::start() {
  std::string s = trimmed(src);
  std::string d = trimmed(dest);
  std::set<std::string> exts;
  for (auto& [ext, cb] : type_boxes)
    if (cb->isChecked()) exts.insert(ext);
  std::int64_t mn = parse_size_mb(min->text().toStdString());
  std::int64_t mx = parse_size_mb(max->text().toStdString());

  // Checks run in this order and stop at the first failure, leaving the tab unchanged.
  if (!source_ok(s)) return win.show_error(QStringLiteral("Sumber tidak valid."));
  if (exts.empty()) return win.show_error(QStringLiteral("Pilih minimal satu jenis."));
  // A negative result from parse_size_mb counts as invalid.
  if (mn < 0 || mx < 0) return win.show_error(QStringLiteral("Ukuran tidak valid."));
  if (auto why = make_dest(d))
    return win.show_error(QStringLiteral("Folder tujuan gagal: ") + QString::fromStdString(*why));

  // finish_tab registered "carve" in the constructor, so at finds it.
  TabRecord& r = win.reg.at("carve");
  prepare_run(r, *stop_flag, win.now());
  // The thread gets its own shared owners of the queue and flag, and a copy of the job hook; the
  // inputs are captured by value as well.
  auto q = win.queue;
  auto flag = stop_flag;
  auto job = win.hooks.carve_job;
  start_worker(win, "carve", [=] {
    // [&] refers to the outer lambda's copies, which live as long as the thread runs.
    run_job(*q, "carve", [&] {
      job(s, d, exts, mn, mx,
          [q](std::uint64_t pos, std::uint64_t size, std::uint64_t found, const std::string& text) {
            // Runs on the job thread and only posts; all widget updates wait for the pump.
            q->put({"carve", CarveProgressMsg{pos, size, found, text}});
          },
          flag.get());
    });
  });
}

void CarvingTab::stop() {
  // The job decides when to end; the status shown here stays until a later message overwrites it.
  stop_flag->set();
  win.reg.at("carve").status->setText(QStringLiteral("Menghentikan..."));
}

UndeleteTab::UndeleteTab(MainWindow& w, std::string k) : win(w), kind(std::move(k)) {
  auto* page = tight_column(this);

  QVBoxLayout* inner = nullptr;
  // The caption shows the kind in capitals, e.g. "Sumber (NTFS)".
  add_frame(page, QStringLiteral("Sumber (%1)").arg(QString::fromStdString(kind).toUpper()), inner);
  src = build_source_rows(win, inner, QStringLiteral("  (butuh Administrator)"), image_btn);

  QGroupBox* types = add_frame(
      page,
      QStringLiteral("Jenis file (berdasar nama asli) - centang kategori / ketik ekstensi / Semua jenis"),
      inner);
  get_exts = type_selector(types);

  auto* size_row = build_size_frame(page, min, max);
  keep_tree = new QCheckBox(QStringLiteral("Pertahankan struktur folder"));
  keep_tree->setChecked(true);
  add(size_row, keep_tree, 16, 16);
  size_row->addStretch(1);

  finish_tab(this, page, kind);
}

void UndeleteTab::start() {
  std::string s = trimmed(src);
  std::string d = trimmed(dest);
  // Structured bindings are named again in the capture list below, since C++17 lambdas cannot
  // capture them directly.
  auto [exts, all_types] = get_exts();
  std::int64_t mn = parse_size_mb(min->text().toStdString());
  std::int64_t mx = parse_size_mb(max->text().toStdString());

  if (!source_ok(s)) return win.show_error(QStringLiteral("Sumber tidak valid."));
  // Checking "Semua jenis" alone is enough, even with no extensions.
  if (exts.empty() && !all_types)
    return win.show_error(QStringLiteral("Pilih jenis file atau centang 'Semua jenis'."));
  if (mn < 0 || mx < 0) return win.show_error(QStringLiteral("Ukuran tidak valid."));
  if (auto why = make_dest(d))
    return win.show_error(QStringLiteral("Folder tujuan gagal: ") + QString::fromStdString(*why));

  TabRecord& r = win.reg.at(kind);
  prepare_run(r, *stop_flag, win.now());
  bool keep = keep_tree->isChecked();
  auto q = win.queue;
  auto flag = stop_flag;
  auto job = win.hooks.undelete_job;
  // A copy of kind, so the thread never reads this tab.
  std::string k = kind;
  start_worker(win, k, [=, exts = exts, all_types = all_types] {
    run_job(*q, k, [&] {
      job(k, s, d, exts, all_types, mn, mx, keep,
          [q, k](std::uint64_t done, std::uint64_t total, const std::string& text) {
            // Kinds are "ntfs_prog" or "exfat_prog", which handle routes to on_undelete.
            q->put({k + "_prog", UndeleteProgressMsg{done, total, text}});
          },
          flag.get());
    });
  });
}

void UndeleteTab::stop() {
  stop_flag->set();
  // The tab becomes idle only when the job's "_done" message arrives.
  win.reg.at(kind).status->setText(QStringLiteral("Menghentikan..."));
}

}  // namespace quellmark::ui
