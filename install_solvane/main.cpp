/*
 * Shows the installer window with its defaults and runs Qt's event loop.
 */
#include <QApplication>

#include "installer_window.hpp"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  install_solvane::Installer window;
  window.show();
  return app.exec();
}
