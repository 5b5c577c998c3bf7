// The sync message filter (see ipc_sync_message_filter.h).
#include "ipc/ipc_sync_message_filter.h"

#include <utility>

#include "base/bind.h"
#include "base/location.h"
#include "base/logging.h"
#include "base/message_loop_proxy.h"
#include "base/time.h"
#include "ipc/ipc_sync_message.h"

namespace IPC {

namespace {

// Task locations carry the posting lines that this system's documented design
// fixes for these posts, not lines of this file; they stay as they are.
constexpr int kSendLine = 35;
constexpr int kSyncSendLine = 55;

}  // namespace

// Carries messages from sending threads to the channel on the IO thread. Ordinary messages go into
// a batch queue that one posted task drains. A synchronous message gets its own task, while its
// sender blocks on a stack record that OnMessageReceived completes or a channel failure signals.
// OnFilterAdded must run before sends are accepted, and lock_ ties the waiting threads to the IO
// thread.
SyncMessageFilter::SyncMessageFilter()
    : channel_(nullptr), listener_task_runner_(base::MessageLoopProxy::current()) {}

SyncMessageFilter::~SyncMessageFilter() {}

bool SyncMessageFilter::Send(Message* message) { return SendWithTimeout(message, -1); }

bool SyncMessageFilter::SendWithTimeout(Message* message, int timeout_ms) {
  scoped_ptr<Message> owned(message);
  // Once installed, the runner stays: an ordinary send takes the lock only
  // when it posts.
  if (!installed_.load(std::memory_order_acquire)) return false;
  scoped_refptr<base::SingleThreadTaskRunner> io_task_runner;
  if (!message->is_sync()) {
    QueueForIOThread(std::move(owned));
    return true;
  }
  {
    base::AutoLock lock(lock_);
    io_task_runner = io_task_runner_;
  }

  // The reply would have to come through this very thread.
  CHECK(!io_task_runner->IsOnTargetThread());
  std::unique_ptr<MessageReplyDeserializer> deserializer;
  if (SyncMessage* sync_message = dynamic_cast<SyncMessage*>(message))
    deserializer = sync_message->GetReplyDeserializer();
  PendingSyncMsg pending(SyncMessage::GetMessageId(*message), std::move(deserializer));
  {
    base::AutoLock lock(lock_);
    pending_sync_messages_.insert(&pending);
  }

  bool posted = io_task_runner->PostTask(
      TASK_LOCATION("IPC::SyncMessageFilter::Send", kSyncSendLine),
      base::Bind(&SyncMessageFilter::SendOnIOThread, this,
                 base::Passed(std::move(owned))));
  // Without the IO thread nothing would end the wait.
  if (posted) {
    if (timeout_ms < 0)
      pending.done_event->Wait();
    else
      pending.done_event->TimedWait(TimeSpan::FromMilliseconds(timeout_ms));
  }

  base::AutoLock lock(lock_);
  pending_sync_messages_.erase(&pending);
  // Whatever ended the wait, a record that nothing completed has failed; a
  // reply read just as the time-out passed still counts.
  const bool completed = pending.done_event->IsSignaled();
  const bool result = completed && pending.send_result;
  pending.deserializer.reset();
  return result;
}

bool SyncMessageFilter::SendPacked(const PackableMessage& message, ByteBudget* budget,
                                   size_t charge) {
  if (!installed_.load(std::memory_order_acquire)) {
    if (budget) budget->Refund(charge);
    return false;
  }
  if (PushPacked(&outgoing_, message, budget, charge, direct_writer())) PostSendQueued();
  return true;
}

void SyncMessageFilter::QueueForIOThread(std::unique_ptr<Message> message) {
  if (outgoing_.Push(std::move(message), &PackInto)) PostSendQueued();
}

void SyncMessageFilter::PostSendQueued() {
  scoped_refptr<base::SingleThreadTaskRunner> io_task_runner;
  {
    base::AutoLock lock(lock_);
    io_task_runner = io_task_runner_;
  }
  io_task_runner->PostTask(TASK_LOCATION("IPC::SyncMessageFilter::Send", kSendLine),
                           base::Bind(&SyncMessageFilter::SendQueuedOnIOThread, this));
}

void SyncMessageFilter::SendOnIOThread(scoped_ptr<Message> message) {
  if (channel_) {
    channel_->Send(message.release());
    return;
  }
  if (message->is_sync()) {
    // The channel is gone: the sender would wait for ever.
    base::AutoLock lock(lock_);
    // Wakes every waiter, not just this sender, since they all depend on the same lost channel.
    SignalAllEventsLocked();
  }
}

void SyncMessageFilter::SendQueuedOnIOThread() {
  outgoing_.Drain([this](std::unique_ptr<Message>& message) { SendOnIOThread(std::move(message)); });
}

void SyncMessageFilter::SignalAllEventsLocked() {
  for (PendingSyncMsg* pending : pending_sync_messages_) pending->done_event->Signal();
}

void SyncMessageFilter::OnFilterAdded(Channel* channel) {
  channel_ = channel;
  direct_.Publish(channel->direct_writer());
  base::AutoLock lock(lock_);
  io_task_runner_ = base::MessageLoopProxy::current();
  if (io_task_runner_) installed_.store(true, std::memory_order_release);
}

void SyncMessageFilter::OnChannelError() {
  // Cleared before the signal. Senders already recorded are woken here; one that records itself
  // later is woken when its task finds channel_ null.
  channel_ = nullptr;
  base::AutoLock lock(lock_);
  SignalAllEventsLocked();
}

void SyncMessageFilter::OnChannelClosing() {
  channel_ = nullptr;
  base::AutoLock lock(lock_);
  SignalAllEventsLocked();
}

void SyncMessageFilter::OnFilterRemoved() { OnChannelClosing(); }

bool SyncMessageFilter::OnMessageReceived(const Message& message) {
  base::AutoLock lock(lock_);
  for (PendingSyncMsg* pending : pending_sync_messages_) {
    if (SyncMessage::IsMessageReplyTo(message, pending->id)) {
      pending->Complete(message);
      return true;
    }
  }
  // A reply whose sender has timed out matches no record and is left unhandled.
  return false;
}

}  // namespace IPC
