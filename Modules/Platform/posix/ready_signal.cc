#include "Platform/ready_signal.h"

#include <errno.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

ReadySignal::ReadySignal() {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  native_ = fd >= 0 ? fd : kInvalid;
}

ReadySignal::~ReadySignal() {
  if (valid()) close(static_cast<int>(native_));
}

void ReadySignal::Set() {
  if (!valid()) return;
  const uint64_t one = 1;
  // Non-blocking: a counter that is already huge stays readable anyway.
  while (write(static_cast<int>(native_), &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

void ReadySignal::Clear() {
  if (!valid()) return;
  uint64_t count;
  // Reading resets the counter; EAGAIN means it was clear already.
  while (read(static_cast<int>(native_), &count, sizeof(count)) < 0 && errno == EINTR) {
  }
}

}  // namespace platform
