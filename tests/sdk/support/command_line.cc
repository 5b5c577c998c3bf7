/*
 * Turns one command line into its arguments in a single forward pass, one argument per turn of the
 * outer loop.
 */
#include "sdk/support/command_line.h"

namespace zuvo_test {

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) return out;
    std::string arg;
    bool quoted = false;
    while (i < line.size()) {
      const char c = line[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        size_t n = 0;
        while (i < line.size() && line[i] == '\\') {
          ++n;
          ++i;
        }
        // Three backslashes and a quote, for example, give n = 3: one backslash and a literal
        // quote, with quoting unchanged.
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg.push_back('"');
          } else {
            quoted = !quoted;
          }
          ++i;
        } else {
          arg.append(n, '\\');
        }
        continue;
      }
      if (c == '"') {
        quoted = !quoted;
      } else {
        arg.push_back(c);
      }
      ++i;
    }
    // Pushed even when empty, so a bare "" yields an empty argument; an unclosed quote runs to the
    // end of the line.
    out.push_back(arg);
  }
}

}  // namespace zuvo_test
