// The synchronous channel (see ipc_sync_channel.h).
#include "ipc/ipc_sync_channel.h"

#include <utility>

#include "base/bind.h"
#include "base/location.h"
#include "base/logging.h"
#include "base/message_loop_proxy.h"
#include "base/threading/thread_local.h"

namespace IPC {

namespace {

// The calling thread's ReceivedSyncMsgQueue, or null.
base::LazyThreadLocalSlot g_received_queue_slot;

}  // namespace

//------------------------------------------------------------------------------
// ReceivedSyncMsgQueue

SyncChannel::ReceivedSyncMsgQueue::ReceivedSyncMsgQueue()
    : task_pending_(false),
      dispatch_event_(true, false),
      listener_task_runner_(base::MessageLoopProxy::current()),
      listener_count_(0) {}

SyncChannel::ReceivedSyncMsgQueue::~ReceivedSyncMsgQueue() {}

SyncChannel::ReceivedSyncMsgQueue* SyncChannel::ReceivedSyncMsgQueue::AddContext() {
  base::ThreadLocalSlot* slot = g_received_queue_slot.Get();
  ReceivedSyncMsgQueue* queue = static_cast<ReceivedSyncMsgQueue*>(slot->Get());
  if (!queue) {
    queue = new ReceivedSyncMsgQueue();
    slot->Set(queue);
  }
  ++queue->listener_count_;
  return queue;
}

void SyncChannel::ReceivedSyncMsgQueue::RemoveContext(SyncContext* context) {
  std::deque<QueuedMessage> removed;  // Destroyed outside the lock.
  {
    base::AutoLock lock(message_lock_);
    for (auto it = message_queue_.begin(); it != message_queue_.end();) {
      if (it->context.get() == context) {
        removed.push_back(std::move(*it));
        it = message_queue_.erase(it);
      } else {
        ++it;
      }
    }
  }

  if (--listener_count_ == 0) {
    base::ThreadLocalSlot* slot = g_received_queue_slot.Get();
    if (slot->Get() == this) slot->Set(nullptr);
  }
}

void SyncChannel::ReceivedSyncMsgQueue::QueueMessage(const Message& message,
                                                     SyncContext* context) {
  bool was_task_pending;
  {
    base::AutoLock lock(message_lock_);
    was_task_pending = task_pending_;
    task_pending_ = true;
    message_queue_.push_back(QueuedMessage{std::unique_ptr<Message>(new Message(message)),
                                           scoped_refptr<SyncContext>(context)});
  }

  // Wakes a send waiting on this thread; the task serves a thread that is not
  // waiting (the watcher may be slower to tell).
  dispatch_event_.Signal();
  if (!was_task_pending) {
    listener_task_runner_->PostTask(
        TASK_LOCATION("IPC::SyncChannel::ReceivedSyncMsgQueue::QueueMessage", 73),
        base::Bind(&ReceivedSyncMsgQueue::DispatchMessagesTask, this));
  }
}

void SyncChannel::ReceivedSyncMsgQueue::DispatchMessagesTask() {
  {
    base::AutoLock lock(message_lock_);
    task_pending_ = false;
  }
  DispatchMessages();
}

void SyncChannel::ReceivedSyncMsgQueue::DispatchMessages() {
  for (;;) {
    QueuedMessage item;
    {
      base::AutoLock lock(message_lock_);
      if (message_queue_.empty()) return;
      item = std::move(message_queue_.front());
      message_queue_.pop_front();
    }
    // The listener may send (and wait) again from here, which dispatches the
    // rest of the queue in the nested wait.
    item.context->DeliverMessage(*item.message);
  }
}

void SyncChannel::ReceivedSyncMsgQueue::QueueReply(const Message& message,
                                                   SyncContext* context) {
  received_replies_.push_back(
      QueuedMessage{std::unique_ptr<Message>(new Message(message)),
                    scoped_refptr<SyncContext>(context)});
}

void SyncChannel::ReceivedSyncMsgQueue::DispatchReplies() {
  for (auto it = received_replies_.begin(); it != received_replies_.end(); ++it) {
    if (it->context->TryToUnblockListener(*it->message)) {
      received_replies_.erase(it);
      break;
    }
  }

  // A reply whose send has ended (timed out, cancelled) will never match:
  // drop it, and with it its hold on the context.
  for (auto it = received_replies_.begin(); it != received_replies_.end();) {
    if (it->context->IsAwaitedReply(*it->message))
      ++it;
    else
      it = received_replies_.erase(it);
  }
}

//------------------------------------------------------------------------------
// SyncContext

SyncChannel::SyncContext::SyncContext(Channel::Listener* listener,
                                      base::SingleThreadTaskRunner* ipc_task_runner)
    : ChannelProxy::Context(listener, ipc_task_runner),
      received_sync_msgs_(ReceivedSyncMsgQueue::AddContext()),
      removed_from_queue_(false) {}

SyncChannel::SyncContext::~SyncContext() {}

base::WaitableEvent* SyncChannel::SyncContext::Push(Message* message) {
  // A message that has SYNC_BIT without being a SyncMessage has nothing to
  // read from its reply.
  std::unique_ptr<MessageReplyDeserializer> deserializer;
  if (SyncMessage* sync_message = dynamic_cast<SyncMessage*>(message))
    deserializer = sync_message->GetReplyDeserializer();
  std::unique_ptr<PendingSyncMsg> pending(
      new PendingSyncMsg(SyncMessage::GetMessageId(*message), std::move(deserializer)));
  base::WaitableEvent* done_event = pending->done_event.get();

  base::AutoLock lock(deserializers_lock_);
  deserializers_.push_back(std::move(pending));
  return done_event;
}

bool SyncChannel::SyncContext::Pop() {
  bool result;
  {
    base::AutoLock lock(deserializers_lock_);
    CHECK(!deserializers_.empty());
    result = deserializers_.back()->send_result;
    deserializers_.pop_back();
  }

  // A reply to the send now on top may be waiting among the kept replies.
  ipc_task_runner()->PostTask(
      TASK_LOCATION("IPC::SyncChannel::SyncContext::Pop", 277),
      base::Bind(&ReceivedSyncMsgQueue::DispatchReplies, received_sync_msgs_.get()));
  return result;
}

void SyncChannel::SyncContext::OnSendTimeout(int message_id) {
  base::AutoLock lock(deserializers_lock_);
  for (const std::unique_ptr<PendingSyncMsg>& pending : deserializers_) {
    if (pending->id != message_id) continue;
    // A reply or an error that came first decides the result.
    if (!pending->done_event->IsSignaled()) {
      pending->timed_out = true;
      pending->done_event->Signal();
    }
    return;
  }
}

void SyncChannel::SyncContext::CancelPendingSends() {
  base::AutoLock lock(deserializers_lock_);
  for (const std::unique_ptr<PendingSyncMsg>& pending : deserializers_)
    pending->done_event->Signal();
}

bool SyncChannel::SyncContext::TryToUnblockListener(const Message& message) {
  base::AutoLock lock(deserializers_lock_);
  if (deserializers_.empty()) return false;
  PendingSyncMsg* top = deserializers_.back().get();
  if (!SyncMessage::IsMessageReplyTo(message, top->id)) return false;
  top->Complete(message);
  return true;
}

bool SyncChannel::SyncContext::IsAwaitedReply(const Message& message) {
  base::AutoLock lock(deserializers_lock_);
  for (const std::unique_ptr<PendingSyncMsg>& pending : deserializers_) {
    if (!pending->timed_out && SyncMessage::IsMessageReplyTo(message, pending->id))
      return true;
  }
  return false;
}

void SyncChannel::SyncContext::DispatchMessages() {
  received_sync_msgs_->DispatchMessages();
}

bool SyncChannel::SyncContext::OnMessageReceived(const Message& message) {
  // The sync message filter sees its replies here.
  if (TryFilters(message)) return true;
  if (TryToUnblockListener(message)) return true;

  if (message.is_reply()) {
    // For a send below the top: kept until that send is on top. A reply that
    // no send awaits (late, or never asked for) is dropped.
    if (IsAwaitedReply(message)) received_sync_msgs_->QueueReply(message, this);
    return true;
  }

  if (message.should_unblock()) {
    received_sync_msgs_->QueueMessage(message, this);
    return true;
  }

  OnMessageReceivedNoFilter(message);
  return true;
}

void SyncChannel::SyncContext::OnChannelError() {
  CancelPendingSends();
  ChannelProxy::Context::OnChannelError();
}

void SyncChannel::SyncContext::OnChannelClosed() {
  CancelPendingSends();
  ChannelProxy::Context::OnChannelClosed();
}

void SyncChannel::SyncContext::Clear() {
  CancelPendingSends();
  if (!removed_from_queue_) {
    removed_from_queue_ = true;
    received_sync_msgs_->RemoveContext(this);
  }
  ChannelProxy::Context::Clear();
}

//------------------------------------------------------------------------------
// SyncChannel

SyncChannel::SyncChannel(const ChannelHandle& channel_handle, Channel::Mode mode,
                         Channel::Listener* listener,
                         base::SingleThreadTaskRunner* ipc_task_runner,
                         bool create_pipe_now, const FilterList& filters)
    : ChannelProxy(new SyncContext(listener, ipc_task_runner)) {
  Init(channel_handle, mode, create_pipe_now, filters);
  dispatch_watcher_.StartWatching(sync_context()->dispatch_event(), this);
}

SyncChannel::~SyncChannel() { dispatch_watcher_.StopWatching(); }

SyncChannel::SyncContext* SyncChannel::sync_context() const {
  return static_cast<SyncContext*>(context());
}

bool SyncChannel::Send(Message* message) { return SendWithTimeout(message, -1); }

bool SyncChannel::SendWithTimeout(Message* message, int timeout_ms) {
  if (!message->is_sync()) {
    ChannelProxy::Send(message);
    return true;
  }

  // Held across the wait: a listener called from the wait may close us.
  scoped_refptr<SyncContext> context(sync_context());
  // The reply would have to come through this very thread.
  CHECK(!context->ipc_task_runner()->IsOnTargetThread());
  const int message_id = SyncMessage::GetMessageId(*message);
  base::WaitableEvent* done_event = context->Push(message);

  // No IO thread: nothing would ever end the wait.
  if (!PostSendToIO(message)) done_event->Signal();

  // The time limit is kept by this waiting thread itself rather than by a
  // delayed task on IO, which would outlive an answered send and wake IO
  // once more when it fell due.
  const MonotonicTime deadline =
      timeout_ms >= 0 ? MonotonicTime::Now() + TimeSpan::FromMilliseconds(timeout_ms)
                      : MonotonicTime();
  WaitForReply(context.get(), done_event, message_id, deadline);
  return context->Pop();
}

void SyncChannel::WaitForReply(SyncContext* context, base::WaitableEvent* done_event,
                               int message_id, MonotonicTime deadline) {
  context->DispatchMessages();
  for (;;) {
    base::WaitableEvent* events[] = {context->dispatch_event(), done_event};
    int index;
    if (deadline.is_null()) {
      index = static_cast<int>(base::WaitableEvent::WaitMany(events, 2));
    } else {
      const TimeSpan left = deadline - MonotonicTime::Now();
      index = left > TimeSpan() ? base::WaitableEvent::TimedWaitMany(events, 2, left) : -1;
      if (index < 0) {
        // Ends the send unless a reply or an error has already: either way
        // done_event is signalled, which the next round sees.
        context->OnSendTimeout(message_id);
        deadline = MonotonicTime();
        continue;
      }
    }
    if (index != 0) return;
    context->dispatch_event()->Reset();
    context->DispatchMessages();
  }
}

void SyncChannel::OnWaitableEventSignaled(base::WaitableEvent* event) {
  event->Reset();
  dispatch_watcher_.StartWatching(event, this);
  sync_context()->DispatchMessages();
}

}  // namespace IPC
