// libzuvogame_ipc (zuvogame_ipc.dll) loaded and freed at run time, as a
// launcher or plugin host may: it stays loaded while its threads run and
// unloads for real once its last service is gone and the host freed it.
#include <string>

#include <gtest/gtest.h>

#include "Platform/dynamic_library.h"
#include "Platform/process.h"
#include "ipc_service_test_util.h"
#include "support/process_census.h"
#include "zuvogame/ipc.h"

namespace ipc_service_test {
namespace {

struct IpcLibrary {
  platform::DynamicLibrary library;
  decltype(&IPC_CreateService) create = nullptr;
  decltype(&IPC_AddMessageCallback) add_callback = nullptr;
  decltype(&IPC_DestroyService) destroy = nullptr;
  decltype(&IPC_SendMessage) send = nullptr;

  bool Load(std::string* error) {
    library = platform::DynamicLibrary::Open(ZUVO_IPC_LIBRARY, error);
    if (!library.is_valid()) return false;
    create = reinterpret_cast<decltype(create)>(library.Symbol("IPC_CreateService"));
    add_callback =
        reinterpret_cast<decltype(add_callback)>(library.Symbol("IPC_AddMessageCallback"));
    destroy = reinterpret_cast<decltype(destroy)>(library.Symbol("IPC_DestroyService"));
    send = reinterpret_cast<decltype(send)>(library.Symbol("IPC_SendMessage"));
    return create && add_callback && destroy && send;
  }

};

std::string FileNameOf(const std::string& path) {
  return path.substr(path.find_last_of("/\\") + 1);
}

// Each round: a server, a client process that joins it and sends, the
// server destroyed, the library freed. Afterwards it is unloaded and the process holds as many
// threads and handles as after the first round.
TEST_F(ServiceTest, LibraryEachFreeAfterTheLastServiceUnloadsIt) {
  ZUVO_SKIP_UNLOAD_UNDER_LEAK_CHECK();
  const std::string file = FileNameOf(ZUVO_IPC_LIBRARY);
  ASSERT_FALSE(zuvo_test::ModuleIsLoaded(file));
  zuvo_test::ProcessCensus first;
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    IpcLibrary ipc;
    std::string error;
    ASSERT_TRUE(ipc.Load(&error)) << error;
    const std::string name = UniqueName("unload");
    MessageLog log;
    void* server = ipc.create(IPC_MODE_SERVER, name.c_str());
    ASSERT_NE(nullptr, server);
    ASSERT_EQ(0, ipc.add_callback(server, &RecordMessage, &log));
    platform::ChildProcess client = zuvo_test::StartChild("IpcSendAndLeave", {name, "hi"});
    ASSERT_EQ(0, zuvo_test::WaitChild(client, kWaitMs));
    ASSERT_TRUE(log.WaitForCount(1));
    EXPECT_TRUE(ipc.destroy(server));
    ASSERT_TRUE(ipc.library.Close());
    EXPECT_FALSE(zuvo_test::ModuleIsLoaded(file)) << "still loaded after the free";

    const zuvo_test::ProcessCensus now = zuvo_test::TakeProcessCensus();
    if (round == 0) {
      first = now;
    } else {
      EXPECT_EQ(first.threads, now.threads);
      EXPECT_EQ(first.handles, now.handles);
      if (!(first == now)) break;
    }
  }
}

// Freed while a service runs: the library stays, its threads go on serving.
// (A host may not call into a library it freed: it loads it again instead.)
TEST_F(ServiceTest, LibraryFreeWhileAServiceRunsKeepsItLoaded) {
  ZUVO_SKIP_UNLOAD_UNDER_LEAK_CHECK();
  IpcLibrary ipc;
  std::string error;
  ASSERT_TRUE(ipc.Load(&error)) << error;
  const std::string name = UniqueName("kept");
  MessageLog log;
  void* server = ipc.create(IPC_MODE_SERVER, name.c_str());
  ASSERT_NE(nullptr, server);
  ASSERT_EQ(0, ipc.add_callback(server, &RecordMessage, &log));
  ASSERT_TRUE(ipc.library.Close());
  EXPECT_TRUE(zuvo_test::ModuleIsLoaded(FileNameOf(ZUVO_IPC_LIBRARY)));
  // Its threads hold the library: they go on serving, and the entry points
  // stay callable.
  platform::ChildProcess client = zuvo_test::StartChild("IpcSendAndLeave", {name, "after"});
  ASSERT_EQ(0, zuvo_test::WaitChild(client, kWaitMs));
  ASSERT_TRUE(log.WaitForCount(1));
  // Loaded again meanwhile, it is the same library with the same service;
  // once that is destroyed and the library freed, it unloads.
  IpcLibrary again;
  ASSERT_TRUE(again.Load(&error)) << error;
  EXPECT_EQ(ipc.destroy, again.destroy);
  EXPECT_TRUE(again.destroy(server));
  ASSERT_TRUE(again.library.Close());
  EXPECT_FALSE(zuvo_test::ModuleIsLoaded(FileNameOf(ZUVO_IPC_LIBRARY)));
}

}  // namespace
}  // namespace ipc_service_test
