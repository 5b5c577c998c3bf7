// The IPC module's channel objects, used by the channel hosts instead of the
// transport itself. An IPC_ServerChannel creates a server-mode named-pipe
// channel behind an IPC::ChannelProxy and answers id queries with its own
// IPC_ServerFilter; an IPC_ClientChannel opens a client-mode channel behind an
// IPC::SyncChannel, learns its id from the server with a synchronous
// ChannelMsg_ClientQueryId and lets any thread but IO send through it. Both
// run their pipe on the IO task runner they are made with (the module's IO
// thread) and take the thread that opens them as the listener thread (which
// must have a MessageLoop).
//
// Ownership: channels are reference counted (hosts, posted tasks); a channel
// owns its proxy or sync channel; filters are shared with the proxy. A
// channel belongs to the thread that opened it (its proxy calls it there):
// whichever thread drops the last reference, it is destroyed on that thread
// (or at once when that thread's loop is gone).
//
// Threads: see each class.
#ifndef ZUVO_IPC_CHANNEL_IPC_CHANNEL_H_
#define ZUVO_IPC_CHANNEL_IPC_CHANNEL_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "base/memory/ref_counted.h"
#include "base/memory/scoped_ptr.h"
#include "base/message_loop_proxy.h"
#include "base/synchronization/lock.h"
#include "base/task_runner.h"
#include "base/thread_annotations.h"
#include "ipc/ipc_byte_budget.h"
#include "ipc/ipc_channel.h"
#include "ipc/ipc_channel_proxy.h"
#include "ipc/ipc_message.h"

class MessageLoop;

namespace IPC {
class SyncChannel;
class SyncMessageFilter;
}  // namespace IPC

// Server channel ids are the process id plus this, and up.
constexpr int32_t kIPCServerChannelIdBase = 10000;

// How long a client waits for the server's answer to a synchronous request
// made while joining (the id query, the service request): the client's init
// timeout. A server that accepts and never answers must not wedge MAIN.
constexpr int kIPCClientRequestTimeoutMs = 10000;

// How many bytes of accepted application messages one channel may hold
// unwritten before its sends are refused (IPC_SEND_QUEUE_LIMIT).
constexpr size_t kIPCSendLimit = 8 * 1024 * 1024;

class IPC_ChannelBase;

// Routes the release of a channel's last reference to its OnDestruct.
struct IPC_ChannelBaseTraits {
  static void Destruct(const IPC_ChannelBase* channel);
};

// Common interface of both channel kinds; the listener of its proxy.
class IPC_ChannelBase
    : public IPC::Channel::Listener,
      public base::RefCountedThreadSafe<IPC_ChannelBase, IPC_ChannelBaseTraits> {
 public:
  // Reported to the hosts by the filters. No sender uses 1.
  enum Status {
    STATUS_CONNECTED = 0,
    STATUS_ERROR = 2,
  };

  // IPC::Channel::Listener, on the listener thread. Messages that no filter
  // took are dropped.
  bool OnMessageReceived(const IPC::Message& message) override;
  void OnChannelConnected(int32_t peer_pid) override;
  void OnChannelError() override;

  virtual bool Open(const std::string& name) = 0;
  virtual bool Close() = 0;
  virtual std::string GetName() = 0;
  virtual int32_t GetId() = 0;
  // Takes ownership of `message` whatever the result.
  virtual bool Send(IPC::Message* message) = 0;
  virtual void AddFilter(IPC::ChannelProxy::MessageFilter* filter) = 0;
  virtual void RemoveFilter(IPC::ChannelProxy::MessageFilter* filter) = 0;

  // The unwritten bytes of the application's messages on this channel,
  // bounded by kIPCSendLimit: charged when a send is accepted, given back
  // when the message is written or destroyed. Any thread.
  IPC::ByteBudget* send_budget() const { return send_budget_.get(); }

  // Whom the channel's pipe deals with (IPC::ChannelHandle::guard): a server
  // host shares one guard between its pipes, so that a client process it
  // turned away on one is refused by all; tests hand a client one that makes
  // the server's user up. Null: peers of this process's user. Takes effect
  // at the next Open; owner thread.
  void set_pipe_guard(std::shared_ptr<platform::PipeGuard> guard) {
    pipe_guard_ = std::move(guard);
  }

 protected:
  friend struct IPC_ChannelBaseTraits;
  IPC_ChannelBase();
  ~IPC_ChannelBase() override;

  // The opening thread becomes the owner thread (call on it).
  void BindToCurrentThread();

 private:
  friend struct IPC_ChannelOwnerDeleter;
  // Deletes the channel on its owner thread: at once when called there, when
  // it has none, or when its loop is gone; otherwise in a task posted there.
  void OnDestruct() const;

  // Set by BindToCurrentThread on the owner thread, before the channel is
  // shared with other threads.
  scoped_refptr<base::MessageLoopProxy> owner_runner_;
  const scoped_refptr<IPC::ByteBudget> send_budget_;

 protected:
  // The handle of the pipe named `name`, with the pipe guard.
  IPC::ChannelHandle HandleFor(const std::string& name) const;

 private:
  std::shared_ptr<platform::PipeGuard> pipe_guard_;
};

// A server end. Its id comes from the process-wide server channel sequence
// (pid + 10000, then one more per channel) at construction.
//
// Threads: Open, Close and Send on the host's thread that owns it (MAIN);
// Send before Open queues the message, after Open it only posts to IO.
// GetId from any thread (fixed at construction).
class IPC_ServerChannel : public IPC_ChannelBase {
 public:
  // The pipe runs on `io_runner` (the module's IO thread).
  explicit IPC_ServerChannel(scoped_refptr<base::SingleThreadTaskRunner> io_runner);

  // Creates the pipe under `name`, or under a new verified channel id (with
  // a client secret) when `name` is empty, and installs the IPC_ServerFilter.
  // True also when the pipe cannot be created (that shows as a channel that
  // never connects); a second Open while created changes nothing. False only
  // on a thread without a MessageLoop (the proxy needs one).
  bool Open(const std::string& name) override;
  // Open, with `filters` installed behind the IPC_ServerFilter in the IO task
  // that opens the channel, so that they answer even a client that waited
  // for the pipe with its requests already sent. None is installed when the
  // pipe could not be created.
  bool OpenWithFilters(const std::string& name, const IPC::ChannelProxy::FilterList& filters);
  // Closes the proxy (kept until the next Open or destruction) and destroys
  // the messages still queued from before Open.
  bool Close() override;
  // The channel id in use; after Open("") the generated id, backslash part
  // included.
  std::string GetName() override;
  int32_t GetId() override;
  // Before Open: queued, true. Once opened: the queue first, then this,
  // through the proxy (a closed proxy destroys them); true.
  bool Send(IPC::Message* message) override;
  // REQUIRES: opened.
  void AddFilter(IPC::ChannelProxy::MessageFilter* filter) override;
  void RemoveFilter(IPC::ChannelProxy::MessageFilter* filter) override;
  // Any thread: hands `message` to the channel's IO work, as Send does once
  // opened; destroys it when the channel was never opened. False then.
  // REQUIRES: nothing was sent before Open (true of every channel that a
  // client was handed).
  bool PostSend(IPC::Message* message);
  // The same for a small one-way message, written in place behind the ones
  // waiting for IO when it can be. `charge` bytes charged to `budget` (null
  // allowed) go with it, or back when the channel was never opened (false).
  bool PostSendPacked(const IPC::PackableMessage& message, IPC::ByteBudget* budget,
                      size_t charge);
  // Whether the last Open created its pipe (Open reports success either
  // way). False before the first Open.
  bool pipe_created() const EXCLUDES(proxy_lock_);

 protected:
  ~IPC_ServerChannel() override;

 private:
  const scoped_refptr<base::SingleThreadTaskRunner> io_runner_;
  // Guards proxy_ against PostSend's readers; only the owner thread changes it.
  mutable base::Lock proxy_lock_;
  scoped_ptr<IPC::ChannelProxy> proxy_ GUARDED_BY(proxy_lock_);
  std::deque<IPC::Message*> pending_;  // owned; owner thread
  std::string name_;
  const int32_t id_;
  bool created_;
};

// A client end. Open blocks its thread until the server has answered the id
// query (or the channel failed, or kIPCClientRequestTimeoutMs passed).
//
// Threads: Open and Close on the connect thread (the one that opened it; it
// needs a MessageLoop); Send from any thread except IO: on the connect thread
// through the sync channel, elsewhere through the sync message filter (both
// block for synchronous messages). lock_ guards sync_channel_ (the pointer,
// against foreign readers; only the connect thread changes it) and
// sync_filter_.
class IPC_ClientChannel : public IPC_ChannelBase {
 public:
  // The pipe runs on `io_runner` (the module's IO thread).
  explicit IPC_ClientChannel(scoped_refptr<base::SingleThreadTaskRunner> io_runner);

  // On a channel error: CloseImpl on the connect thread.
  void OnChannelError() override;

  // False for an empty name, a thread without a loop, a pipe that cannot be
  // opened, or no valid answer to the id query. While connected: whether
  // `name` is the one already open (no reconnection).
  bool Open(const std::string& name) override;
  // Open, with the id query waiting up to `timeout_ms` (Open waits
  // kIPCClientRequestTimeoutMs) and `filters` installed in the IO task that
  // opens the channel, so that they are in place before anything is read
  // (none when the pipe cannot be opened). When it returns true, they and
  // the channel's sync filter are installed: a send from another thread
  // right away is not lost.
  bool OpenWithTimeout(const std::string& name, int timeout_ms,
                       const IPC::ChannelProxy::FilterList& filters = IPC::ChannelProxy::FilterList());
  // Why the last Open failed to open the pipe: the platform's code
  // (Platform/win_error.h; kErrorPipeBusy when the server's one instance
  // was taken, kErrorMutualAuthFailed when its server runs as another
  // user); 0 when the pipe was opened, whatever happened next.
  uint32_t open_error() const { return open_error_; }
  bool Close() override;
  std::string GetName() override;
  // The id the server gave this channel, -1 before.
  int32_t GetId() override;
  bool Send(IPC::Message* message) override;
  // Send with a bound on how long a synchronous message waits for its reply
  // (-1: no limit); false on timeout. Plain messages are sent as by Send.
  bool SendWithTimeout(IPC::Message* message, int timeout_ms);
  // A small one-way message, written in place behind what waits for IO
  // when it can be (IPC::SyncMessageFilter::SendPacked; on the connect
  // thread it is built and sent). `charge` bytes charged to `budget` go
  // with it, or back when it cannot be sent (false).
  bool SendPacked(const IPC::PackableMessage& message, IPC::ByteBudget* budget, size_t charge);
  void AddFilter(IPC::ChannelProxy::MessageFilter* filter) override;
  void RemoveFilter(IPC::ChannelProxy::MessageFilter* filter) override;

 protected:
  ~IPC_ClientChannel() override;

 private:
  // Takes the sync channel out, closes it and deletes it on the connect
  // thread; only when connected.
  void CloseImpl();
  // Closes and deletes `channel` (removing `filter` first) on the connect
  // thread, in a task when the caller is elsewhere.
  void DisposeSyncChannel(scoped_ptr<IPC::SyncChannel> channel,
                          scoped_refptr<IPC::SyncMessageFilter> filter);
  bool OnConnectThread() const EXCLUDES(lock_);
  // Whether the caller runs on the connect thread; elsewhere sets `filter`
  // to the sync filter while the channel is open.
  bool LookUpSender(scoped_refptr<IPC::SyncMessageFilter>* filter) const EXCLUDES(lock_);
  // The sync channel, for the connect thread (the only one that changes it,
  // so the pointer stays valid after the lock is released there).
  IPC::SyncChannel* sync_channel() const EXCLUDES(lock_);

  const scoped_refptr<base::SingleThreadTaskRunner> io_runner_;
  mutable base::Lock lock_;
  scoped_ptr<IPC::SyncChannel> sync_channel_ GUARDED_BY(lock_);
  scoped_refptr<IPC::SyncMessageFilter> sync_filter_ GUARDED_BY(lock_);
  std::string name_;
  // The connect thread's loop (identity only) and its proxy (for posting;
  // posts fail cleanly once that loop is gone).
  MessageLoop* connect_loop_ GUARDED_BY(lock_);
  scoped_refptr<base::MessageLoopProxy> connect_runner_ GUARDED_BY(lock_);
  int32_t id_;
  bool connected_;
  uint32_t open_error_;  // connect thread only
};

#endif  // ZUVO_IPC_CHANNEL_IPC_CHANNEL_H_
