// Dropping the calling process to another user, for tests and tools only
// (a child process that checks how a peer under a foreign uid is treated).
// Library code never calls this.
//
// Thread rules: call in a single-threaded process (a freshly started child):
// the change applies to the whole process, and threads started before it
// would observe it at unpredictable points.
#ifndef ZUVO_PLATFORM_POSIX_USERS_H_
#define ZUVO_PLATFORM_POSIX_USERS_H_

#include <cstdint>

namespace platform {

// Makes the process run as `uid` for good: drops supplementary groups, then
// sets real, effective and saved group ids to `uid` and then the user ids to
// `uid` (an unprivileged id such as 65534 serves as both). REQUIRES: the
// process may change its ids (root). False, with nothing half-changed in the
// user ids, when the OS refuses any step.
bool SwitchToUid(uint32_t uid);

}  // namespace platform

#endif  // ZUVO_PLATFORM_POSIX_USERS_H_
