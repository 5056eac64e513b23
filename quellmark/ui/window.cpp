#include "ui/window.hpp"

#include <QApplication>
#include <QStyleFactory>
#include <clocale>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#if !defined(_WIN32) && !defined(__APPLE__)
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "ui/window_main.hpp"

namespace quellmark::ui {

namespace {

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

#if !defined(_WIN32) && !defined(__APPLE__)
bool connects(const std::string& name, bool abstract) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::size_t off = abstract ? 1 : 0;  // abstract names start with a NUL byte
  if (name.size() + off >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path + off, name.data(), name.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + off + name.size() + (abstract ? 0 : 1));
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0;
  ::close(fd);
  return ok;
}

// The toolkit aborts the process when DISPLAY names a local X server that is not there
// (a stale DISPLAY over ssh, say), so a local display ":N" is tried first.
bool x_display_reachable(const std::string& display) {
  if (display.empty() || display[0] != ':') return true;  // remote or unusual forms: let Qt try
  std::string num = display.substr(1, display.find('.') - 1);
  if (num.empty() || num.find_first_not_of("0123456789") != std::string::npos) return true;
  std::string path = "/tmp/.X11-unix/X" + num;
  return connects(path, true) || connects(path, false);
}
#endif

}  // namespace

bool gui_available() {
#if defined(_WIN32) || defined(__APPLE__)
  return true;
#else
  if (env_set("QT_QPA_PLATFORM") || env_set("WAYLAND_DISPLAY")) return true;
  return env_set("DISPLAY") && x_display_reachable(std::getenv("DISPLAY"));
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
