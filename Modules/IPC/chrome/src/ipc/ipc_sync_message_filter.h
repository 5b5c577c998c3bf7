// IPC::SyncMessageFilter lets threads other than the listener and IO threads
// send over a channel, synchronous messages included: the message is posted
// to the IO thread and the sending thread blocks on its own event until the
// filter sees the reply there, or the channel fails or closes.
//
// Ownership: reference counted (a MessageFilter); the proxy holds one
// reference while it is installed. Pending records live on the waiting
// threads' stacks between insertion and removal.
//
// Threads: Send and SendWithTimeout from any thread except the IO thread
// (which would wait for itself); the filter operations on the IO thread.
// Locks: lock_ guards the IO task runner and the set of pending records,
// and is held while a reply is read into a record; never while waiting.
#ifndef ZUVO_IPC_IPC_SYNC_MESSAGE_FILTER_H_
#define ZUVO_IPC_IPC_SYNC_MESSAGE_FILTER_H_

#include <atomic>
#include <memory>
#include <set>

#include "base/memory/ref_counted.h"
#include "base/memory/scoped_ptr.h"
#include "base/synchronization/lock.h"
#include "base/task_runner.h"
#include "ipc/ipc_batch_queue.h"
#include "ipc/ipc_channel.h"
#include "ipc/ipc_channel_proxy.h"
#include "ipc/ipc_pending_sync_msg.h"

namespace IPC {

class SyncMessageFilter : public ChannelProxy::MessageFilter, public Message::Sender {
 public:
  SyncMessageFilter();

  // SendWithTimeout without a time-out.
  bool Send(Message* message) override;

  // Takes ownership of `message`. Before the filter is installed on an open
  // channel the message is destroyed: false. An ordinary message is posted
  // to the IO thread: true. A synchronous one blocks until its reply was read
  // (the deserializer's result), a reply error arrived, the channel failed or
  // closed (false), or `timeout_ms` passed (false; negative: no limit).
  bool SendWithTimeout(Message* message, int timeout_ms);

  // Sends a small one-way message as Send would, written in place behind
  // the messages waiting for the IO thread when it can be (PushPacked in
  // ipc_batch_queue.h: then no allocation and no task). `charge` bytes
  // charged to `budget` (null allowed) go with it; before the filter is
  // installed they are given back: false.
  bool SendPacked(const PackableMessage& message, ByteBudget* budget, size_t charge);

  // The channel's direct writer once the filter is installed, else null.
  // Any thread.
  internal::DirectWriter* direct_writer() const { return direct_.get(); }

  // ChannelProxy::MessageFilter, on the IO thread.
  void OnFilterAdded(Channel* channel) override;
  void OnChannelError() override;
  void OnChannelClosing() override;
  // Removed from its channel, which may go at any time after: sends that
  // come later are dropped, as after a close.
  void OnFilterRemoved() override;
  bool OnMessageReceived(const Message& message) override;

 protected:
  ~SyncMessageFilter() override;

 private:
  // IO thread.
  void SendOnIOThread(scoped_ptr<Message> message);
  // Sends every queued ordinary message, oldest first.
  void SendQueuedOnIOThread();
  // Queues an ordinary message for the IO thread, posting the task that
  // takes it when the queue was empty.
  void QueueForIOThread(std::unique_ptr<Message> message);
  // Posts the task that takes the queue.
  void PostSendQueued();

  // Ends every pending send with false.
  void SignalAllEventsLocked() REQUIRES(lock_);

  // IO thread only; null when not installed on an open channel.
  Channel* channel_;

  // The creating thread's task runner (null when it has no loop).
  const scoped_refptr<base::SingleThreadTaskRunner> listener_task_runner_;

  // Set once, never reset.
  scoped_refptr<base::SingleThreadTaskRunner> io_task_runner_ GUARDED_BY(lock_);
  // Whether io_task_runner_ is set, read without lock_: acquire/release, so
  // that whoever sees it set and then takes lock_ finds the runner.
  std::atomic<bool> installed_{false};
  std::set<PendingSyncMsg*> pending_sync_messages_ GUARDED_BY(lock_);
  base::Lock lock_;

  // Ordinary messages on their way to the IO thread, in batches: one task
  // takes every message queued since the last one ran.
  BatchQueue<std::unique_ptr<Message>> outgoing_;
  // The channel's direct writer, published by OnFilterAdded.
  internal::DirectWriterSlot direct_;
};

}  // namespace IPC

#endif  // ZUVO_IPC_IPC_SYNC_MESSAGE_FILTER_H_
