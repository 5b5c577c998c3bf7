// A routing message is built in one allocation of the size it ends up with:
// no growth step on the way, and no doubling for a large body.
#include <gtest/gtest.h>

#include <string>

#include "Channel/IPC_ChannelMessages.h"

namespace {

TEST(RoutingMessageSizeTest, BuiltInOneBufferOfItsOwnSize) {
  const size_t sizes[] = {0, 1, 64, 4093, 4096, 1 << 20};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string data(size, 'd');
    ChannelMsg_RoutingMessage message(7, data.data(), static_cast<int>(size), false, -1);
    // Header, endpoint id, length, the data padded to 4, flag, tag.
    const size_t wire = IPC::Message::kHeaderSize + 16 + (size + 3) / 4 * 4;
    EXPECT_EQ(message.size(), wire);
    EXPECT_EQ(message.capacity(), (wire + 63) / 64 * 64);
  }
}

}  // namespace
