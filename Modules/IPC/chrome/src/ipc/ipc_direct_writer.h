// Lets a thread other than IO write a lone message to a channel's pipe
// itself (platform::NamedPipe::WriteNow), so that a message sent into a quiet
// channel goes out at once instead of waking IO to write it: the hop from
// the sender to IO is what a request and its reply would otherwise pay on
// each side.
//
// Only a quiet channel is written this way: nothing of the channel's own is
// queued or being written, and nothing was for kQuietTime. A sender that
// sends back to back therefore writes its first message itself and leaves
// the rest to IO, which gathers them into few writes; what a channel writes
// to its pipe stays in the order it was handed over, since the channel marks
// itself busy, under the same lock, before it queues anything.
//
// The senders' side must also be idle: their hand-off queue empty and not
// being drained (see BatchQueue::IfIdle), or a message could overtake one
// sent before it from the same thread.
//
// Ownership: reference counted; the channel and the queues that feed it
// hold it. Threads: TryWrite from any thread; the rest on the channel's IO
// thread. A leaf lock guards everything and is held during the write.
#ifndef ZUVO_IPC_IPC_DIRECT_WRITER_H_
#define ZUVO_IPC_IPC_DIRECT_WRITER_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "base/memory/ref_counted.h"
#include "base/synchronization/lock.h"

namespace platform {
class NamedPipe;
}

namespace IPC {

template <typename T>
class BatchQueue;

namespace internal {

class DirectWriter : public base::RefCountedThreadSafe<DirectWriter> {
 public:
  // How long a channel must have had nothing to write before a sender may
  // write to it itself: a few times what a write costs, far more than the
  // gap between messages of a sender that streams.
  static constexpr std::chrono::microseconds kQuietTime{20};

  DirectWriter() = default;
  DirectWriter(const DirectWriter&) = delete;
  DirectWriter& operator=(const DirectWriter&) = delete;

  // Writes the `size` bytes at `data` now when the channel is open, quiet
  // and its pipe takes them: true, and they are the pipe's. False, nothing
  // written, otherwise: the caller queues them as usual.
  bool TryWrite(const char* data, size_t size);

  // The channel, on IO. Attach starts busy; writes go to `pipe` only after
  // SetBusy(false). Detach before the pipe goes.
  void Attach(platform::NamedPipe* pipe);
  void Detach();
  // Busy: the channel has messages queued or a write outstanding.
  void SetBusy(bool busy);

  // How many writes TryWrite made. Any thread.
  uint64_t writes() const;

 private:
  friend class base::RefCountedThreadSafe<DirectWriter>;
  // A queue writes through TryWrite under its own lock and names ours in its
  // lock order.
  template <typename T>
  friend class IPC::BatchQueue;
  ~DirectWriter() = default;

  mutable base::Lock lock_;
  platform::NamedPipe* pipe_ GUARDED_BY(lock_) = nullptr;  // null: closed
  bool busy_ GUARDED_BY(lock_) = true;
  // When the channel last had something to write.
  std::chrono::steady_clock::time_point active_ GUARDED_BY(lock_);
  uint64_t writes_ GUARDED_BY(lock_) = 0;
};

// A channel's direct writer as the queues that feed the channel see it:
// published once on IO, read by senders on any thread without a lock, and
// kept alive for as long as the slot is.
class DirectWriterSlot {
 public:
  // Keeps the first non-null `writer`; later calls change nothing. IO thread.
  void Publish(DirectWriter* writer) {
    if (holder_ || !writer) return;
    holder_ = writer;
    writer_.store(writer, std::memory_order_release);
  }
  // The published writer, or null. Any thread.
  DirectWriter* get() const { return writer_.load(std::memory_order_acquire); }

 private:
  scoped_refptr<DirectWriter> holder_;  // IO thread
  std::atomic<DirectWriter*> writer_{nullptr};
};

}  // namespace internal
}  // namespace IPC

#endif  // ZUVO_IPC_IPC_DIRECT_WRITER_H_
