// Completion port on epoll: packets are queued under one lock; a waiter that
// finds the queue empty sleeps in epoll_wait, woken by an eventfd only when a
// packet arrives from another thread while it sleeps. The eventfd is watched
// edge-triggered and never read: each write is an edge of its own, and the
// counter, one per wake-up, cannot come near its limit.
#include "Platform/completion_port.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <utility>
#include <vector>

#include "Platform/posix/port_core.h"
#include "Platform/win_error.h"
// After the port core, whose lock and queue it uses.
#include "Platform/internal/completion_port_common.h"

namespace platform {

namespace {

constexpr int kMaxEventsPerWait = 64;
// Packets handed out from the queue before descriptors are looked at again,
// so that a run of operations completing at once cannot starve the ones
// waiting for their descriptors.
constexpr int kPacketsBetweenPolls = 32;

}  // namespace

namespace internal {

PortCore::PortCore() {
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0) return;
  event_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event ev = {};
  ev.events = EPOLLIN | EPOLLET;
  ev.data.u64 = 0;
  if (event_fd_ < 0 || epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, event_fd_, &ev) != 0) {
    if (event_fd_ >= 0) close(event_fd_);
    close(epoll_fd_);
    event_fd_ = -1;
    epoll_fd_ = -1;
  }
}

PortCore::~PortCore() {
  if (event_fd_ >= 0) close(event_fd_);
  if (epoll_fd_ >= 0) close(epoll_fd_);
}

bool PortCore::QueueLocked(const CompletionPacket& packet) {
  if (shut_down_) return false;  // Nobody can take it out any more.
  queue_.push_back(packet);
  if (!waiter_sleeping_ || wake_pending_) return false;
  wake_pending_ = true;
  return true;
}

void PortCore::WakeWaiter() {
  uint64_t one = 1;
  // Only fails on a broken descriptor: the counter grows by one per
  // wake-up and would take centuries to fill.
  ssize_t ignored = write(event_fd_, &one, sizeof(one));
  (void)ignored;
}

void PortCore::PushLocked(const CompletionPacket& packet) {
  if (QueueLocked(packet)) WakeWaiter();
}

bool PortCore::Push(const CompletionPacket& packet) {
  if (!valid()) return false;
  bool wake;
  {
    MutexHold hold(mutex_);
    wake = QueueLocked(packet);
  }
  // Outside the lock, so that the woken waiter does not find it held. The
  // port outlives this call (the poster holds it), and a wake-up that comes
  // late only ends one sleep early.
  if (wake) WakeWaiter();
  return true;
}

bool PortCore::Wait(int64_t timeout_ms, CompletionPacket* packet) {
  if (!valid()) return false;
  using Clock = std::chrono::steady_clock;
  // Beyond a few decades a deadline would overflow the clock; it is "never".
  const bool forever = timeout_ms < 0 || timeout_ms > (int64_t{1} << 40);
  const Clock::time_point deadline =
      forever ? Clock::time_point()
              : Clock::now() + std::chrono::milliseconds(timeout_ms);
  bool polled = false;
  epoll_event events[kMaxEventsPerWait];
  for (;;) {
    int wait_ms = -1;
    {
      MutexHold hold(mutex_);
      if (!queue_.empty() && packets_since_poll_ < kPacketsBetweenPolls) {
        *packet = queue_.front();
        queue_.pop_front();
        ++packets_since_poll_;
        return true;
      }
      if (!queue_.empty()) {
        wait_ms = 0;  // Look at the descriptors, then hand out the front.
      } else if (!forever) {
        // Rounded up, so that a wait never ends just before its deadline and
        // comes back for a sub-millisecond remainder.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
          if (polled) return false;
          wait_ms = 0;
        } else {
          wait_ms = left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
        }
      }
      waiter_sleeping_ = wait_ms != 0;
    }
    int n = epoll_wait(epoll_fd_, events, kMaxEventsPerWait, wait_ms);
    int wait_errno = errno;
    polled = true;
    bool queued;
    {
      MutexHold hold(mutex_);
      waiter_sleeping_ = false;
      packets_since_poll_ = 0;
      queued = !queue_.empty();
    }
    if (n < 0) {
      if (wait_errno == EINTR || queued) continue;
      return false;
    }
    for (int i = 0; i < n; ++i) {
      uint64_t id = events[i].data.u64;
      if (id == 0) {
        MutexHold hold(mutex_);
        wake_pending_ = false;
        continue;
      }
      std::shared_ptr<PortWatcher> watcher;
      {
        MutexHold hold(mutex_);
        auto it = watches_.find(id);
        if (it != watches_.end()) watcher = it->second.watcher;
      }
      // Dropped when the watch ended after epoll_wait fetched the event.
      if (watcher) watcher->OnReady(events[i].events);
    }
  }
}

uint64_t PortCore::Watch(int fd, uint32_t events, std::shared_ptr<PortWatcher> watcher) {
  MutexHold hold(mutex_);
  if (!valid() || shut_down_) {
    errno = EBADF;
    return 0;
  }
  uint64_t id = next_watch_id_++;
  epoll_event ev = {};
  ev.events = events | EPOLLRDHUP | EPOLLET;
  ev.data.u64 = id;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) return 0;
  watches_[id] = WatchEntry{fd, std::move(watcher)};
  return id;
}

bool PortCore::Rewatch(uint64_t id, int fd, uint32_t events) {
  MutexHold hold(mutex_);
  if (watches_.find(id) == watches_.end()) {
    errno = EBADF;
    return false;
  }
  epoll_event ev = {};
  ev.events = events | EPOLLRDHUP | EPOLLET;
  ev.data.u64 = id;
  return epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &ev) == 0;
}

void PortCore::Unwatch(uint64_t id, int fd) {
  if (id == 0) return;
  std::shared_ptr<PortWatcher> released;
  {
    MutexHold hold(mutex_);
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    released = std::move(it->second.watcher);
    watches_.erase(it);
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  }
  // `released` may be the last reference; it goes with no lock held.
}

void PortCore::Shutdown() {
  std::vector<std::shared_ptr<PortWatcher>> watchers;
  {
    MutexHold hold(mutex_);
    shut_down_ = true;
    queue_.clear();
    for (auto& entry : watches_) {
      epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, entry.second.fd, nullptr);
      watchers.push_back(std::move(entry.second.watcher));
    }
    watches_.clear();
  }
  for (auto& watcher : watchers) watcher->OnPortClosed();
}

}  // namespace internal

// CompletionPort --------------------------------------------------------------

bool CompletionPort::Post(uintptr_t key, Overlapped* overlapped, uint32_t bytes) {
  if (!core_->Push({key, overlapped, bytes, kErrorSuccess})) {
    SetLastIoError(kErrorInvalidHandle);
    return false;
  }
  return true;
}

}  // namespace platform
