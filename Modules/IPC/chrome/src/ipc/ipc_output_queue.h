// The sending half of a channel: the messages still to be written and how
// they are cut into write calls. One write carries as much of the queue as
// fits kMaxWriteSize: the rest of the front message and the messages behind
// it are gathered into one contiguous buffer, the last of them possibly cut
// and finished by the next write. A lone message, or a front whose rest is
// that large on its own, is written straight from the message, so a big
// message is never copied. A shared message (IPC::Message::Share, a
// broadcast's) is never gathered either: each target's queue writes it from
// the one buffer. A message leaves the queue (and is destroyed)
// once its last byte was written.
//
// Ownership: owns the queued messages and the gather buffer. The bytes that
// NextWrite points at stay valid until the next Consume, Push-free calls
// excepted: Push never moves them.
//
// Threads: one thread (the channel's). No locks.
#ifndef ZUVO_IPC_IPC_OUTPUT_QUEUE_H_
#define ZUVO_IPC_IPC_OUTPUT_QUEUE_H_

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "ipc/ipc_message.h"

namespace IPC {
namespace internal {

class OutputQueue {
 public:
  // The most bytes one gathered write carries.
  static constexpr size_t kMaxWriteSize = 256 * 1024;

  OutputQueue();
  ~OutputQueue();
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  void PushBack(std::unique_ptr<Message> message);
  void PushFront(std::unique_ptr<Message> message);  // REQUIRES: nothing written yet

  bool empty() const { return messages_.empty(); }
  size_t size() const { return messages_.size(); }

  // The bytes of the next write. REQUIRES: !empty().
  void NextWrite(const char** data, size_t* size);
  // Drops the `bytes` just written from the front; messages wholly written
  // are destroyed.
  void Consume(size_t bytes);
  // Destroys every message and gives the gather buffer back.
  void Clear();

 private:
  std::deque<std::unique_ptr<Message>> messages_;
  // Bytes of the front message already written.
  size_t front_written_ = 0;
  // A gathered write, kept while it is outstanding and reused afterwards.
  std::vector<char> gather_;
};

}  // namespace internal
}  // namespace IPC

#endif  // ZUVO_IPC_IPC_OUTPUT_QUEUE_H_
