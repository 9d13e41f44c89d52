// A start with a standard stream closed (some launchers and session
// managers do that) would hand its number to the next file or socket the
// program opens, and whatever a library writes to standard output or error
// would land there: in the session bus's connection, for one, which the bus
// then drops, and GLib ends the program with it.
#pragma once

namespace talvoro::platform {

// Opens /dev/null on each of the three standard streams that is closed; to be
// called first thing, before anything else opens a file.
void keep_standard_streams_open();

// A write to a pipe whose reader went (standard error handed to a launcher
// that has since ended, say) fails with EPIPE instead of ending the program
// with SIGPIPE. A handler, not SIG_IGN: an ignored signal would stay ignored
// in every program started from here, while a handler goes back to the
// default at exec.
void keep_running_on_broken_pipes();

}  // namespace talvoro::platform
