#include "Platform/posix/translate_errno.h"

#include <errno.h>

#include <gtest/gtest.h>

namespace {

// The codes are the Win32 values that log lines print and that the channel
// logic compares against, so the table spells them as numbers.
TEST(TranslateErrnoTest, TranslatesErrnoToWin32Codes) {
  struct Case {
    int errno_value;
    uint32_t expected;
  };
  const Case kCases[] = {
      {0, 0},               // ERROR_SUCCESS
      {EAGAIN, 997},        // ERROR_IO_PENDING
      {EWOULDBLOCK, 997},
      {EINPROGRESS, 997},
      {EPIPE, 232},         // ERROR_NO_DATA
      {ECONNRESET, 109},    // ERROR_BROKEN_PIPE
      {ECANCELED, 995},     // ERROR_OPERATION_ABORTED
      {EEXIST, 183},        // ERROR_ALREADY_EXISTS
      {ENOENT, 2},          // ERROR_FILE_NOT_FOUND
      {ECONNREFUSED, 2},
      {ENOTDIR, 3},         // ERROR_PATH_NOT_FOUND
      {EACCES, 5},          // ERROR_ACCESS_DENIED
      {EPERM, 5},
      {EADDRINUSE, 5},
      {EBADF, 6},           // ERROR_INVALID_HANDLE
      {EMSGSIZE, 234},      // ERROR_MORE_DATA
      {ENOTCONN, 233},      // ERROR_PIPE_NOT_CONNECTED
      {EISCONN, 535},       // ERROR_PIPE_CONNECTED
      {ENAMETOOLONG, 206},  // ERROR_FILENAME_EXCED_RANGE
      {EMFILE, 4},          // ERROR_TOO_MANY_OPEN_FILES
      {ENOMEM, 8},          // ERROR_NOT_ENOUGH_MEMORY
      {EINVAL, 87},         // ERROR_INVALID_PARAMETER
      {EIO, 31},            // ERROR_GEN_FAILURE
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.errno_value);
    EXPECT_EQ(c.expected, platform::TranslateErrno(c.errno_value));
  }
}

TEST(TranslateErrnoTest, NoFailureReadsAsSuccessOrPending) {
  const int kPending[] = {EAGAIN, EWOULDBLOCK, EINPROGRESS, EALREADY};
  for (int e = 1; e < 4200; ++e) {
    bool pending = false;
    for (int p : kPending) pending = pending || p == e;
    if (pending) continue;
    SCOPED_TRACE(e);
    uint32_t code = platform::TranslateErrno(e);
    EXPECT_NE(platform::kErrorSuccess, code);
    EXPECT_NE(platform::kErrorIoPending, code);
  }
  EXPECT_EQ(platform::kErrorGenFailure, platform::TranslateErrno(-1));
}

}  // namespace
