#include "Platform/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(RandomTest, FillsEveryByteOfSmallAndLargeBuffers) {
  EXPECT_EQ(0, platform::FillRandomBytes(nullptr, 0));
  // Above getrandom's 32 MiB single-call limit, so short reads are resumed.
  for (size_t size : {size_t{16}, size_t{4096}, size_t{33 << 20}}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> buffer(size, 0);
    ASSERT_EQ(0, platform::FillRandomBytes(buffer.data(), buffer.size()));
    // The last 16 bytes are all zero with probability 2^-128.
    bool any_set = false;
    for (size_t i = size - 16; i < size; ++i) any_set |= buffer[i] != 0;
    EXPECT_TRUE(any_set);
  }
}

}  // namespace
