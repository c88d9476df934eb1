// The program's entry: creates the application, writes the start-up lines to the log, builds the
// main window and runs the event loop until Quit.
#pragma once

namespace halvora {

// Never returns normally into a caller that goes on: its result is the process's exit code.
int run(int argc, char** argv);

} // namespace halvora
