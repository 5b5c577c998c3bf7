// The library's own translation unit: the entry points themselves live in
// Common/IPC_ServiceImpl.cc (the SDK links the same code); this checks that
// the public header's constants say what the module does.
#include "Channel/IPC_ChannelHost.h"
#include "Common/IPC_Service.h"
#include "zuvogame/ipc.h"

static_assert(static_cast<int>(IPC_MODE_SERVER) == static_cast<int>(IPC_Service::SERVER_MODE),
              "server mode");
static_assert(static_cast<int>(IPC_MODE_CLIENT) == static_cast<int>(IPC_Service::CLIENT_MODE),
              "client mode");
static_assert(IPC_TARGET_HOST == HOST_ROUTING_ID, "host target");
static_assert(IPC_TARGET_BROADCAST == BROADCAST_ROUTING_ID, "broadcast target");
