// The threads that run service calls in the background: every run_then (the sign-in's calls, the
// server list, connects, the dialogs' fetches and removals, the account summary, the update check,
// the scanner's uploads). The end of the process waits for them
// (after http_abort_all has cut their calls short), so none of them is still running while the
// application object and the log are torn down.
#pragma once

#include <QDeadlineTimer>

class QThread;

namespace halvora {

// Keeps track of a thread until it is deleted. Interface thread only.
void track_background_thread(QThread* thread);
// Waits until every tracked thread has finished, or the deadline passes; true when all have.
// Interface thread only.
bool wait_background_threads(QDeadlineTimer deadline);
// True when every tracked thread has ended and been deleted. Each deletes itself only after what
// it posted before it ended, so by then its result has been handed over too. Interface thread
// only.
bool background_threads_gone();

} // namespace halvora
