// Splitting a launcher command line into its tokens, for the launcher API
// and for the tests that read what the SDK wrote. Header only, so that
// programs that link the IPC library rather than carry it can use it too.
#ifndef ZUVO_IPC_LAUNCHER_SPLIT_COMMAND_LINE_H_
#define ZUVO_IPC_LAUNCHER_SPLIT_COMMAND_LINE_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace launcher {

// Windows argv rules: blanks and tabs separate arguments outside quotes; 2n
// backslashes before a quote give n backslashes and the quote opens or closes
// quoting; 2n+1 give n backslashes and a literal quote; other backslashes are
// literal. Quotes, blanks and backslashes never occur inside a UTF-8
// sequence, so UTF-8 text is split correctly byte by byte.
inline std::vector<std::string> SplitCommandLine(std::string_view line) {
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
        for (; i < line.size() && line[i] == '\\'; ++i) ++n;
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
    out.push_back(std::move(arg));
  }
}

}  // namespace launcher

#endif  // ZUVO_IPC_LAUNCHER_SPLIT_COMMAND_LINE_H_
