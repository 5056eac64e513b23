/*
 * Runs the window side of a job. The constructor builds three tabs, and each tab registers its
 * widgets as a TabRecord in reg under its job kind. A tab's start runs the job on a Workers
 * thread, and that thread only posts Messages to the shared ProgressQueue. On the window thread,
 * pump drains the queue every 400 ms, and handle routes each message by its kind to the matching
 * record's labels, bar and log. Workers reaps finished threads lazily and joins the rest when the
 * window closes. Hooks gather every outside effect, so tests can replace them.
 */
#include "ui/window_main.hpp"

#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>

#include "source/units.hpp"
#include "ui/window_tabs.hpp"

namespace quellmark::ui {

// A key already present has its record overwritten in place, keeping its position; otherwise the
// record goes at the end. Because items_ is a std::list, references from earlier inserts stay
// valid.
TabRecord& Reg::insert(const std::string& key, TabRecord rec) {
  if (TabRecord* r = find(key)) return *r = rec;
  items_.emplace_back(key, rec);
  return items_.back().second;
}

// Linear search in build order; it returns nullptr for an unknown key, where at throws instead.
TabRecord* Reg::find(const std::string& key) {
  for (auto& [k, r] : items_)
    if (k == key) return &r;
  return nullptr;
}

TabRecord& Reg::at(const std::string& key) {
  if (TabRecord* r = find(key)) return *r;
  throw std::out_of_range("no tab " + key);
}

Workers::~Workers() { join_all(); }

// Finished threads are joined only here and in join_all, so a finished thread stays in the list
// until the next start.
void Workers::start(std::function<void()> fn) {
  // Reap the workers whose jobs have ended, so the list stays as long as the running jobs.
  for (auto it = list_.begin(); it != list_.end();) {
    // ended becomes true only after fn has returned, so the join below does not block.
    if (it->ended->load()) {
      it->t.join();
      it = list_.erase(it);
    } else {
      ++it;
    }
  }
  // The flag is shared with the thread, so alive and the reaping loop can read it without touching
  // the std::thread.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // If no thread can be created, std::thread throws std::system_error before anything is added to
  // the list; start_worker turns that into an error message.
  std::thread t([fn = std::move(fn), ended] {
    fn();
    ended->store(true);
  });
  list_.push_back({std::move(t), ended});
}

// Blocks until every job has returned on its own; nothing here asks a job to stop.
void Workers::join_all() {
  for (auto& w : list_)
    if (w.t.joinable()) w.t.join();
  list_.clear();
}

std::size_t Workers::alive() const {
  return static_cast<std::size_t>(
      std::count_if(list_.begin(), list_.end(), [](const Worker& w) { return !w.ended->load(); }));
}

// The real implementations: the two job functions, modal dialogs, the desktop opener and the wall
// clock.
Hooks default_hooks() {
  Hooks h;
  h.carve_job = [](const std::string& src, const std::string& out, const std::set<std::string>& exts,
                   std::int64_t mn, std::int64_t mx, const carving::CarveProgress& p, StopFlag* stop) {
    return carving::scan_and_export(src, out, exts, mn, mx, p, stop);
  };
  h.undelete_job = [](const std::string& kind, const std::string& src, const std::string& out,
                      const std::set<std::string>& exts, bool all, std::int64_t mn, std::int64_t mx,
                      bool keep, const undelete::UndeleteProgress& p, StopFlag* stop) {
    return undelete::_export_undelete(kind, src, out, exts, all, mn, mx, keep, p, stop);
  };
  h.error_box = [](QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
  };
  h.choose_file = [](QWidget* parent) {
    // Paths come back with the platform's separators; an empty result means the dialog was
    // cancelled.
    return QDir::toNativeSeparators(QFileDialog::getOpenFileName(parent));
  };
  h.choose_folder = [](QWidget* parent) {
    return QDir::toNativeSeparators(QFileDialog::getExistingDirectory(parent));
  };
  h.open_folder = _open_folder;
  h.now = wall_clock;
  // Drive letters are read once, when the hooks are built, not each time a tab is built.
  h.drives = present_drives();
  return h;
}

void log_append(QPlainTextEdit* log, const std::string& line, bool scroll) {
  // Inserts at the document's end whatever the user's cursor or selection is, so lines keep their
  // order.
  QTextCursor c(log->document());
  c.movePosition(QTextCursor::End);
  c.insertText(QString::fromStdString(line) + QLatin1Char('\n'));
  if (scroll) log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum());
}

// The queue is held by shared_ptr because each job lambda keeps its own copy of it.
MainWindow::MainWindow(Hooks h) : hooks(std::move(h)), queue(std::make_shared<ProgressQueue>()) {
  setWindowTitle(QStringLiteral("Quellmark"));
  resize(980, 700);
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(6, 6, 6, 6);
  notebook = new QTabWidget;
  lay->addWidget(notebook);
  // The build order fixes both the tab order and reg's order: carve, ntfs, exfat.
  build_carving_tab();
  build_undelete_tab("ntfs", QStringLiteral("  NTFS Undelete (nama asli)  "));
  build_undelete_tab("exfat", QStringLiteral("  exFAT Undelete (nama asli)  "));
}

// Destroying a joinable std::thread ends the program, so the jobs are joined before the members go
// away.
MainWindow::~MainWindow() { join_jobs(); }

void MainWindow::build_carving_tab() {
  carving_tab = new CarvingTab(*this);
  notebook->addTab(carving_tab, QStringLiteral("  Cari per Jenis (carving)  "));
}

void MainWindow::build_undelete_tab(const std::string& kind, const QString& title) {
  auto* tab = new UndeleteTab(*this, kind);
  (kind == "ntfs" ? ntfs_tab : exfat_tab) = tab;
  notebook->addTab(tab, title);
}

void MainWindow::join_jobs() { workers.join_all(); }

void MainWindow::show_error(const QString& text) { hooks.error_box(this, QStringLiteral("Error"), text); }

// A single shot armed again after each pump means runs never overlap; a slow pump only delays the
// next one.
void MainWindow::arm_pump() { QTimer::singleShot(400, this, [this] { pump(); }); }

void MainWindow::pump() {
  pump_once();
  arm_pump();
}

void MainWindow::pump_once() {
  while (auto m = queue->try_take()) handle(*m);
  static const QString tag = QStringLiteral("Berjalan:");
  for (auto& [key, r] : reg) {
    if (!r.st.running) continue;
    QString text = r.found->text();
    // Everything from "Berjalan:" on is cut and then written again with the current time, so the
    // count of found files stays. A label without the tag gets the time appended to its whole
    // text.
    qsizetype at = text.indexOf(tag);
    if (at >= 0) text.truncate(at);
    r.found->setText(text + QStringLiteral("Berjalan: ") + QString::fromStdString(elapsed(r.st, now())));
  }
}

void MainWindow::handle(const Message& m) {
  const std::string& kind = m.kind;
  // Kinds starting with "carve" map to "carve"; others take the part before the first underscore,
  // so "ntfs_prog" gives "ntfs".
  std::string key = kind.rfind("carve", 0) == 0 ? "carve" : kind.substr(0, kind.find('_'));
  TabRecord* r = reg.find(key);
  // Messages for keys with no registered tab are dropped.
  if (!r) return;
  // The suffix keeps its underscore: "carve_done" gives "_done", and plain "carve" gives an empty
  // suffix.
  std::string suffix = kind == "carve" ? "" : kind.substr(kind.find('_'));

  if (kind == "carve") {
    // A payload of the wrong type is ignored without changing anything.
    if (auto* p = std::get_if<CarveProgressMsg>(&m.payload)) on_carve(*r, *p);
  } else if (suffix == "_prog") {
    if (auto* p = std::get_if<UndeleteProgressMsg>(&m.payload)) on_undelete(*r, *p);
  } else if (suffix == "_err") {
    const auto* text = std::get_if<std::string>(&m.payload);
    std::string t = text ? *text : std::string();
    r->status->setText(QStringLiteral("Gagal: ") + QString::fromStdString(t));
    log_append(r->log, "ERROR: " + t, false);
  } else if (suffix == "_done") {
    // Every run ends here, whether it succeeded, failed or was stopped. This is the only place
    // that makes the tab idle again.
    r->st.running = false;
    r->start->setEnabled(true);
    r->stop->setEnabled(false);
    r->status->setText(r->status->text() + QStringLiteral("  [SELESAI]"));
  }
}

namespace {

bool starts_with(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// The fraction is cut toward zero, so 99.9% shows as 99.
void set_bar(QProgressBar* bar, double pct) { bar->setValue(static_cast<int>(pct)); }

}  // namespace

void MainWindow::on_carve(TabRecord& r, const CarveProgressMsg& m) {
  QString msg = QString::fromStdString(m.text);
  QString scanned = QString::fromStdString(human(m.scanned));
  // A size of 0 means the size is unknown: the text shows only the bytes scanned, and the bar
  // keeps its value.
  if (m.size != 0) {
    // Capped at 100 in case scanned passes size. For example, 1 GiB of 4 GiB gives 25, so the bar
    // shows 25 and the text "25.0%".
    double pct = std::min(100.0, static_cast<double>(m.scanned) * 100.0 / static_cast<double>(m.size));
    set_bar(r.bar, pct);
    // Concatenated, not arg()-filled: file names in messages may hold "%1".
    r.status->setText(msg + QStringLiteral("  ") + scanned + QLatin1Char('/') +
                      QString::fromStdString(human(m.size)) + QStringLiteral(" (") +
                      QString::number(pct, 'f', 1) + QStringLiteral("%)"));
  } else {
    r.status->setText(msg + QStringLiteral("  ") + scanned);
  }
  r.found->setText(QStringLiteral("Ditemukan: ") + QString::number(m.found) +
                   QStringLiteral("   |   Berjalan: ") + QString::fromStdString(elapsed(r.st, now())));
  if (starts_with(m.text, "Ditemukan"))
    log_append(r.log, "  [+] " + m.text.substr(std::min<std::size_t>(10, m.text.size())), true);
}

void MainWindow::on_undelete(TabRecord& r, const UndeleteProgressMsg& m) {
  QString msg = QString::fromStdString(m.text);
  // For example, done 3 of total 9 gives 33.3, so the bar shows 33 and the status ends in "(3/9)".
  // A total of 0 shows the message alone.
  if (m.total != 0) {
    double pct = std::min(100.0, static_cast<double>(m.done) * 100.0 / static_cast<double>(m.total));
    set_bar(r.bar, pct);
    r.status->setText(msg + QStringLiteral("  (") + QString::number(m.done) + QLatin1Char('/') +
                      QString::number(m.total) + QLatin1Char(')'));
  } else {
    r.status->setText(msg);
  }
  r.found->setText(QStringLiteral("Diekspor: ") + QString::number(m.done) +
                   QStringLiteral("   |   Berjalan: ") + QString::fromStdString(elapsed(r.st, now())));
  if (starts_with(m.text, "Diekspor"))
    log_append(r.log, "  [+] " + m.text.substr(std::min<std::size_t>(10, m.text.size())), true);
}

}  // namespace quellmark::ui
