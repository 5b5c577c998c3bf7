// Channel id generation (see ipc_channel.h).
#include "ipc/ipc_channel.h"

#include <atomic>

#include "Platform/process.h"
#include "base/rand_util.h"
#include "base/string_format.h"

namespace IPC {

namespace {

// The process-wide counter of unique ids; the first id uses 0.
std::atomic<uint32_t> g_last_unique_id{0};

}  // namespace

std::string Channel::GenerateUniqueRandomChannelID() {
  uint32_t counter = g_last_unique_id.fetch_add(1u, std::memory_order_relaxed);
  return base::FormatString("%d.%u.%d", static_cast<int>(platform::CurrentProcessId()),
                            counter, base::RandomInt(0, 2147483647));
}

std::string Channel::GenerateVerifiedChannelID(const std::string& prefix) {
  // A secret of 0 would mean "no secret" to the server.
  int32_t secret;
  do {
    secret = base::RandomInt(0, 2147483647);
  } while (secret == 0);

  std::string id = prefix;
  if (!id.empty()) id.append(".");
  return id + GenerateUniqueRandomChannelID() + base::FormatString("\\%d", secret);
}

}  // namespace IPC
