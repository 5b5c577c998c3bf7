// The two channel hosts, for their own files and their tests; everyone else
// uses IPC_ChannelHost.h (the base, the factories). The hosts' code is in
// IPC_ChannelHostImpl.cc; what each host keeps of its worker channels, its
// pipe repair and its iterators are roles of their own (IPC_WorkerChannels.h,
// IPC_PipeRepair.h, IPC_HostIterators.h).
//
// Each host implements its filters' interface (IPC_FilterHost.h): those
// calls come on IO with a reference held for the call, and only post work
// or take a leaf lock.
#ifndef ZUVO_IPC_CHANNEL_IPC_CHANNELHOSTIMPL_H_
#define ZUVO_IPC_CHANNEL_IPC_CHANNELHOSTIMPL_H_

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Channel/IPC_Channel.h"
#include "Channel/IPC_ChannelHost.h"
#include "Channel/IPC_ChannelMessages.h"
#include "Channel/IPC_DeliveryQueue.h"
#include "Channel/IPC_FilterHost.h"
#include "Channel/IPC_PipeRepair.h"
#include "Channel/IPC_WorkerChannels.h"
#include "base/memory/ref_counted.h"
#include "base/memory/scoped_ptr.h"
#include "base/memory/weak_ptr.h"
#include "ipc/ipc_byte_budget.h"
#include "ipc/ipc_channel_proxy.h"

class IPC_ClientWorkerFilter;
class IPC_ServerHostFilter;

// A host that is also its filters' host (FilterHost, of IPC_FilterHost.h):
// one reference count and one weak link serve both.
template <class FilterHost>
class IPC_FilterChannelHost : public IPC_ChannelHost, public FilterHost {
 public:
  void AddRef() const override { IPC_ChannelHost::AddRef(); }
  void Release() const override { IPC_ChannelHost::Release(); }
  IPC_HostLink* link() const override { return IPC_ChannelHost::link(); }

 protected:
  explicit IPC_FilterChannelHost(const IPC_HostRunners& runners) : IPC_ChannelHost(runners) {}
};

// The server end of a service: a host channel under the service name, a
// pool of pending worker channels under generated names, and a table of the
// worker channels handed to clients.
class IPC_ServerChannelHost : public IPC_FilterChannelHost<IPC_ServerFilterHost>,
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
  std::vector<scoped_refptr<IPC::ByteBudget>> SendBudgets() override;

  // IPC_ServerFilterHost, on IO. OnHostChannelError re-creates the host
  // channel on MAIN; OnHostChannelFailed after the repair delay.
  // FlushDeliveries hands the staged bodies to EVENT, in order, under one
  // lock, posting the delivery only into an empty queue.
  void OnHostChannelError() override;
  void OnHostChannelFailed() override;
  std::string OnRequestService() override;
  void OnChannelStatus(int channel_id, int peer_pid,
                       IPC_ChannelBase::Status status) override;
  void OnWorkerChannelFailed(int channel_id) override;
  void OnRoutingMessage(int sender, int target, const IPC_RoutingView& body,
                        IPC::ByteCharge* charge) override;
  void FlushDeliveries() override;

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
  IPC::ChannelProxy::FilterList WorkerFilters(
      const scoped_refptr<IPC_ServerChannel>& channel);
  void RecreateHostChannel();
  void HostChannelFailed();
  // Whether every pipe the host needs is open: the host channel, one pending
  // worker channel, and every worker channel to open again. MAIN.
  bool PipesOpen();
  // Opens what PipesOpen misses again after the repair delay
  // (IPC_PipeRepair). An open that fails logs one ERROR when the failing
  // starts and one line when everything is open again; joined clients are
  // served meanwhile. MAIN.
  void ScheduleRepair(bool open_failed);
  void Repair();
  // Opens the host channel under `name` with the host filter. MAIN.
  bool OpenHostChannel(const std::string& name);
  void DispatchToStatus(int channel_id, int peer_pid, IPC_ChannelBase::Status status);
  // MAIN: tells the delegate (on EVENT) when serving changed.
  void ReportServing(bool serving);
  // EVENT.
  void NotifyServing(bool serving);
  void RemoveChannel(int id);
  void DeliverMessage(int sender, char* data, unsigned int size, int tag);
  // EVENT: tells the delegate that a batch was delivered.
  void EndDelivery();
  // EVENT: delivers what the delivery queue holds.
  void DeliverQueued();
  // Owns `message` whatever the result.
  bool RouteMessage(int sender, int target, IPC::Message* message);
  // Any thread: RouteMessage over the routes instead of the table, handing
  // messages straight to the channels' IO work. Owns `message` whatever
  // the result.
  bool RouteDirect(int sender, int target, IPC::Message* message);
  // The posted form of RouteMessage: a task that never runs frees it.
  void RouteOwnedMessage(int sender, int target, scoped_ptr<IPC::Message> message);
  // The posted form of RegisterMessageDelegate, on EVENT.
  void RegisterOwnedDelegate(scoped_ptr<MessageDelegate> delegate);

  scoped_refptr<IPC_ServerChannel> host_channel_;
  IPC_WorkerChannels workers_;
  IPC_DeliveryQueue deliveries_;
  // Handed out, and no client has proved the secret yet, each with the
  // weak target of its join deadline: leaving the map invalidates it, so
  // that MAIN drops the deadline instead of waking for it. MAIN only.
  std::map<int, std::unique_ptr<base::WeakPtrFactory<IPC_ServerChannelHost>>> awaiting_;
  scoped_refptr<IPC_ServerHostFilter> host_filter_;
  int id_;
  std::string name_;
  MessageDelegate* delegate_;  // owned; EVENT
  // Set by Stop: late hand-outs and host channel errors open nothing. MAIN.
  bool stopped_;
  IPC_PipeRepair repair_;  // MAIN
  // What the delegate was last told: 0 nothing yet, 1 serving, 2 standby.
  // MAIN.
  int serving_reported_;
  // Shared by the host channel and every worker channel: whom they take,
  // and the client processes turned away from all of them.
  const std::shared_ptr<platform::PipeGuard> pipe_guard_;
};

// The client end of a service: joins through a probe channel on the service
// name, then moves to its private worker channel.
class IPC_ClientChannelHost : public IPC_FilterChannelHost<IPC_ClientFilterHost>,
                              public base::SupportsWeakPtr<IPC_ClientChannelHost> {
 public:
  explicit IPC_ClientChannelHost(const IPC_HostRunners& runners);

  // IPC_ChannelHost. Start and Stop on the host's MAIN (the client's own
  // thread); SendMessage from any thread but IO.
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
  int GetServerId() override { return server_id_; }
  std::vector<scoped_refptr<IPC::ByteBudget>> SendBudgets() override;

  // Before Start: how long the whole join may take (ms, above 0).
  void set_join_timeout_ms(int timeout_ms) { join_timeout_ms_ = timeout_ms; }
  // After a Start that failed: why, as an IPC_ERROR_* of zuvogame/ipc.h
  // (IPC_ERROR_TURNED_AWAY for a server of another user: the join then ends
  // at once, nothing sent).
  int join_error() const { return join_error_; }
  int StartError() const override { return join_error_; }
  int StartTries() const override { return join_tries_; }

  // IPC_ClientFilterHost, on IO.
  void OnChannelStatus(int server_id, int server_pid,
                       IPC_ChannelBase::Status status) override;
  void OnRoutingMessage(int sender, const IPC_RoutingView& body,
                        IPC::ByteCharge* charge) override;
  void FlushDeliveries() override;

  // Who may serve this client: tests hand in a guard that makes the
  // server's user up. Null (the default): servers of this process's user.
  // Before Start; MAIN.
  void set_pipe_guard(std::shared_ptr<platform::PipeGuard> guard) {
    pipe_guard_ = std::move(guard);
  }

 protected:
  ~IPC_ClientChannelHost() override;

 private:
  class IteratorImpl;

  void NotifyStatus(int server_id, int server_pid, IPC_ChannelBase::Status status);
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
  // The server host's id (its host channel's), from the join. Written by
  // Start only.
  int server_id_;
  int join_timeout_ms_;
  int join_error_;
  int join_tries_;  // opens of the host pipe by the last Start
  std::shared_ptr<platform::PipeGuard> pipe_guard_;  // MAIN
};

#endif  // ZUVO_IPC_CHANNEL_IPC_CHANNELHOSTIMPL_H_
