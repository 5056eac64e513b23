// Opens the window alone, for looking at it: QM_DEMO_TAB=0..2 picks the tab shown, and
// QM_DEMO_FILL=1 puts a few progress messages on the queue so the lines have text.
#include <QApplication>
#include <QStyleFactory>
#include <QTabWidget>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ui/window.hpp"
#include "ui/window_main.hpp"

using namespace quellmark::ui;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  if (QStyle* s = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(s);
  // The setup runs after the window and its three tab records exist, so reg.at finds every key
  // used here.
  return run_window([](MainWindow& w) {
    if (const char* t = std::getenv("QM_DEMO_TAB")) w.notebook->setCurrentIndex(std::atoi(t));
    const char* fill = std::getenv("QM_DEMO_FILL");
    if (!fill || std::string(fill) != "1") return;
    for (const char* key : {"carve", "ntfs", "exfat"}) {
      // A start 3725 s in the past makes the pump show roughly "62:05" (62 minutes, 5 seconds)
      // after Berjalan on each tab.
      w.reg.at(key).st = {true, w.now() - 3725};
    }
    auto& q = *w.queue;
    for (int i = 1; i <= 12; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "recovered_%06d.jpg", i);
      // i << 26 is i times 64 MiB scanned of a 4 GiB source, so each message moves the bar by
      // about 1.6%, reaching 18% at i = 12.
      q.put({"carve", CarveProgressMsg{std::uint64_t(i) << 26, 4ull << 30, std::uint64_t(i),
                                       std::string("Ditemukan Foto JPG: ") + name + " (1.5 MB)"}});
    }
    // 1 GiB of 4 GiB gives 25.0% in the status text.
    q.put({"carve", CarveProgressMsg{1ull << 30, 4ull << 30, 12, "Memindai..."}});
    q.put({"ntfs_prog", UndeleteProgressMsg{0, 0, "Membaca MFT..."}});
    q.put({"ntfs_prog", UndeleteProgressMsg{3, 9, "Diekspor: foto liburan.jpg (1.5 MB)"}});
    q.put({"exfat_err", std::string("Bukan volume exFAT (FS name: b'NTFS    ')")});
    // After the error, the done message re-enables exFAT's start button and appends [SELESAI] to
    // its "Gagal:" status.
    q.put({"exfat_done", {}});
  });
}
