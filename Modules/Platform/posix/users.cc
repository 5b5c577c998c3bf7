// Switching users in test helpers.
#include "Platform/posix/users.h"

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

bool SwitchToUid(uint32_t uid) {
  // Groups first: once the user id is unprivileged they can no longer change.
  if (setgroups(0, nullptr) != 0) return false;
  if (setresgid(uid, uid, uid) != 0) return false;
  if (setresuid(uid, uid, uid) != 0) return false;
  return true;
}

}  // namespace platform
