#pragma once

namespace platform {

// A request from the system to stop (SIGTERM, SIGINT, SIGHUP on POSIX systems; the console's
// close, Ctrl+C and the session's end on Windows) quits the event loop as closing the window
// does, so that main() ends as usual: the history writes under way land and the service
// started beside the application ends with it. Call once, after the application object exists.
void quitOnStopRequests();

} // namespace platform
