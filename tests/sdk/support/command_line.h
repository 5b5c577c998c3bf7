// Reading a launcher command line back the way the launcher's platform does
// (the Windows argv rules), for the tests and the test launcher.
#ifndef ZUVO_TESTS_SDK_SUPPORT_COMMAND_LINE_H_
#define ZUVO_TESTS_SDK_SUPPORT_COMMAND_LINE_H_

#include <string>
#include <vector>

namespace zuvo_test {

// Blanks and tabs separate arguments outside quotes; 2n backslashes before a
// quote give n backslashes and the quote opens or closes quoting; 2n+1 give n
// backslashes and a literal quote; other backslashes are literal. Quotes,
// blanks and backslashes never occur inside a UTF-8 sequence, so UTF-8 text
// is split correctly byte by byte.
std::vector<std::string> SplitCommandLine(const std::string& line);

}  // namespace zuvo_test

#endif  // ZUVO_TESTS_SDK_SUPPORT_COMMAND_LINE_H_
