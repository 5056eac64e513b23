#include "ui/window.hpp"

#include <QApplication>
#include <QStyleFactory>
#include <clocale>
#include <cstdlib>

#include "ui/window_main.hpp"

namespace quellmark::ui {

namespace {

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace

bool gui_available() {
#if defined(_WIN32) || defined(__APPLE__)
  return true;
#else
  return env_set("DISPLAY") || env_set("WAYLAND_DISPLAY") || env_set("QT_QPA_PLATFORM");
#endif
}

int run_window(const std::function<void(MainWindow&)>& setup) {
  MainWindow w;
  if (setup) setup(w);
  w.show();
  w.arm_pump();
  QApplication::exec();
  // Closing the window does not stop the jobs; they end on their own and finish their files.
  w.join_jobs();
  return 0;
}

int run_gui(int argc, char** argv) {
  int qt_argc = argc;
  QApplication app(qt_argc, argv);
  // The toolkit adopts the user's locale; size texts and numbers keep the point.
  std::setlocale(LC_NUMERIC, "C");
  if (QStyle* s = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(s);
  return run_window();
}

}  // namespace quellmark::ui
