// Termination signals through a signalfd, woken early through an eventfd.
#include "Platform/signals.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace platform {

// The previous mask is meaningful only when mask_changed is set; a descriptor of -1 was not
// opened.
struct TerminationSignalWaiter::State {
  sigset_t previous_mask;
  bool mask_changed = false;
  int signal_fd = -1;
  int wake_fd = -1;
};

TerminationSignalWaiter::TerminationSignalWaiter() : state_(new State) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // A signal must be blocked to be read from a signalfd; otherwise its normal action would run.
  // The mask belongs to the calling thread and is inherited by threads it creates later, so
  // construct this before starting others.
  if (pthread_sigmask(SIG_BLOCK, &set, &state_->previous_mask) != 0) return;
  state_->mask_changed = true;
  state_->signal_fd = signalfd(-1, &set, SFD_CLOEXEC);
  state_->wake_fd = eventfd(0, EFD_CLOEXEC);
}

TerminationSignalWaiter::~TerminationSignalWaiter() {
  if (state_->signal_fd >= 0) close(state_->signal_fd);
  if (state_->wake_fd >= 0) close(state_->wake_fd);
  // A signal still pending at this point is delivered once the old mask unblocks it. Destroy the
  // object on the thread that constructed it, because only the calling thread's mask changes.
  if (state_->mask_changed) pthread_sigmask(SIG_SETMASK, &state_->previous_mask, nullptr);
  delete state_;
}

bool TerminationSignalWaiter::ok() const {
  return state_->signal_fd >= 0 && state_->wake_fd >= 0;
}

int TerminationSignalWaiter::Wait() {
  if (!ok()) return -1;
  for (;;) {
    struct pollfd fds[2] = {{state_->signal_fd, POLLIN, 0}, {state_->wake_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // Checked first, so a signal wins over a simultaneous Wake, which stays in the eventfd for the
    // next Wait.
    if (fds[0].revents & POLLIN) {
      struct signalfd_siginfo info;
      if (read(state_->signal_fd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info)))
        return static_cast<int>(info.ssi_signo);
    }
    if (fds[1].revents & POLLIN) {
      // Reading resets the counter, so several Wakes before one Wait end just that one, with 0.
      uint64_t count = 0;
      if (read(state_->wake_fd, &count, sizeof(count)) == static_cast<ssize_t>(sizeof(count)))
        return 0;
    }
  }
}

// A Wake made before Wait is not lost: the counter stays readable until it is read.
void TerminationSignalWaiter::Wake() {
  if (state_->wake_fd < 0) return;
  const uint64_t one = 1;
  ssize_t written;
  do {
    written = write(state_->wake_fd, &one, sizeof(one));
  } while (written < 0 && errno == EINTR);
}

}  // namespace platform
