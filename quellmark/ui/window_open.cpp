#include <QProcess>
#include <QString>
#include <QStringList>

#include "ui/window_main.hpp"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "source/paths.hpp"
#endif

namespace quellmark::ui {

void _open_folder(const std::string& path) {
#ifdef _WIN32
  ShellExecuteW(nullptr, L"open", utf8_to_wide(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
#else
#ifdef __APPLE__
  const QString tool = QStringLiteral("open");
#else
  const QString tool = QStringLiteral("xdg-open");
#endif
  // Started directly with the path as its one argument: no shell sees the path.
  QProcess::startDetached(tool, QStringList{QString::fromStdString(path)});
#endif
}

}  // namespace quellmark::ui
