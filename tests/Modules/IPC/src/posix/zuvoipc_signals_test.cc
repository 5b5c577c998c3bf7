// `zuvoipc serve` ends cleanly on SIGINT and SIGTERM.
#include <gtest/gtest.h>

#include <string>

#include "Modules/IPC/src/ipc_service_test_util.h"
#include "support/child.h"
#include "zuvogame/ipc.h"

#ifdef ZUVO_ZUVOIPC

namespace ipc_service_test {
namespace {

TEST_F(ServiceTest, ZuvoipcServeStopsOnTerminationSignals) {
  for (int signal_number : {2, 15}) {
    SCOPED_TRACE(signal_number);
    const std::string name = UniqueName("signal");
    platform::ChildProcess serve;
    ASSERT_TRUE(serve.Start(ZUVO_ZUVOIPC, {"serve", name}));
    // Serving means its signal waiter exists.
    void* client = JoinWithRetry(name);
    ASSERT_NE(nullptr, client);
    EXPECT_TRUE(IPC_DestroyService(client));
    serve.Kill(signal_number);
    EXPECT_EQ(0, zuvo_test::WaitChild(serve, kWaitMs));
  }
}

}  // namespace
}  // namespace ipc_service_test

#endif  // ZUVO_ZUVOIPC
