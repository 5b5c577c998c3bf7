// Broadcasts through the service: small ones written behind each target's
// queue, larger ones from one buffer that every target shares (the client's
// routed ones, and the server's own); each target gets the same bytes once,
// in order, and the sender none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipc_service_test_util.h"
#include "zuvogame/ipc.h"

namespace ipc_service_test {
namespace {

// Printable bytes, so that a peer's report ("got SENDER TEXT") carries them.
std::string Body(size_t size, int seed) {
  std::string bytes(size, 'a');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>('a' + (seed + i * 7) % 26);
  return bytes;
}

class BroadcastTest : public ServiceTest {};

TEST_F(BroadcastTest, EveryOtherEndpointGetsTheSameBytesOnceInOrder) {
  const struct {
    const char* what;
    bool from_server;
    size_t size;
  } cases[] = {
      {"small, from a client", false, 64},
      {"large, from a client", false, 60 * 1024},
      {"small, from the server", true, 64},
      {"large, from the server", true, 60 * 1024},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = UniqueName("broadcast-" + std::to_string(n++));
    MessageLog log;
    ScopedService server(IPC_CreateService(IPC_MODE_SERVER, name.c_str()));
    ASSERT_NE(nullptr, server);
    IPC_AddMessageCallback(server, &RecordMessage, &log);
    PeerSet peers(name, server, &log);
    ASSERT_TRUE(peers.Start(3));
    const std::string first = Body(c.size, 1);
    const std::string second = Body(c.size, 2);
    const int sender_id = c.from_server ? IPC_GetServiceId(server) : peers.id(0);
    for (const std::string* body : {&first, &second}) {
      if (c.from_server) {
        ASSERT_EQ(IPC_SEND_ACCEPTED,
                  IPC_SendMessage(server, IPC_TARGET_BROADCAST, body->data(),
                                  static_cast<unsigned>(body->size())));
      } else {
        ASSERT_TRUE(peers.Command(0, "send -1 " + *body));
      }
    }
    const std::string got = "got " + std::to_string(sender_id) + " ";
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(peers.Sync(i));
      const std::vector<std::string> reports = peers.Reports(i, "got ");
      if (!c.from_server && i == 0) {
        EXPECT_TRUE(reports.empty()) << "the sender got its own broadcast";
        continue;
      }
      ASSERT_EQ(reports.size(), 2u);
      EXPECT_TRUE(reports[0] == got + first);
      EXPECT_TRUE(reports[1] == got + second);
    }
    EXPECT_EQ(log.Count(first), 0) << "the server host is no target";
    for (int status : peers.QuitAll()) EXPECT_EQ(status, 0);
  }
}

}  // namespace
}  // namespace ipc_service_test
