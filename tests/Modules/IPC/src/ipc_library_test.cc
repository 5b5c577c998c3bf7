// The IPC library as a user gets it (libzuvogame_ipc.so, zuvogame_ipc.dll):
// exactly its entry points exported (ipc.h and launcher.h), and a C program built against the
// public header (compiled as C) that joins a server through it.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/dynamic_library.h"
#include "ipc_service_test_util.h"
#include "support/child.h"
#include "support/ipc_exports.h"
#include "zuvogame/ipc.h"

namespace ipc_service_test {
namespace {

TEST(IpcLibraryTest, ExportsExactlyItsEntryPoints) {
  std::vector<std::string> names;
  std::string error;
  ASSERT_TRUE(platform::ListExportedSymbols(ZUVO_IPC_LIBRARY, &names, &error)) << error;
  std::set<std::string> expected;
  for (const std::string& name : zuvo_test::AllIpcExportNames()) expected.insert(name);
  EXPECT_EQ(std::vector<std::string>(expected.begin(), expected.end()), names);
}

TEST_F(ServiceTest, CProgramJoinsThroughTheLibrary) {
  const std::string name = UniqueName("c");
  MessageLog log;
  ScopedService server(IPC_CreateService(IPC_MODE_SERVER, name.c_str()));
  ASSERT_NE(nullptr, server);
  ASSERT_EQ(0, IPC_AddMessageCallback(server, &RecordMessage, &log));
  platform::ChildProcess probe;
  ASSERT_TRUE(probe.Start(ZUVO_IPC_C_PROBE, {name}));
  EXPECT_EQ(0, zuvo_test::WaitChild(probe, kWaitMs));
  // The probe's exit does not prove that the callback has run here, so the message is waited for
  // before it is read.
  ASSERT_TRUE(log.WaitForCount(1));
  EXPECT_EQ("hello from C", log.messages()[0].bytes);
  EXPECT_GT(log.messages()[0].sender, IPC_GetServiceId(server));
}

}  // namespace
}  // namespace ipc_service_test
