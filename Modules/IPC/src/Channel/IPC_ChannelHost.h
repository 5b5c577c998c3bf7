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
// through IPC_HostWeakRef, which any thread may upgrade to a counted
// reference: the upgrade and the release of a host's last reference are
// serialised by the lock of the host's IPC_ChannelHostLink (see Release), so a
// filter either gets a live, counted host or none, never one being destroyed.
//
// IPC_ChannelHost, IPC_MsgBuffer and the weak link are defined in this header;
// IPC_ServerChannelHost and IPC_ClientChannelHost in IPC_ChannelHostImpl.cc.
#ifndef ZUVO_IPC_CHANNEL_IPC_CHANNELHOST_H_
#define ZUVO_IPC_CHANNEL_IPC_CHANNELHOST_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Channel/IPC_Channel.h"
#include "Channel/IPC_ChannelMessages.h"
#include "Channel/IPC_DeliveryQueue.h"
#include "base/memory/ref_counted.h"
#include "base/memory/scoped_ptr.h"
#include "base/memory/weak_ptr.h"
#include "base/synchronization/lock.h"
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
// filters, `event` every delegate call.
struct IPC_HostRunners {
  scoped_refptr<base::SingleThreadTaskRunner> main;
  scoped_refptr<base::SingleThreadTaskRunner> io;
  scoped_refptr<base::SingleThreadTaskRunner> event;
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

// The shared half of the weak references to one host: a pointer that the
// host's last release clears under lock_. Any thread.
class IPC_ChannelHostLink : public base::RefCountedThreadSafe<IPC_ChannelHostLink> {
 public:
  IPC_ChannelHostLink(const IPC_ChannelHostLink&) = delete;
  IPC_ChannelHostLink& operator=(const IPC_ChannelHostLink&) = delete;

  // A counted reference to the host, or null once it is being destroyed.
  inline scoped_refptr<IPC_ChannelHost> Get();

 private:
  friend class base::RefCountedThreadSafe<IPC_ChannelHostLink>;
  friend class IPC_ChannelHost;
  explicit IPC_ChannelHostLink(IPC_ChannelHost* host) : host_(host) {}
  ~IPC_ChannelHostLink() = default;

  base::Lock lock_;
  IPC_ChannelHost* host_;  // guarded by lock_; null once the count hit 0
};

// Base of both hosts. Virtual operations in slot order.
class IPC_ChannelHost : public base::RefCountedThreadSafe<IPC_ChannelHost> {
 public:
  // Told, on EVENT, what the host sees. Owned by the host.
  class MessageDelegate {
   public:
    virtual ~MessageDelegate() {}
    // (status, channel or server id, peer process id).
    virtual void OnChannelStatus(IPC_ChannelBase::Status status, int a, int b) = 0;
    // `data` (`size` bytes, never empty) is writable and valid during the
    // call only: it lies in storage that the batch it came in reuses.
    virtual void OnMessageReceived(int sender_id, char* data, unsigned int size, int tag) = 0;
    // The batch that the last calls came in has been delivered: what the
    // delegate kept for it may go. (A delegate deleted during a batch hears
    // nothing more; its successor hears this.)
    virtual void OnMessagesDelivered() {}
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

  // Hides the base's Release: the drop of the last reference and the
  // clearing of the weak link happen under the link's lock, so that
  // IPC_ChannelHostLink::Get never revives a host whose count reached 0.
  void Release() const {
    bool last;
    {
      base::AutoLock hold(link_->lock_);
      last = base::subtle::RefCountedThreadSafeBase::Release();
      if (last) link_->host_ = nullptr;
    }
    if (last) delete this;
  }

  // The weak link that filters hold. Any thread.
  IPC_ChannelHostLink* link() const { return link_.get(); }

 protected:
  explicit IPC_ChannelHost(const IPC_HostRunners& runners)
      : runners_(runners), link_(new IPC_ChannelHostLink(this)) {}
  virtual ~IPC_ChannelHost() {}

  const IPC_HostRunners& runners() const { return runners_; }

 private:
  const IPC_HostRunners runners_;
  const scoped_refptr<IPC_ChannelHostLink> link_;
};

scoped_refptr<IPC_ChannelHost> IPC_ChannelHostLink::Get() {
  base::AutoLock hold(lock_);
  // host_ is non-null only while its count is above 0, and the count cannot
  // reach 0 while lock_ is held, so this AddRef never revives a dying host.
  return scoped_refptr<IPC_ChannelHost>(host_);
}

// A weak reference to a host of type Host, upgraded under the link's lock
// (not a CAS): Get returns a counted reference or null. Reset detaches it.
// Any thread; lock_ guards link_.
template <class Host>
class IPC_HostWeakRef {
 public:
  IPC_HostWeakRef() = default;
  // REQUIRES: `host` is null or alive.
  explicit IPC_HostWeakRef(Host* host) : link_(host ? host->link() : nullptr) {}
  IPC_HostWeakRef(const IPC_HostWeakRef&) = delete;
  IPC_HostWeakRef& operator=(const IPC_HostWeakRef&) = delete;

  scoped_refptr<Host> Get() const {
    scoped_refptr<IPC_ChannelHostLink> link;
    {
      base::AutoLock hold(lock_);
      link = link_;
    }
    if (!link) return nullptr;
    scoped_refptr<IPC_ChannelHost> host = link->Get();
    return scoped_refptr<Host>(static_cast<Host*>(host.get()));
  }

  void Reset() {
    scoped_refptr<IPC_ChannelHostLink> old;
    base::AutoLock hold(lock_);
    old.swap(link_);
  }

 private:
  mutable base::Lock lock_;
  scoped_refptr<IPC_ChannelHostLink> link_;
};

// The server end of a service: a host channel under the service name, a
// pool of pending worker channels under generated names, and a table of the
// worker channels handed to clients.
//
// The private members below belong to IPC_ChannelHostImpl.cc and may change
// with it; the public operations are the contract with the filters and the
// service.
class IPC_ServerChannelHost : public IPC_ChannelHost,
                              public base::SupportsWeakPtr<IPC_ServerChannelHost> {
 public:
  explicit IPC_ServerChannelHost(const IPC_HostRunners& runners);

  // IPC_ChannelHost (MAIN unless stated).
  bool Start(const std::string& service_name) override;
  void Stop() override;
  Iterator* CreateIterator() override;
  void DestroyIterator(Iterator* iterator) override;
  int GetId() override;
  std::string GetName() override;
  void RegisterMessageDelegate(MessageDelegate* delegate) override;
  bool SendMessage(int target_id, IPC_MsgBuffer* buffer, int tag) override;
  // Straight to the client's channel through the routing table, without a
  // hop through MAIN; a broadcast is refused as a whole when any client's
  // channel is full. Any thread but IO.
  int SendUserMessage(int target_id, const void* data, unsigned int size) override;

  // Called by the filters on IO, with a reference held for the call.
  // The host channel failed (its client left): re-create it on MAIN.
  void OnHostChannelError();
  // The host channel failed before its client said hello (a client it could
  // not take, or a peer dropped at its deadline): re-created on MAIN after
  // the repair delay, so that a failure that repeats at once cannot spin.
  void OnHostChannelFailed();
  // Hands out the first pending worker channel's name ("" when none).
  std::string OnRequestService();
  // A worker channel `a` (peer process `b`) connected or failed.
  void OnChannelStatus(int a, int b, IPC_ChannelBase::Status status);
  // Worker channel `id` failed before its client proved the secret: it is
  // opened again under the same name on MAIN.
  void OnWorkerChannelFailed(int id);
  // A routing message from worker channel `sender` for `target`; `body`
  // points into the message being dispatched, and `charge` (null allowed)
  // is the receive charge that whoever keeps the bytes takes a reference to.
  // A body for the host is staged (copied, no lock) until FlushDeliveries.
  void OnRoutingMessage(int sender, int target, const IPC_RoutingView& body,
                        IPC::ByteCharge* charge);
  // Hands the staged bodies to EVENT, in order, under one lock, posting the
  // delivery only into an empty queue. Called when a read was dispatched,
  // and before a status is reported.
  void FlushDeliveries();

 protected:
  ~IPC_ServerChannelHost() override;

 private:
  class IteratorImpl;

  void CreateWorkerChannels(int count);
  void AddWorkerChannel(scoped_refptr<IPC_ServerChannel> channel);
  // The three steps of a handed-out worker channel that waits for its
  // client (MAIN): opened again after a failed peer, joined, or given up.
  void ReopenWorkerChannel(int id);
  void OnWorkerJoined(int id);
  // `self` keeps the host alive while the deadline's task waits.
  void ExpireWorkerChannel(scoped_refptr<IPC_ServerChannelHost> self, int id);
  // Opens `channel` under `name` with its worker filter. MAIN.
  void OpenWorkerChannel(const scoped_refptr<IPC_ServerChannel>& channel,
                         const std::string& name);
  // The filters that a worker channel opens with.
  IPC::ChannelProxy::FilterList WorkerFilters(const scoped_refptr<IPC_ServerChannel>& channel);
  void RecreateHostChannel();
  void HostChannelFailed();
  // Whether every pipe the host needs is open: the host channel, one pending
  // worker channel, and every worker channel to open again. MAIN.
  bool PipesOpen();
  // Opens what PipesOpen misses again after the repair delay: 10 ms, then
  // twice as long after each failure, up to 1 s. An open that fails logs one
  // ERROR when the failing starts and one line when everything is open
  // again; joined clients are served meanwhile. MAIN.
  void ScheduleRepair(bool open_failed);
  void Repair();
  // Opens the host channel under `name` with the host filter. MAIN.
  bool OpenHostChannel(const std::string& name);
  void DispatchToStatus(int a, int b, IPC_ChannelBase::Status status);
  void RemoveChannel(int id);
  // Takes `id` out of the routing table. MAIN.
  void EraseRoute(int id);
  void DeliverMessage(int sender, char* data, unsigned int size, int tag);
  // EVENT: tells the delegate that a batch was delivered.
  void EndDelivery();
  // EVENT: delivers what the delivery queue holds.
  void DeliverQueued();
  // Owns `message` whatever the result.
  bool RouteMessage(int sender, int target, IPC::Message* message);
  // Any thread: RouteMessage over the routing table instead of the channel
  // table, handing messages straight to the channels' IO work. Owns
  // `message` whatever the result.
  bool RouteDirect(int sender, int target, IPC::Message* message);
  // The routing table's channels that `target` names (all but `sender` for a
  // broadcast).
  std::vector<scoped_refptr<IPC_ServerChannel>> FindRoutes(int sender, int target);
  // The posted form of RouteMessage: a task that never runs frees it.
  void RouteOwnedMessage(int sender, int target, scoped_ptr<IPC::Message> message);
  // The posted form of RegisterMessageDelegate, on EVENT.
  void RegisterOwnedDelegate(scoped_ptr<MessageDelegate> delegate);
  void CloseAllChannels();

  scoped_refptr<IPC_ServerChannel> host_channel_;
  std::map<int, scoped_refptr<IPC_ServerChannel>> channels_;  // MAIN only
  // The channels handed to clients, for sends from any thread: an entry is
  // made on IO when the channel is handed out, before its client can send
  // anything, and removed with the channel table's. Guarded by routes_lock_.
  std::map<int, scoped_refptr<IPC_ServerChannel>> routes_;
  base::Lock routes_lock_;
  IPC_DeliveryQueue deliveries_;
  // Handed out, and no client has proved the secret yet, each with the
  // weak target of its join deadline: leaving the map invalidates it, so
  // that MAIN drops the deadline instead of waking for it. MAIN only.
  std::map<int, std::unique_ptr<base::WeakPtrFactory<IPC_ServerChannelHost>>> awaiting_;
  std::list<scoped_refptr<IPC_ServerChannel>> pending_;       // guarded by pending_lock_
  base::Lock pending_lock_;
  scoped_refptr<IPC_ServerHostFilter> host_filter_;
  int id_;
  std::string name_;
  MessageDelegate* delegate_;  // owned; EVENT
  // Set by Stop: late hand-outs and host channel errors open nothing. MAIN.
  bool stopped_;
  // The repair of pipes that could not be opened (MAIN): whether the host
  // channel's last open created its pipe, the worker channels whose reopen
  // failed, the next delay (0 while nothing fails), whether a repair is
  // queued, and whether the failing was logged.
  bool host_channel_open_;
  std::set<int> reopen_;
  int repair_delay_ms_;
  bool repair_scheduled_;
  bool repair_logged_;
};

// The client end of a service: joins through a probe channel on the service
// name, then moves to its private worker channel.
//
// As above, the private members belong to IPC_ChannelHostImpl.cc.
class IPC_ClientChannelHost : public IPC_ChannelHost,
                              public base::SupportsWeakPtr<IPC_ClientChannelHost> {
 public:
  explicit IPC_ClientChannelHost(const IPC_HostRunners& runners);

  // IPC_ChannelHost. Start and Stop on MAIN; SendMessage from any thread
  // but IO.
  bool Start(const std::string& service_name) override;
  void Stop() override;
  Iterator* CreateIterator() override;
  void DestroyIterator(Iterator* iterator) override;
  int GetId() override;
  std::string GetName() override;
  void RegisterMessageDelegate(MessageDelegate* delegate) override;
  bool SendMessage(int target_id, IPC_MsgBuffer* buffer, int tag) override;
  // Charges the worker channel's send budget first (IPC_SEND_QUEUE_FULL when
  // it is full). Any thread but IO.
  int SendUserMessage(int target_id, const void* data, unsigned int size) override;

  // Called by the client worker filter on IO, with a reference held.
  // The worker channel failed: (server id, server pid, STATUS_ERROR).
  void OnChannelStatus(int a, int b, IPC_ChannelBase::Status status);
  // A routing message from endpoint `sender`; `body` points into the
  // message being dispatched, `charge` as for the server. Staged until
  // FlushDeliveries.
  void OnRoutingMessage(int sender, const IPC_RoutingView& body, IPC::ByteCharge* charge);
  // As the server's: the staged bodies go to EVENT in one hand-off.
  void FlushDeliveries();

 protected:
  ~IPC_ClientChannelHost() override;

 private:
  class IteratorImpl;

  void NotifyStatus(int a, int b, IPC_ChannelBase::Status status);
  void DeliverMessage(int sender, char* data, unsigned int size, int tag);
  void EndDelivery();
  // EVENT: delivers what the delivery queue holds.
  void DeliverQueued();
  // The posted form of RegisterMessageDelegate, on EVENT.
  void RegisterOwnedDelegate(scoped_ptr<MessageDelegate> delegate);

  scoped_refptr<IPC_ClientChannel> worker_channel_;
  std::string name_;
  int id_;
  MessageDelegate* delegate_;  // owned; EVENT
  bool connected_;
  // The worker channel's filter, detached by Stop. MAIN.
  scoped_refptr<IPC_ClientWorkerFilter> worker_filter_;
  IPC_DeliveryQueue deliveries_;
};

#endif  // ZUVO_IPC_CHANNEL_IPC_CHANNELHOST_H_
