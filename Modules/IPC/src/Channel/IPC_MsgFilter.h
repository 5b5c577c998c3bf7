// Message filters that answer and forward the module's control messages on
// the IO thread, inside the channel proxies:
//
//   IPC_ServerFilter        every server channel    type 29: replies the channel id
//   IPC_ServerHostFilter    the server host channel type 24: replies a worker
//                                                   channel name; reports errors
//   IPC_ServerWorkerFilter  server worker channels  type 35 to the server host,
//                                                   connection and error status
//   IPC_ClientWorkerFilter  the client's worker     type 35 to the client host,
//                           channel                 error status
//
// Every other message passes on to the channel's listener, which drops it.
//
// Ownership: filters are reference counted through
// IPC::ChannelProxy::MessageFilter and shared by their owner and the proxy;
// the last release deletes them on whatever thread it happens. They reach
// their host only through the interfaces of IPC_FilterHost.h and
// IPC_HostWeakRef and hold a counted reference for
// the duration of each host call (the worker filters: of each read, see
// IPC_ReadHost), so a host destroyed on another thread is either kept alive
// for the call or skipped. Detach stops the host calls from the next read
// on.
//
// Threads: every MessageFilter operation and Send run on IO. Constructors
// and IPC_ServerHostFilter::Detach / IPC_ServerWorkerFilter::Detach may be
// called from any thread.
#ifndef ZUVO_IPC_CHANNEL_IPC_MSGFILTER_H_
#define ZUVO_IPC_CHANNEL_IPC_MSGFILTER_H_

#include <cstdint>

#include "Channel/IPC_ChannelMessages.h"
#include "Channel/IPC_FilterHost.h"
#include "base/memory/weak_ptr.h"
#include "ipc/ipc_channel.h"
#include "ipc/ipc_channel_proxy.h"
#include "ipc/ipc_message.h"

// A worker filter's host for the read being dispatched: upgraded from the
// weak reference at the first message of a read that needs it and held to
// the end of that read, so that a read of many messages takes the weak
// reference once. End hands what the host staged on (FlushDeliveries) and
// lets go. IO thread.
template <class Host>
class IPC_ReadHost {
 public:
  explicit IPC_ReadHost(const IPC_HostWeakRef<Host>* weak) : weak_(weak) {}
  IPC_ReadHost(const IPC_ReadHost&) = delete;
  IPC_ReadHost& operator=(const IPC_ReadHost&) = delete;

  // The host, or null once it is gone.
  Host* Get() {
    if (!taken_) {
      host_ = weak_->Get();
      taken_ = true;
    }
    return host_.get();
  }

  void End() {
    taken_ = false;
    scoped_refptr<Host> host;
    host.swap(host_);
    if (host) host->FlushDeliveries();
  }

 private:
  const IPC_HostWeakRef<Host>* const weak_;
  scoped_refptr<Host> host_;
  bool taken_ = false;
};

// Common base: remembers the channel it sits on and sends replies straight
// into it (no task hop).
class IPC_MessageFilter : public IPC::Message::Sender,
                          public IPC::ChannelProxy::MessageFilter {
 public:
  IPC_MessageFilter();

  // IPC::Message::Sender: into the remembered channel; without one the
  // message is destroyed and the result is false. IO thread.
  bool Send(IPC::Message* message) override;

  // IPC::ChannelProxy::MessageFilter.
  void OnFilterAdded(IPC::Channel* channel) override;
  void OnFilterRemoved() override;
  void OnChannelConnected(int32_t peer_pid) override;
  void OnChannelError() override;
  // Forgets the channel: later replies are dropped.
  void OnChannelClosing() override;
  bool OnMessageReceived(const IPC::Message& message) override;

 protected:
  ~IPC_MessageFilter() override;

  IPC::Channel* channel() const { return channel_; }
  // Counts the bytes of `message` against the channel's receive budget and
  // returns the read's charge (null without a channel), valid during the
  // dispatch: whoever keeps the body takes a reference and holds it until
  // done with it, so the channel reads on only as fast as its routing
  // messages are done with.
  IPC::ByteCharge* ChargeToChannel(const IPC::Message& message);

 private:
  IPC::Channel* channel_;  // not owned; IO thread only
};

// Answers ChannelMsg_ClientQueryId with its server channel's id.
class IPC_ServerFilter : public IPC_MessageFilter {
 public:
  explicit IPC_ServerFilter(int32_t id);

  bool OnMessageReceived(const IPC::Message& message) override;

  int32_t id() const { return id_; }

 protected:
  ~IPC_ServerFilter() override;

 private:
  const int32_t id_;
};

// How long a client on the server host channel may take, from its hello,
// to ask for service and leave. One that is still there after it is
// disconnected with a WARNING, and the next client waiting gets the host
// channel (the client's own steps take milliseconds).
constexpr int kIPCHostChannelJoinTimeoutMs = 2000;

// On the server host channel: answers ChannelMsg_ClientHostRequestService
// with the host's OnRequestService (empty when the host is gone or detached)
// and tells the host when the host channel fails, or when its client has
// overstayed kIPCHostChannelJoinTimeoutMs (the filter then closes the
// channel itself). One filter serves every instance of the host channel.
class IPC_ServerHostFilter : public IPC_MessageFilter {
 public:
  // REQUIRES: `host` is alive (the caller holds a reference or is the host).
  explicit IPC_ServerHostFilter(IPC_ServerFilterHost* host);

  // No further host call is made. Any thread.
  void Detach();

  void OnChannelConnected(int32_t peer_pid) override;
  void OnChannelError() override;
  void OnChannelClosing() override;
  bool OnMessageReceived(const IPC::Message& message) override;

 protected:
  ~IPC_ServerHostFilter() override;

 private:
  // The deadline of the client that connected as `connection`; `self`
  // keeps the filter alive while the task waits.
  void OnJoinDeadline(scoped_refptr<IPC_ServerHostFilter> self, uint64_t connection);

  // Counts the host channel's clients and closings, so that a deadline
  // finds out whether its client is still the one there. IO thread.
  uint64_t connection_;
  int32_t peer_pid_;  // IO thread
  IPC_HostWeakRef<IPC_ServerFilterHost> host_;
  // The pending deadline's task, invalidated when its client goes, so that
  // IO drops it instead of waking for it. IO thread.
  base::WeakPtrFactory<IPC_ServerHostFilter> deadline_factory_;
};

// On each server worker channel: routing messages go to the server host with
// the channel's id as sender; connection and failure are reported as
// (id, peer pid, status). A failure before any client proved the secret (a
// peer that guessed the pipe's name, a pipe that could not take its client)
// is not a client's status: the host opens the worker again instead, so that
// the client it was meant for still gets in. After OnChannelClosing it
// makes no host call.
class IPC_ServerWorkerFilter : public IPC_MessageFilter {
 public:
  // REQUIRES: `host` is alive.
  IPC_ServerWorkerFilter(int32_t id, IPC_ServerFilterHost* host);

  // No further host call is made. Any thread.
  void Detach();

  void OnChannelConnected(int32_t peer_pid) override;
  void OnChannelError() override;
  // Forgets the host; the channel stays remembered.
  void OnChannelClosing() override;
  bool OnMessageReceived(const IPC::Message& message) override;
  // The read's bodies for the host go to EVENT together.
  void OnMessagesDispatched() override;

  int32_t id() const { return id_; }
  // 0 until connected. IO thread.
  int32_t peer_pid() const { return peer_pid_; }

 protected:
  ~IPC_ServerWorkerFilter() override;

 private:
  const int32_t id_;
  int32_t peer_pid_;  // IO thread
  bool connected_;    // IO thread: a client proved the secret
  IPC_HostWeakRef<IPC_ServerFilterHost> host_;
  IPC_ReadHost<IPC_ServerFilterHost> read_host_;
};

// On the client's worker channel: routing messages go to the client host; a
// failure is reported as (server id, server pid, STATUS_ERROR), the server id
// being the server pid + 10000 (both 0 when it failed before connecting).
class IPC_ClientWorkerFilter : public IPC_MessageFilter {
 public:
  // REQUIRES: `host` is alive.
  explicit IPC_ClientWorkerFilter(IPC_ClientFilterHost* host);

  // No further host call is made. Any thread.
  void Detach();

  void OnChannelConnected(int32_t peer_pid) override;
  void OnChannelError() override;
  void OnChannelClosing() override;
  bool OnMessageReceived(const IPC::Message& message) override;
  void OnMessagesDispatched() override;

  // 0 until connected. IO thread.
  int32_t server_id() const { return server_id_; }
  int32_t peer_pid() const { return peer_pid_; }

 protected:
  ~IPC_ClientWorkerFilter() override;

 private:
  int32_t server_id_;  // IO thread
  int32_t peer_pid_;   // IO thread
  IPC_HostWeakRef<IPC_ClientFilterHost> host_;
  IPC_ReadHost<IPC_ClientFilterHost> read_host_;
};

#endif  // ZUVO_IPC_CHANNEL_IPC_MSGFILTER_H_
