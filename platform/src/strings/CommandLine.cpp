/*
 * Splits a Windows command line into arguments and quotes single arguments so that the splitter
 * gives them back unchanged. The program name follows simpler rules than the rest, which is why
 * each direction treats it separately.
 */
#include <platform/CommandLine.h>

namespace dmplat {

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> args;
  const char* p = commandLine.c_str();
  if (!*p) return args;

  // The program name: quotes switch quoting on and off, nothing is escaped.
  std::string program;
  bool quoted = false;
  while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
    if (*p == '"')
      quoted = !quoted;
    else
      program += *p;
    ++p;
  }
  args.push_back(program);

  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    std::string arg;
    quoted = false;
    for (;;) {
      std::size_t backslashes = 0;
      while (*p == '\\') {
        ++p;
        ++backslashes;
      }
      bool copy = true;
      // Backslashes count as escapes only before a quote: two and a quote give one backslash and
      // toggle quoting, three and a quote give one backslash and a literal quote.
      if (*p == '"') {
        if (backslashes % 2 == 0) {
          if (quoted && p[1] == '"') {
            ++p;  // "" inside quotes: one literal quote
          } else {
            copy = false;
            quoted = !quoted;
          }
        }
        backslashes /= 2;
      }
      arg.append(backslashes, '\\');
      if (!*p || (!quoted && (*p == ' ' || *p == '\t'))) break;
      if (copy) arg += *p;
      ++p;
    }
    args.push_back(arg);
  }
  return args;
}

std::string QuoteArgument(const std::string& argument) {
  // An empty argument needs quotes, or it would vanish when split.
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Doubles the run and adds one backslash to escape the quote itself.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes are doubled so the closing quote stays a delimiter.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string QuoteProgramName(const std::string& program) {
  if (!program.empty() && program.find_first_of(" \t") == std::string::npos) return program;
  return "\"" + program + "\"";
}

}  // namespace dmplat
