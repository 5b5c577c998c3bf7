// IPC::ChannelProxy lets code on one thread (the listener thread) use an
// IPC::Channel that lives on another (the IO thread). Sends are posted to the
// IO thread; messages, connection and error events come back to the listener
// thread as tasks. Message filters run on the IO thread and see every
// incoming message first, so that they can answer without a thread hop.
//
// Ownership: the proxy holds one reference to its Context; every task that
// the proxy or the context posts holds another, and an opened channel holds
// one until it is closed on the IO thread. The Context owns the Channel and
// holds a reference to each installed filter.
//
// Threads: construct, Close and destroy on the listener thread, which must
// have a MessageLoop; Send, AddFilter and RemoveFilter from any thread (they
// only post). Filter calls and all channel work run on the IO thread.
// Locks: the context's pending-filters lock guards the pending-filter list
// only and is never held while a filter is called.
#ifndef ZUVO_IPC_IPC_CHANNEL_PROXY_H_
#define ZUVO_IPC_IPC_CHANNEL_PROXY_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/memory/scoped_ptr.h"
#include "base/synchronization/lock.h"
#include "base/task_runner.h"
#include "ipc/ipc_batch_queue.h"
#include "ipc/ipc_channel.h"
#include "ipc/ipc_message.h"

namespace IPC {

class SyncChannel;

class ChannelProxy : public Message::Sender {
 public:
  class MessageFilter;

  // Destroys a filter through its OnDestruct.
  struct MessageFilterTraits {
    static void Destruct(const MessageFilter* filter);
  };

  // Sees the channel's events and incoming messages on the IO thread before
  // the listener does. Every operation runs on the IO thread.
  class MessageFilter
      : public base::RefCountedThreadSafe<MessageFilter, MessageFilterTraits> {
   public:
    MessageFilter();

    // Installed on `channel`, which stays valid until OnChannelClosing or
    // OnChannelError.
    virtual void OnFilterAdded(Channel* channel);
    virtual void OnFilterRemoved();
    virtual void OnChannelConnected(int32_t peer_pid);
    virtual void OnChannelError();
    virtual void OnChannelClosing();
    // True consumes the message: no later filter and no listener sees it.
    virtual bool OnMessageReceived(const Message& message);
    // The messages of one read have all been offered (see
    // ChannelListener::OnMessagesDispatched): what a filter gathered from
    // them goes on now.
    virtual void OnMessagesDispatched();
    // Called when the last reference is released; the default deletes.
    virtual void OnDestruct() const;

   protected:
    friend struct MessageFilterTraits;
    virtual ~MessageFilter();
  };

  typedef std::vector<scoped_refptr<MessageFilter>> FilterList;

  // Creates the channel (and its pipe) at once on the calling thread and
  // opens it on the IO thread of `ipc_task_runner`. `filters` are installed
  // in the IO task that opens the channel, before it reads anything, so
  // that they see its first message whatever the calling thread does
  // meanwhile; a channel without a pipe installs none (it only reports its
  // error).
  // REQUIRES: `listener` stays valid until Close; the calling thread has a
  // MessageLoop.
  ChannelProxy(const ChannelHandle& channel_handle, Channel::Mode mode,
               Channel::Listener* listener,
               base::SingleThreadTaskRunner* ipc_task_runner,
               const FilterList& filters = FilterList());
  // Close, then the proxy's reference to the context goes.
  ~ChannelProxy() override;
  ChannelProxy(const ChannelProxy&) = delete;
  ChannelProxy& operator=(const ChannelProxy&) = delete;

  // Detaches the listener at once (nothing more reaches it) and closes the
  // channel on the IO thread. Calling it again is harmless.
  void Close();

  // Hands `message` (taking ownership) to the channel on the IO thread;
  // true. Sends travel in batches: one IO task takes every message sent
  // since the last one ran, in order, so that the channel can write them
  // together.
  bool Send(Message* message) override;
  // The same for a small one-way message, written in place behind the ones
  // waiting for the IO thread when it can be (PushPacked, ipc_batch_queue.h).
  // `charge` bytes charged to `budget` (null allowed) go with it; true.
  bool SendPacked(const PackableMessage& message, ByteBudget* budget, size_t charge);

  // Installs `filter` on the IO thread, after the filters added before it.
  void AddFilter(MessageFilter* filter);
  // Listener thread, once constructed: whether the pipe could be created (or
  // opened) when the channel was made. A channel without one only reports an
  // error, before any filter added after construction is installed.
  bool pipe_created() const;
  // Likewise: why it could not be (Channel::pipe_error), 0 when it was.
  uint32_t pipe_error() const;
  // Removes an installed filter on the IO thread; one never added (or still
  // only pending) is left alone.
  void RemoveFilter(MessageFilter* filter);

 protected:
  class Context;

  // For derived proxies with their own context: Init is theirs to call.
  explicit ChannelProxy(Context* context);

  // Creates the channel now (create_pipe_now, the only use in this system)
  // and posts its opening to the IO thread, which installs `filters` first
  // (see the constructor).
  void Init(const ChannelHandle& channel_handle, Channel::Mode mode,
            bool create_pipe_now, const FilterList& filters = FilterList());

  // Posts the send of `message` to the IO thread; false when the IO thread
  // refused the task (the message is then destroyed).
  bool PostSendToIO(Message* message);

  Context* context() const { return context_.get(); }

 private:
  scoped_refptr<Context> context_;
};

// The proxy's shared state, living on both threads; it is the channel's
// listener on the IO thread and calls the proxy's listener on its own.
class ChannelProxy::Context : public base::RefCountedThreadSafe<Context>,
                              public Channel::Listener {
 public:
  // Listener thread: the listener task runner becomes the calling thread's.
  Context(Channel::Listener* listener, base::SingleThreadTaskRunner* ipc_task_runner);

  base::SingleThreadTaskRunner* ipc_task_runner() const { return ipc_task_runner_.get(); }
  base::SingleThreadTaskRunner* listener_task_runner() const {
    return listener_task_runner_.get();
  }

  // Any thread: queues `filter` for installation on the IO thread.
  void AddFilter(MessageFilter* filter);

  // Channel::Listener, on the IO thread.
  bool OnMessageReceived(const Message& message) override;
  // Tells every installed filter.
  void OnMessagesDispatched() override;
  void OnChannelConnected(int32_t peer_pid) override;
  void OnChannelError() override;

 protected:
  friend class base::RefCountedThreadSafe<Context>;
  friend class ChannelProxy;
  friend class SyncChannel;

  ~Context() override;

  // IO thread: connects the channel and tells the installed filters.
  virtual void OnChannelOpened();
  // IO thread: tells and removes the filters, destroys the channel and drops
  // the reference taken by OnChannelOpened. Does nothing the second time.
  virtual void OnChannelClosed();
  // Listener thread: detaches the listener.
  virtual void Clear();

  // IO thread: offers `message` to the filters in order; true when one took it.
  bool TryFilters(const Message& message);
  // IO thread: posts a copy of `message` to the listener thread; the copy
  // counts against the channel's receive budget until the task is gone.
  void OnMessageReceivedNoFilter(const Message& message);

  // Listener thread: delivers a message (the copy dies with the task).
  void OnDispatchMessage(const Message& message);

  Channel::Listener* listener() const { return listener_; }

 private:
  void CreateChannel(const ChannelHandle& channel_handle, Channel::Mode mode);

  // Any thread: queue `message` for OnSendQueued.
  void QueueSend(Message* message);
  void QueuePacked(const PackableMessage& message, ByteBudget* budget, size_t charge);
  void PostSendQueued();

  // IO thread.
  void OnSendMessage(scoped_ptr<Message> message);
  // Sends every queued message, oldest first.
  void OnSendQueued();
  void OnAddFilter();
  void OnRemoveFilter(MessageFilter* filter);

  // Listener thread.
  void OnDispatchConnected();
  void OnDispatchError();

  int32_t peer_pid() const { return __atomic_load_n(&peer_pid_, __ATOMIC_ACQUIRE); }

  const scoped_refptr<base::SingleThreadTaskRunner> listener_task_runner_;
  // Listener thread only; null after Clear.
  Channel::Listener* listener_;

  // IO thread only.
  std::vector<scoped_refptr<MessageFilter>> filters_;
  const scoped_refptr<base::SingleThreadTaskRunner> ipc_task_runner_;
  // Created on the listener thread by Init, used and destroyed on the IO thread.
  scoped_ptr<Channel> channel_;
  // Written by Init on the listener thread, before the channel goes to IO.
  bool pipe_created_;
  // Given to Init, installed by OnChannelOpened. Written by Init on the
  // listener thread before the opening task is posted, then IO's.
  std::vector<scoped_refptr<MessageFilter>> opening_filters_;
  uint32_t pipe_error_;  // Channel::pipe_error, written with pipe_created_

  // Listener thread only.
  bool channel_connected_called_;

  // Sent but not yet handed to the channel.
  BatchQueue<std::unique_ptr<Message>> outgoing_;
  // The channel's direct writer, published by OnChannelOpened.
  internal::DirectWriterSlot direct_;

  // Added but not yet installed; guarded by pending_filters_lock_.
  std::vector<scoped_refptr<MessageFilter>> pending_filters_;
  base::Lock pending_filters_lock_;

  // Written on the IO thread, read on the listener thread (atomically: a
  // second hello may rewrite it while the listener reads).
  int32_t peer_pid_;
};

}  // namespace IPC

#endif  // ZUVO_IPC_IPC_CHANNEL_PROXY_H_
