#pragma once
// The windowed application: one store, one window, and the start-up models.

namespace vellomar {

// Creates the application, the one AppStore and the main window (dark, whatever the desktop's
// palette), opens the models named in argv once the window has shown its first frame, and runs
// until the window closes. Returns the exit code.
int runWindow(int& argc, char** argv);

} // namespace vellomar
