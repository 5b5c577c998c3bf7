// Channel hosts: the endpoint object behind one IPC service. A host owns the
// module channels (IPC_Channel.h), turns what their filters (IPC_MsgFilter.h)
// report into calls of one message delegate, and routes messages between
// endpoints by routing id.
//
// Threads: a host is made with the task runners of its threads
// (IPC_HostRunners) and posts only through them. Management (Start, Stop,
// the channel table, routing) on MAIN; every delegate call on EVENT; the
// filter-facing operations (On*) on IO, where they only post work (the
// server's OnRequestService also takes the pending lock).
//
// Ownership and lifetime: a host is reference counted (the service, every
// posted task, and each filter call hold references) and is destroyed on
// whichever thread drops the last one. It owns its delegate. Filters reach it
// through the interfaces of IPC_FilterHost.h and IPC_HostWeakRef, which any
// thread may upgrade to a counted reference: the upgrade and the release of
// a host's last reference are serialised by the lock of the host's
// IPC_HostLink (see Release), so a filter either gets a live, counted host or
// none, never one being destroyed.
//
// This header is what the service and other users need: IPC_ChannelHost, its
// delegate and iterator, IPC_MsgBuffer, the routing ids and the two
// factories. The concrete hosts, IPC_ServerChannelHost and
// IPC_ClientChannelHost, are declared in IPC_ChannelHostImpl.h, which only
// the host's own files (and their tests) include.
#ifndef ZUVO_IPC_CHANNEL_IPC_CHANNELHOST_H_
#define ZUVO_IPC_CHANNEL_IPC_CHANNELHOST_H_

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "Channel/IPC_Channel.h"
#include "Channel/IPC_DispatchRunner.h"
#include "Channel/IPC_FilterHost.h"
#include "base/memory/ref_counted.h"
#include "base/task_runner.h"
#include "ipc/ipc_byte_budget.h"
#include "zuvogame/ipc.h"

// The target that means the server host itself (not the host's own id).
constexpr int HOST_ROUTING_ID = 10000;
// The target that means every worker channel except the sender's; as an id,
// also "no id known yet".
constexpr int BROADCAST_ROUTING_ID = -1;

class IPC_ChannelHost;
class IPC_ClientWorkerFilter;

// The threads a host works on, as the task runners it is made with: `main`
// manages it (start and stop, its channels, routing: MAIN for a server, the
// client's own thread for a client), `io` runs its channels' pipes and
// filters, `event` every delegate call. `dispatch`, when set, is `event`
// too: the application runs the delegate calls, and a delivery batch yields
// when the application's run has made as many as it asked for.
struct IPC_HostRunners {
  scoped_refptr<base::SingleThreadTaskRunner> main;
  scoped_refptr<base::SingleThreadTaskRunner> io;
  scoped_refptr<base::SingleThreadTaskRunner> event;
  scoped_refptr<IPC_DispatchRunner> dispatch;
};
class IPC_ServerHostFilter;

// A message body handed to delegates: a copy of the bytes. Reference counted
// (atomic) without a virtual destructor; whoever passes one holds a reference
// for the duration of the call. A body read from a channel holds that
// channel's receive charge until it goes, so that the channel reads on only
// as fast as bodies are delivered.
class IPC_MsgBuffer : public base::RefCountedThreadSafe<IPC_MsgBuffer> {
 public:
  // Copies `size` bytes; a null pointer or zero size gives an empty buffer.
  IPC_MsgBuffer(const void* data, size_t size)
      : bytes_(data && size ? static_cast<const char*>(data) : nullptr,
               data && size ? static_cast<const char*>(data) + size : nullptr) {}
  // Takes `bytes` over without copying them.
  explicit IPC_MsgBuffer(std::vector<char>&& bytes) : bytes_(std::move(bytes)) {}
  IPC_MsgBuffer(const IPC_MsgBuffer&) = delete;
  IPC_MsgBuffer& operator=(const IPC_MsgBuffer&) = delete;

  // The first byte, or null when empty.
  char* Data() { return bytes_.empty() ? nullptr : bytes_.data(); }
  const char* Data() const { return bytes_.empty() ? nullptr : bytes_.data(); }
  unsigned int Size() const { return static_cast<unsigned int>(bytes_.size()); }

  // Holds `charge` (null allowed) until the buffer goes.
  void set_charge(IPC::ByteCharge* charge) { charge_ = charge; }

 private:
  friend class base::RefCountedThreadSafe<IPC_MsgBuffer>;
  ~IPC_MsgBuffer() = default;

  std::vector<char> bytes_;
  scoped_refptr<IPC::ByteCharge> charge_;
};

// Base of both hosts. Virtual operations in slot order.
class IPC_ChannelHost : public base::RefCountedThreadSafe<IPC_ChannelHost> {
 public:
  // Told, on EVENT, what the host sees. Owned by the host.
  class MessageDelegate {
   public:
    virtual ~MessageDelegate() {}
    // A channel connected or failed: on a server, worker channel
    // `channel_id` and its client's process `peer_pid`; on a client, the
    // server's id and process.
    virtual void OnChannelStatus(IPC_ChannelBase::Status status, int channel_id,
                                 int peer_pid) = 0;
    // `data` (`size` bytes, never empty) is writable and valid during the
    // call only: it lies in storage that the batch it came in reuses.
    virtual void OnMessageReceived(int sender_id, char* data, unsigned int size, int tag) = 0;
    // The batch that the last calls came in has been delivered: what the
    // delegate kept for it may go. (A delegate deleted during a batch hears
    // nothing more; its successor hears this.)
    virtual void OnMessagesDelivered() {}
    // Server: whether all its pipes are open (clients can join) or it waits
    // for them (another process has the name, or resources ran out). Told
    // once when it starts, then at each change.
    virtual void OnServingChanged(bool /*serving*/) {}
  };

  class Iterator {
   public:
    virtual ~Iterator() {}
    // Each channel once, then null. The channel is not owned by the caller.
    virtual IPC_ChannelBase* Next() = 0;
  };

  virtual bool Start(const std::string& service_name) = 0;
  virtual void Stop() = 0;
  virtual Iterator* CreateIterator() = 0;
  // Deletes `iterator` when non-null.
  virtual void DestroyIterator(Iterator* iterator) = 0;
  virtual int GetId() = 0;
  virtual std::string GetName() = 0;
  // Takes ownership of `delegate` (null allowed); the registration happens
  // on EVENT.
  virtual void RegisterMessageDelegate(MessageDelegate* delegate) = 0;
  virtual bool SendMessage(int target_id, IPC_MsgBuffer* buffer, int tag) = 0;
  // The application's send (tag -1) from any thread but IO: an IPC_SEND_*
  // result of zuvogame/ipc.h, IPC_SEND_QUEUE_FULL when the channel towards
  // `target_id` holds too much unsent. The default hands it to SendMessage.
  virtual int SendUserMessage(int target_id, const void* data, unsigned int size) {
    scoped_refptr<IPC_MsgBuffer> buffer(new IPC_MsgBuffer(data, size));
    return SendMessage(target_id, buffer.get(), -1) ? IPC_SEND_ACCEPTED : IPC_SEND_REFUSED;
  }
  // The id that the server host's own messages carry: a server's is its own
  // id, a client's the server's (learnt when it joined; -1 before).
  virtual int GetServerId() { return GetId(); }
  // The send budgets of the channels that SendUserMessage writes to now,
  // each counting the application's messages not yet written. Any thread.
  virtual std::vector<scoped_refptr<IPC::ByteBudget>> SendBudgets() { return {}; }
  // After a Start that failed: why, as an IPC_ERROR_* of zuvogame/ipc.h. A
  // server's start fails only for want of resources.
  virtual int StartError() const { return IPC_ERROR_OUT_OF_RESOURCES; }
  // After a Start that failed: how often it tried to open the service's
  // pipe (a client; 0 for a server), for the log.
  virtual int StartTries() const { return 0; }

  // Hides the base's Release: the drop of the last reference and the
  // marking of the weak link as dead happen under the link's lock, so that
  // IPC_HostWeakRef::Get never revives a host whose count reached 0.
  void Release() const {
    if (link_->ReleaseHost(
            [this] { return base::subtle::RefCountedThreadSafeBase::Release(); }))
      delete this;
  }

  // The weak link that filters hold. Any thread.
  IPC_HostLink* link() const { return link_.get(); }

 protected:
  explicit IPC_ChannelHost(const IPC_HostRunners& runners)
      : runners_(runners), link_(new IPC_HostLink) {}
  virtual ~IPC_ChannelHost() {}

  const IPC_HostRunners& runners() const { return runners_; }

 private:
  const IPC_HostRunners runners_;
  const scoped_refptr<IPC_HostLink> link_;
};

// The two hosts, as the service makes them (see IPC_ChannelHostImpl.h).
scoped_refptr<IPC_ChannelHost> IPC_NewServerChannelHost(const IPC_HostRunners& runners);
// `join_timeout_ms` (above 0): how long the client's whole join may take.
scoped_refptr<IPC_ChannelHost> IPC_NewClientChannelHost(const IPC_HostRunners& runners,
                                                        int join_timeout_ms);

#endif  // ZUVO_IPC_CHANNEL_IPC_CHANNELHOST_H_
