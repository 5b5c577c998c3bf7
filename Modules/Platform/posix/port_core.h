// Internals of a completion port on Linux, shared by the port and the handles
// that do their work inside its Wait: an epoll set, an eventfd that wakes a
// sleeping waiter when another thread queues a packet, and the packet queue.
//
// Descriptors are watched edge-triggered: a watcher is told when a descriptor
// may have become readable or writable and retries its non-blocking call;
// readiness that arrives while it has nothing to do is picked up by its next
// immediate attempt.
//
// Lock: `mutex()` guards the packet queue, the watch table, the waiter flags
// and the outstanding-operation lists of every associated IoHandle. It is a
// leaf: nothing is called back while it is held.
#ifndef ZUVO_PLATFORM_POSIX_PORT_CORE_H_
#define ZUVO_PLATFORM_POSIX_PORT_CORE_H_

#include <cstdint>
#include <deque>
#include <map>
#include <memory>

#include "Platform/completion_port.h"
#include "Platform/internal/mutex.h"

namespace platform {
namespace internal {

// Something a port watches on behalf of a handle or a timer.
class PortWatcher {
 public:
  virtual ~PortWatcher() = default;
  // On the waiting thread, inside Wait, with no port lock held; `events` are
  // epoll event bits.
  virtual void OnReady(uint32_t events) = 0;
  // The port's owner destroyed the port while this was still watched, so no
  // Wait will ever report it again. On the destroying thread, no lock held.
  virtual void OnPortClosed() {}
};

class PortCore {
 public:
  // Creates the epoll set and the eventfd; check valid().
  PortCore();
  ~PortCore();
  PortCore(const PortCore&) = delete;
  PortCore& operator=(const PortCore&) = delete;

  bool valid() const { return epoll_fd_ >= 0; }
  Mutex& mutex() RETURN_CAPABILITY(mutex_) { return mutex_; }

  // Queues a packet; wakes the waiter when it sleeps.
  void PushLocked(const CompletionPacket& packet) REQUIRES(mutex_);
  // Takes the lock and queues. False when the port is invalid.
  bool Push(const CompletionPacket& packet);

  bool Wait(int64_t timeout_ms, CompletionPacket* packet);

  // Watches `fd` (edge-triggered, for `events` plus hang-up and error) on
  // behalf of `watcher`; returns the watch id, 0 on failure with errno set.
  // Any thread.
  uint64_t Watch(int fd, uint32_t events, std::shared_ptr<PortWatcher> watcher);
  // Changes what watch `id` of `fd` waits for; readiness present now is
  // reported as a new edge. False on failure with errno set. Any thread.
  bool Rewatch(uint64_t id, int fd, uint32_t events);
  // Stops a watch; events of it already fetched by a waiter are dropped.
  // REQUIRES: `fd` is still open. Any thread; 0 is ignored.
  void Unwatch(uint64_t id, int fd);

  // Called when the owner destroys the port: every watcher still registered
  // gets OnPortClosed, and queued packets are dropped.
  void Shutdown();

 private:
  // Queues a packet; true when the waiter sleeps and nobody woke it yet: the
  // caller then calls WakeWaiter.
  bool QueueLocked(const CompletionPacket& packet) REQUIRES(mutex_);
  // Writes the eventfd. No lock needed.
  void WakeWaiter();

  struct WatchEntry {
    int fd;
    std::shared_ptr<PortWatcher> watcher;
  };

  int epoll_fd_ = -1;
  int event_fd_ = -1;

  Mutex mutex_;
  std::deque<CompletionPacket> queue_ GUARDED_BY(mutex_);
  std::map<uint64_t, WatchEntry> watches_ GUARDED_BY(mutex_);
  uint64_t next_watch_id_ GUARDED_BY(mutex_) = 1;  // 0 stands for the eventfd
  bool waiter_sleeping_ GUARDED_BY(mutex_) = false;
  // The eventfd is written (or about to be) and its edge not seen yet.
  bool wake_pending_ GUARDED_BY(mutex_) = false;
  bool shut_down_ GUARDED_BY(mutex_) = false;
  int packets_since_poll_ GUARDED_BY(mutex_) = 0;
};

}  // namespace internal
}  // namespace platform

#endif  // ZUVO_PLATFORM_POSIX_PORT_CORE_H_
