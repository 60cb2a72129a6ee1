// Command lines of Windows programs: one string, split into arguments by the program's runtime.
#pragma once

#include <string>
#include <vector>

namespace dmplat {

// Splits a command line as the C runtime of Windows programs does: the program name ends at the first
// blank or tab outside double quotes (quotes are dropped, backslashes kept); in the arguments, 2n
// backslashes before a '"' give n backslashes and the quote opens or closes a quoted part, 2n+1 give n
// backslashes and a literal '"'; other backslashes are literal; "" inside a quoted part is a literal '"'.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Quotes one argument so that SplitCommandLine gives it back unchanged (program names are quoted
// only when they hold a blank or tab).
std::string QuoteArgument(const std::string& argument);
std::string QuoteProgramName(const std::string& program);

}  // namespace dmplat
