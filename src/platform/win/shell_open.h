// Starting what the user opens (a web page, a folder) through the desktop's own shell, in plain
// Win32 and COM. The client runs elevated, and a browser or Explorer it started itself would run
// elevated too; the desktop's Explorer runs with the user's ordinary rights, and what it starts
// runs with them.
#pragma once

#include <string>

namespace halvora::win {

// Asks the Explorer that shows the desktop to open TARGET (an address, or a folder's full path)
// as a double-click would: IShellWindows::FindWindowSW finds the desktop's window, its
// top-level browser (SID_STopLevelBrowser) gives the active shell view, the view's background
// object (SVGIO_BACKGROUND) its Shell application, and IShellDispatch2::ShellExecute runs there,
// in Explorer's process. Initialises COM on the calling thread for the call (a thread that has
// another apartment is used as it is). Blocks for as long as Explorer takes: call it on a thread
// of its own. False, with the failing step in *why, when there is no desktop shell to ask (before
// Explorer is up, as when the log-on task starts the client) or it refused: nothing was started
// then.
bool open_through_desktop(const std::wstring& target, std::string* why);

} // namespace halvora::win
