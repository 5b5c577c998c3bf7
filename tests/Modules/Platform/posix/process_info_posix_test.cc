#include "Platform/process_info.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

TEST(ProcessInfoTest, LastErrorCodeIsErrno) {
  platform::SetLastErrorCode(EAGAIN);
  EXPECT_EQ(EAGAIN, errno);
  errno = ENOENT;
  EXPECT_EQ(static_cast<uint32_t>(ENOENT), platform::GetLastErrorCode());
}

TEST(ProcessInfoTest, NoDebuggerInTests) {
  // Tests do not run under a tracer; the check must not disturb errno.
  errno = EINTR;
  EXPECT_FALSE(platform::IsDebuggerAttached());
  EXPECT_EQ(EINTR, errno);
}

}  // namespace
