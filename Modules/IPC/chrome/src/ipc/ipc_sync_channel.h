// IPC::SyncChannel is a channel proxy whose Send blocks the listener thread
// for a synchronous message until its reply has arrived, the channel has
// failed or closed, or the send's time-out has passed. While it waits the
// thread still dispatches incoming messages that carry UNBLOCK_BIT (and only
// those), so that two processes can call each other synchronously.
//
// Pieces:
//   - SyncContext, the proxy's context: the stack of this channel's pending
//     sends (the top is the innermost send of the listener thread), matched
//     against replies on the IO thread.
//   - ReceivedSyncMsgQueue, one per listener thread and shared by all its sync
//     channels: unblocking messages waiting to be dispatched on that thread,
//     and replies that arrived while a nested send was on top.
//
// Ownership: the channel owns its watcher and (through ChannelProxy) one
// reference to its context; each context holds a reference to its thread's
// queue, and each queued message holds one to its context. Clear (from
// Close) removes this context's queued messages.
//
// Threads: construct, Send, Close and destroy on the listener thread, which
// must have a MessageLoop; never Send a synchronous message from the IO
// thread (it would wait for itself). Locks: a context's pending-sends lock
// guards its stack (held while a reply is read into the top record); the
// queue's message lock guards its message queue and task-pending flag
// (never held while dispatching); the received replies are the IO thread's.
// No lock is held while waiting.
#ifndef ZUVO_IPC_IPC_SYNC_CHANNEL_H_
#define ZUVO_IPC_IPC_SYNC_CHANNEL_H_

#include <deque>
#include <memory>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/synchronization/waitable_event_watcher.h"
#include "base/time.h"
#include "base/task_runner.h"
#include "ipc/ipc_channel_proxy.h"
#include "ipc/ipc_pending_sync_msg.h"
#include "ipc/ipc_sync_message.h"

namespace IPC {

class SyncChannel : public ChannelProxy, public base::WaitableEventWatcher::Delegate {
 public:
  // Creates the channel (create_pipe_now: the pipe at once) and opens it on
  // the IO thread of `ipc_task_runner`; starts watching the thread's
  // dispatch event. `filters` are installed as by ChannelProxy's
  // constructor: in the IO task that opens the channel.
  // REQUIRES: the calling thread has a MessageLoop; `listener` stays valid
  // until Close.
  SyncChannel(const ChannelHandle& channel_handle, Channel::Mode mode,
              Channel::Listener* listener, base::SingleThreadTaskRunner* ipc_task_runner,
              bool create_pipe_now, const FilterList& filters = FilterList());
  ~SyncChannel() override;

  // SendWithTimeout without a time-out.
  bool Send(Message* message) override;

  // An ordinary message is posted (true). A synchronous one (an
  // IPC::SyncMessage) blocks until its reply was read (the deserializer's
  // result), a reply error arrived, the channel failed or closed (false), or
  // `timeout_ms` passed (false; a negative value waits without limit). A
  // reply that comes after the send gave up is dropped.
  virtual bool SendWithTimeout(Message* message, int timeout_ms);

 protected:
  class ReceivedSyncMsgQueue;
  class SyncContext;

 private:
  // base::WaitableEventWatcher::Delegate: the dispatch event fired while the
  // thread was not waiting in a send.
  void OnWaitableEventSignaled(base::WaitableEvent* event) override;

  SyncContext* sync_context() const;

  // Waits for the top send of `context` while dispatching unblocking
  // messages; past `deadline` (null: none) the send `message_id` is ended
  // as timed out.
  static void WaitForReply(SyncContext* context, base::WaitableEvent* done_event,
                           int message_id, MonotonicTime deadline);

  base::WaitableEventWatcher dispatch_watcher_;
};

// Unblocking messages and stray replies of one listener thread.
class SyncChannel::ReceivedSyncMsgQueue
    : public base::RefCountedThreadSafe<ReceivedSyncMsgQueue> {
 public:
  // Listener thread: the thread's queue, created on first use, with one more
  // context counted.
  static ReceivedSyncMsgQueue* AddContext();

  // Listener thread: forgets `context`: its queued messages are destroyed,
  // and the thread's pointer to the queue is cleared with the last context.
  void RemoveContext(SyncContext* context);

  // IO thread: queues a copy of `message` for dispatch on the listener thread.
  void QueueMessage(const Message& message, SyncContext* context);

  // Listener thread: delivers the queued messages, oldest first, each to its
  // own context's listener.
  void DispatchMessages();

  // IO thread: keeps a copy of a reply to a send that is not on top yet.
  void QueueReply(const Message& message, SyncContext* context);

  // IO thread: gives the first kept reply that now matches the top send of
  // its context to that send; drops kept replies that no send awaits.
  void DispatchReplies();

  base::WaitableEvent* dispatch_event() { return &dispatch_event_; }
  base::SingleThreadTaskRunner* listener_task_runner() const {
    return listener_task_runner_.get();
  }

 private:
  friend class base::RefCountedThreadSafe<ReceivedSyncMsgQueue>;

  struct QueuedMessage {
    std::unique_ptr<Message> message;
    scoped_refptr<SyncContext> context;
  };

  ReceivedSyncMsgQueue();
  ~ReceivedSyncMsgQueue();

  // Listener thread: the posted form of DispatchMessages.
  void DispatchMessagesTask();

  // Guarded by message_lock_.
  std::deque<QueuedMessage> message_queue_;
  bool task_pending_;
  base::Lock message_lock_;

  // IO thread only.
  std::vector<QueuedMessage> received_replies_;

  // Manual reset; signalled whenever a message is queued.
  base::WaitableEvent dispatch_event_;
  const scoped_refptr<base::SingleThreadTaskRunner> listener_task_runner_;
  // Listener thread only.
  int listener_count_;
};

class SyncChannel::SyncContext : public ChannelProxy::Context {
 public:
  SyncContext(Channel::Listener* listener, base::SingleThreadTaskRunner* ipc_task_runner);

  // Listener thread: pushes a pending send for `message` (taking its
  // deserializer) and returns its done event, valid until Pop.
  base::WaitableEvent* Push(Message* message);
  // Listener thread: removes the top send and returns its result.
  bool Pop();

  // Any thread (the waiting one): ends the pending send `message_id` with
  // false unless a reply or error has ended it already.
  void OnSendTimeout(int message_id);

  // Ends every pending send with false.
  void CancelPendingSends();

  // IO thread: completes the top send when `message` is its reply.
  bool TryToUnblockListener(const Message& message);
  // IO thread: true when some pending send still waits for `message`.
  bool IsAwaitedReply(const Message& message);

  // Listener thread: delivers the thread's queued unblocking messages.
  void DispatchMessages();

  // Listener thread: delivers `message` to this channel's listener.
  void DeliverMessage(const Message& message) { OnDispatchMessage(message); }

  base::WaitableEvent* dispatch_event() { return received_sync_msgs_->dispatch_event(); }
  ReceivedSyncMsgQueue* received_sync_msgs() const { return received_sync_msgs_.get(); }

 private:
  ~SyncContext() override;

  // ChannelProxy::Context.
  bool OnMessageReceived(const Message& message) override;
  void OnChannelError() override;
  void OnChannelClosed() override;
  void Clear() override;

  // Guarded by deserializers_lock_; the back is the top.
  std::vector<std::unique_ptr<PendingSyncMsg>> deserializers_;
  base::Lock deserializers_lock_;

  const scoped_refptr<ReceivedSyncMsgQueue> received_sync_msgs_;
  // Listener thread: whether RemoveContext has run.
  bool removed_from_queue_;
};

}  // namespace IPC

#endif  // ZUVO_IPC_IPC_SYNC_CHANNEL_H_
