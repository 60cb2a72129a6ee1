// An Xvfb of a test program's own, on the display number the server picks itself (-displayfd), tied to
// the program: it gets SIGTERM when the program ends, also when it crashes.
#pragma once

#include <string>

namespace dmtest {

// Starts the server with one screen ("800x600x24") and sets DISPLAY; the display name (":N"), or empty
// with a line on stderr when Xvfb did not start (not installed).
std::string StartXvfb(const std::string& screen);

}  // namespace dmtest
