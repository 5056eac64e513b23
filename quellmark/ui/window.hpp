// The window side of the program entry.
#pragma once

#include <functional>

namespace quellmark::ui {

class MainWindow;

// The toolkit's name, for the entry's "<name> tidak ada." message.
inline constexpr const char* GUI_TOOLKIT = "Qt";

// Whether a window can be shown at all; without one, starting the toolkit would abort.
// On Linux: QT_QPA_PLATFORM, WAYLAND_DISPLAY, or a DISPLAY whose local X server answers.
bool gui_available();
inline bool _import_tk() { return gui_available(); }

// Builds the main window, runs the event loop until it is closed, then waits for the jobs
// that still run, so that every file they write is complete. Returns 0.
int run_gui(int argc, char** argv);

// The same on an application that already exists; setup runs once the window is built.
int run_window(const std::function<void(MainWindow&)>& setup = {});

}  // namespace quellmark::ui
