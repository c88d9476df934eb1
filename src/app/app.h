// The program's entry: creates the application, writes the start-up lines to the log, builds the
// main window and runs the event loop until Quit.
#pragma once

#include <functional>

namespace halvora {

class MainWindow;

// Never returns normally into a caller that goes on: its result is the process's exit code.
// started, when given, runs once the window is shown, just before the event loop (the exit tests
// start calls of every kind from there).
int run(int argc, char** argv, const std::function<void(MainWindow&)>& started = {});

} // namespace halvora
