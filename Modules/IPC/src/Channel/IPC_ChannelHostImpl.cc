// The server and client channel hosts (see IPC_ChannelHostImpl.h).
//
// Server join, as seen here: a client opens the host channel (named after
// the service) and asks for service; OnRequestService (IO) hands it the name
// of the first pending worker channel, and AddWorkerChannel (MAIN) moves that
// channel into the table and opens the next pending one. When the client
// closes its probe, the host channel fails and RecreateHostChannel (MAIN)
// opens it again for the next client.
#include "Channel/IPC_ChannelHostImpl.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "Channel/IPC_HostIterators.h"
#include "Channel/IPC_MsgFilter.h"
#include "Platform/win_error.h"
#include "base/bind.h"
#include "base/location.h"
#include "base/logging.h"
#include "base/memory/scoped_ptr.h"
#include "base/threading/platform_thread.h"
#include "base/time.h"

namespace {

// Attempts to open the probe, and the pause after each failed one. A server
// whose one instance is taken (kErrorPipeBusy: the system keeps no backlog
// of waiting clients) is tried again at the same pace for as long as the
// join may take instead: the instance frees up when the client on it has
// its worker, or when the join deadline drops a peer that holds it.
constexpr int kClientOpenAttempts = 3;
constexpr int kClientRetryPauseMs = 200;
// How long a client's Stop waits for the server to have read what the
// client sent before closing; below the service's 2000 ms shutdown wait.
constexpr int kClientFlushTimeoutMs = 1500;

// How long a handed-out worker channel waits for its client: as long as the
// client's own join may take.
constexpr int kWorkerJoinTimeoutMs = kIPCClientRequestTimeoutMs;

// A channel status travels to EVENT in the delivery queue, among the bodies
// read before and after it, so that the delegate hears of a join before the
// client's first message and of a leave after its last. Its item carries
// this tag (no message has it: a plain one is -1) and the status and peer
// process id as its bytes.
constexpr int kStatusTag = INT_MIN;

struct StatusItem {
  int32_t status;
  int32_t peer_pid;
};

void StageStatus(IPC_DeliveryQueue* queue, int channel_id, int peer_pid,
                 IPC_ChannelBase::Status status) {
  const StatusItem item = {static_cast<int32_t>(status), peer_pid};
  queue->Stage(channel_id, reinterpret_cast<const char*>(&item), sizeof(item), kStatusTag,
               nullptr);
}

bool ReadStatus(const char* data, unsigned int size, int tag, IPC_ChannelBase::Status* status,
                int* peer_pid) {
  if (tag != kStatusTag || size != sizeof(StatusItem)) return false;
  StatusItem item;
  std::memcpy(&item, data, sizeof(item));
  *status = static_cast<IPC_ChannelBase::Status>(item.status);
  *peer_pid = item.peer_pid;
  return true;
}

// The messages and bytes that `budgets` hold, for the WARNING of a stop
// that drops them.
void LogDroppedMessages(const std::string& name,
                        const std::vector<scoped_refptr<IPC::ByteBudget>>& budgets) {
  size_t messages = 0, bytes = 0;
  for (const scoped_refptr<IPC::ByteBudget>& budget : budgets) {
    size_t m = 0, b = 0;
    budget->Unsent(&m, &b);
    messages += m;
    bytes += b;
  }
  if (messages == 0) return;
  LOG(WARNING) << "IPC service \"" << name << "\" dropped " << messages << " accepted messages ("
               << bytes << " bytes) that were not written when it stopped";
}

}  // namespace

// ---------------------------------------------------------------------------
// IPC_ServerChannelHost

namespace {

// The delegate's replacement, as both hosts do it: on EVENT at once (the same
// delegate again is kept; the one replaced is deleted). False off EVENT, where
// the caller posts the call there.
bool ReplaceDelegateOnEvent(base::SingleThreadTaskRunner* event,
                            IPC_ChannelHost::MessageDelegate** slot,
                            IPC_ChannelHost::MessageDelegate* delegate) {
  if (!event->IsOnTargetThread()) return false;
  if (delegate != *slot) {
    delete *slot;
    *slot = delegate;
  }
  return true;
}

}  // namespace

IPC_ServerChannelHost::IPC_ServerChannelHost(const IPC_HostRunners& runners)
    : IPC_FilterChannelHost(runners),
      host_channel_(new IPC_ServerChannel(runners.io)),
      id_(-1),
      delegate_(nullptr),
      stopped_(false),
      serving_reported_(0),
      pipe_guard_(std::make_shared<platform::PipeGuard>()) {
  host_channel_->set_pipe_guard(pipe_guard_);
}

IPC_ServerChannelHost::~IPC_ServerChannelHost() {
  delete delegate_;
  if (host_filter_) host_filter_->Detach();
}

bool IPC_ServerChannelHost::Start(const std::string& service_name) {
  if (host_filter_) host_filter_->Detach();
  host_filter_ = new IPC_ServerHostFilter(this);
  if (!OpenHostChannel(service_name)) return false;
  name_ = service_name;
  stopped_ = false;
  // Told before a client can be handed a worker channel, so before its join;
  // a worker channel that cannot be opened reports the standby.
  ReportServing(repair_.host_channel_open());
  CreateWorkerChannels(1);
  // A pipe that cannot be opened now (the name is another process's, no
  // descriptor is left) is opened again until it works.
  if (!PipesOpen()) ScheduleRepair(true);
  return true;
}

void IPC_ServerChannelHost::Stop() {
  stopped_ = true;
  repair_.Clear();
  awaiting_.clear();
  LogDroppedMessages(name_, SendBudgets());
  workers_.CloseAll();
  host_channel_->Close();
  if (host_filter_) host_filter_->Detach();
}

IPC_ChannelHost::Iterator* IPC_ServerChannelHost::CreateIterator() {
  return new IteratorImpl(workers_.table());
}

void IPC_ServerChannelHost::DestroyIterator(Iterator* iterator) { delete iterator; }

int IPC_ServerChannelHost::GetId() {
  if (id_ == -1) id_ = host_channel_->GetId();
  return id_;
}

std::string IPC_ServerChannelHost::GetName() { return host_channel_->GetName(); }

void IPC_ServerChannelHost::RegisterMessageDelegate(MessageDelegate* delegate) {
  if (ReplaceDelegateOnEvent(runners().event.get(), &delegate_, delegate)) return;
  // A task that never runs deletes the delegate with it.
  runners().event->PostTask(TASK_LOCATION("IPC_ServerChannelHost::RegisterMessageDelegate", __LINE__),
      base::Bind(&IPC_ServerChannelHost::RegisterOwnedDelegate, this,
                 base::Passed(scoped_ptr<MessageDelegate>(delegate))));
}

void IPC_ServerChannelHost::RegisterOwnedDelegate(scoped_ptr<MessageDelegate> delegate) {
  RegisterMessageDelegate(delegate.release());
}

bool IPC_ServerChannelHost::SendMessage(int target_id, IPC_MsgBuffer* buffer, int tag) {
  const int id = GetId();
  if (target_id == id || !buffer || buffer->Size() == 0) return false;
  IPC::Message* message = new ChannelMsg_RoutingMessage(
      id, buffer->Data(), static_cast<int>(buffer->Size()), false, tag);
  return RouteMessage(id, target_id, message);
}

void IPC_ServerChannelHost::OnHostChannelError() {
  runners().main->PostTask(TASK_LOCATION("IPC_ServerChannelHost::OnHostChannelError", __LINE__),
                       base::Bind(&IPC_ServerChannelHost::RecreateHostChannel, this));
}

void IPC_ServerChannelHost::OnHostChannelFailed() {
  runners().main->PostTask(TASK_LOCATION("IPC_ServerChannelHost::OnHostChannelFailed", __LINE__),
                       base::Bind(&IPC_ServerChannelHost::HostChannelFailed, this));
}

std::string IPC_ServerChannelHost::OnRequestService() {
  scoped_refptr<IPC_ServerChannel> channel = workers_.HandOut();
  if (!channel) return std::string();
  std::string name = channel->GetName();
  runners().main->PostTask(TASK_LOCATION("IPC_ServerChannelHost::OnRequestService", __LINE__),
                       base::Bind(&IPC_ServerChannelHost::AddWorkerChannel, this, channel));
  return name;
}

void IPC_ServerChannelHost::OnChannelStatus(int channel_id, int peer_pid,
                                            IPC_ChannelBase::Status status) {
  if (status == IPC_ChannelBase::STATUS_CONNECTED) {
    runners().main->PostTask(
        TASK_LOCATION("IPC_ServerChannelHost::OnChannelStatus", __LINE__),
        base::Bind(&IPC_ServerChannelHost::OnWorkerJoined, this, channel_id));
  }
  // In order with the bodies read before and after it (DispatchToStatus on
  // EVENT).
  StageStatus(&deliveries_, channel_id, peer_pid, status);
  FlushDeliveries();
}

void IPC_ServerChannelHost::OnRoutingMessage(int sender, int target,
                                             const IPC_RoutingView& body,
                                             IPC::ByteCharge* charge) {
  if (body.size == 0) return;
  if (target == HOST_ROUTING_ID) {
    // Handed to EVENT with the rest of the read by FlushDeliveries.
    deliveries_.Stage(sender, body.data, body.size, body.tag, charge);
    return;
  }
  // Straight on from here: the routing table needs no MAIN. The message
  // keeps the sender's receive charge until it is written to the target, so
  // a slow target slows its sender down.
  IPC::Message* message = new ChannelMsg_RoutingMessage(
      sender, body.data, static_cast<int>(body.size), body.flag, body.tag);
  message->set_charge(charge);
  RouteDirect(sender, target, message);
}

void IPC_ServerChannelHost::FlushDeliveries() {
  if (deliveries_.Flush()) {
    runners().event->PostTask(TASK_LOCATION("IPC_ServerChannelHost::FlushDeliveries", __LINE__),
                         base::Bind(&IPC_ServerChannelHost::DeliverQueued, this));
  }
}

void IPC_ServerChannelHost::OnWorkerChannelFailed(int channel_id) {
  runners().main->PostTask(
      TASK_LOCATION("IPC_ServerChannelHost::OnWorkerChannelFailed", __LINE__),
      base::Bind(&IPC_ServerChannelHost::ReopenWorkerChannel, this, channel_id));
}

void IPC_ServerChannelHost::CreateWorkerChannels(int count) {
  for (int i = 0; i < count; ++i) {
    scoped_refptr<IPC_ServerChannel> channel(new IPC_ServerChannel(runners().io));
    channel->set_pipe_guard(pipe_guard_);
    if (!channel->OpenWithFilters(std::string(), WorkerFilters(channel))) return;
    if (!channel->pipe_created()) {
      // Repaired later: a client asking meanwhile gets an empty name.
      channel->Close();
      ScheduleRepair(true);
      return;
    }
    workers_.AddPending(channel);
  }
}

void IPC_ServerChannelHost::OpenWorkerChannel(const scoped_refptr<IPC_ServerChannel>& channel,
                                              const std::string& name) {
  // The client it is meant for may wait in the backlog already, with its
  // hello and id query queued: the filters open with the channel, in the
  // one IO task that connects it, before IO reads any of that.
  channel->OpenWithFilters(name, WorkerFilters(channel));
  if (!channel->pipe_created()) {
    channel->Close();
    repair_.AddReopen(channel->GetId());
    ScheduleRepair(true);
    return;
  }
  repair_.EraseReopen(channel->GetId());
}

IPC::ChannelProxy::FilterList IPC_ServerChannelHost::WorkerFilters(
    const scoped_refptr<IPC_ServerChannel>& channel) {
  return IPC::ChannelProxy::FilterList{new IPC_ServerWorkerFilter(channel->GetId(), this)};
}

void IPC_ServerChannelHost::AddWorkerChannel(scoped_refptr<IPC_ServerChannel> channel) {
  // A hand-out that raced with Stop: the client's channel is closed with the
  // others' and no new one is opened.
  if (stopped_) {
    channel->Close();
    return;
  }
  const int id = channel->GetId();
  workers_.Add(channel);
  auto& deadline = awaiting_[id];
  deadline.reset(new base::WeakPtrFactory<IPC_ServerChannelHost>(this));
  runners().main->PostDelayedTask(TASK_LOCATION("IPC_ServerChannelHost::AddWorkerChannel", __LINE__),
                              base::Bind(&IPC_ServerChannelHost::ExpireWorkerChannel,
                                         deadline->GetWeakPtr(),
                                         scoped_refptr<IPC_ServerChannelHost>(this), id),
                              static_cast<int64_t>(kWorkerJoinTimeoutMs));
  CreateWorkerChannels(1);
}

void IPC_ServerChannelHost::ReopenWorkerChannel(int id) {
  if (stopped_) return;
  scoped_refptr<IPC_ServerChannel> channel = workers_.Find(id);
  if (channel) {
    if (!awaiting_.count(id)) return;  // its client is in; a late report
  } else {
    channel = workers_.FindPending(id);
  }
  // Gone meanwhile (expired, or removed by Stop).
  if (!channel) return;
  // The failed pipe is closed already; the new instance keeps the name and
  // the secret that the client was (or will be) given.
  const std::string name = channel->GetName();
  channel->Close();
  OpenWorkerChannel(channel, name);
}

void IPC_ServerChannelHost::OnWorkerJoined(int id) { awaiting_.erase(id); }

void IPC_ServerChannelHost::ExpireWorkerChannel(scoped_refptr<IPC_ServerChannelHost> /*self*/,
                                                int id) {
  if (!awaiting_.erase(id)) return;
  scoped_refptr<IPC_ServerChannel> channel = workers_.Remove(id);
  if (!channel) return;
  LOG(WARNING) << "No client joined worker channel " << id << " within " << kWorkerJoinTimeoutMs
               << " ms of its hand-out: closed";
  channel->Close();
}

void IPC_ServerChannelHost::RecreateHostChannel() {
  // After Stop the well-known name stays free (a new service may take it).
  if (stopped_) return;
  host_channel_->Close();
  OpenHostChannel(name_);
  if (!repair_.host_channel_open()) ScheduleRepair(true);
}

void IPC_ServerChannelHost::HostChannelFailed() {
  if (stopped_) return;
  host_channel_->Close();
  repair_.set_host_channel_open(false);
  ScheduleRepair(false);
}

bool IPC_ServerChannelHost::OpenHostChannel(const std::string& name) {
  // A client waiting for the instance has its hello, id query and service
  // request queued already; the host filter opens with the channel, in the
  // IO task that connects it, so it is there to answer them.
  repair_.set_host_channel_open(false);
  IPC::ChannelProxy::FilterList filters;
  if (host_filter_) filters.push_back(host_filter_);
  if (!host_channel_->OpenWithFilters(name, filters)) return false;
  repair_.set_host_channel_open(host_channel_->pipe_created());
  if (!repair_.host_channel_open()) host_channel_->Close();
  return true;
}

bool IPC_ServerChannelHost::PipesOpen() {
  return repair_.host_channel_open() && repair_.reopen().empty() && workers_.HasPending();
}

void IPC_ServerChannelHost::ScheduleRepair(bool open_failed) {
  if (open_failed && repair_.NoteFailure()) {
    LOG(ERROR) << "IPC server \"" << name_
               << "\" cannot open its pipes; trying again from "
               << IPC_PipeRepair::kFirstDelayMs << " ms to every "
               << IPC_PipeRepair::kMaxDelayMs << " ms";
  }
  if (open_failed) ReportServing(false);
  int delay_ms;
  if (stopped_ || !repair_.Schedule(&delay_ms)) return;
  runners().main->PostDelayedTask(
      TASK_LOCATION("IPC_ServerChannelHost::ScheduleRepair", __LINE__),
      base::Bind(&IPC_ServerChannelHost::Repair, this), static_cast<int64_t>(delay_ms));
}

void IPC_ServerChannelHost::Repair() {
  if (stopped_) {
    repair_.AttemptRan();
    return;
  }
  // Still marked as queued: the opens below only note their failures.
  if (!repair_.host_channel_open()) {
    host_channel_->Close();
    OpenHostChannel(name_);
  }
  const std::set<int> reopen = repair_.reopen();
  for (int id : reopen) {
    scoped_refptr<IPC_ServerChannel> channel = workers_.FindAny(id);
    if (channel)
      OpenWorkerChannel(channel, channel->GetName());
    else
      repair_.EraseReopen(id);  // gone meanwhile
  }
  if (!workers_.HasPending() && repair_.host_channel_open() && repair_.reopen().empty())
    CreateWorkerChannels(1);
  repair_.AttemptRan();
  if (PipesOpen()) {
    if (repair_.Recovered()) {
      LOG(WARNING) << "IPC server \"" << name_ << "\" has its pipes open again";
    }
    ReportServing(true);
    return;
  }
  repair_.Backoff();
  ScheduleRepair(!repair_.host_channel_open() || !repair_.reopen().empty() ||
                 repair_.failure_logged());
}

void IPC_ServerChannelHost::DispatchToStatus(int channel_id, int peer_pid,
                                             IPC_ChannelBase::Status status) {
  if (status != IPC_ChannelBase::STATUS_CONNECTED) {
    runners().main->PostTask(
        TASK_LOCATION("IPC_ServerChannelHost::DispatchToStatus", __LINE__),
        base::Bind(&IPC_ServerChannelHost::RemoveChannel, this, channel_id));
  }
  if (delegate_) delegate_->OnChannelStatus(status, channel_id, peer_pid);
}

void IPC_ServerChannelHost::ReportServing(bool serving) {
  const int state = serving ? 1 : 2;
  if (serving_reported_ == state || stopped_) return;
  serving_reported_ = state;
  runners().event->PostTask(
      TASK_LOCATION("IPC_ServerChannelHost::ReportServing", __LINE__),
      base::Bind(&IPC_ServerChannelHost::NotifyServing, this, serving));
}

void IPC_ServerChannelHost::NotifyServing(bool serving) {
  // One delivery of an application's run: a run starts a task only while
  // its budget has room for one.
  if (runners().dispatch) runners().dispatch->Spend();
  if (delegate_) delegate_->OnServingChanged(serving);
}

void IPC_ServerChannelHost::RemoveChannel(int id) {
  workers_.Remove(id);
  awaiting_.erase(id);
}

void IPC_ServerChannelHost::DeliverMessage(int sender, char* data, unsigned int size, int tag) {
  IPC_ChannelBase::Status status;
  int peer_pid;
  if (ReadStatus(data, size, tag, &status, &peer_pid)) {
    DispatchToStatus(sender, peer_pid, status);
    return;
  }
  if (delegate_) delegate_->OnMessageReceived(sender, data, size, tag);
}

namespace {

// What the delivery queue holds, in order. Each body goes (and gives its
// charge back) as soon as it was delivered. The delegate is looked up per
// message: a callback may replace it, and a destroyed service's delegate
// skips the rest. Under an application's dispatch the run's budget may stop
// the walk: the task then comes again for the rest, which goes first.
template <class Host>
void DeliverBatch(Host* host, void (Host::*deliver)(int, char*, unsigned int, int),
                  void (Host::*end)(), void (Host::*again)(), IPC_DeliveryQueue* queue,
                  const IPC_HostRunners& runners) {
  IPC_DispatchRunner* pace = runners.dispatch.get();
  const bool done = queue->DeliverFlushed(
      [pace] { return !pace || pace->Spend(); },
      [host, deliver](int sender, char* data, unsigned int size, int tag) {
        (host->*deliver)(sender, data, size, tag);
        return true;
      });
  (host->*end)();
  if (!done && queue->ClaimDrain()) {
    runners.event->PostTask(TASK_LOCATION("DeliverBatch", __LINE__),
                            base::Bind(again, make_scoped_refptr(host)));
  }
}

}  // namespace

void IPC_ServerChannelHost::EndDelivery() {
  if (delegate_) delegate_->OnMessagesDelivered();
}

void IPC_ServerChannelHost::DeliverQueued() {
  DeliverBatch(this, &IPC_ServerChannelHost::DeliverMessage, &IPC_ServerChannelHost::EndDelivery,
               &IPC_ServerChannelHost::DeliverQueued, &deliveries_, runners());
}

void IPC_ServerChannelHost::RouteOwnedMessage(int sender, int target,
                                              scoped_ptr<IPC::Message> message) {
  RouteMessage(sender, target, message.release());
}

bool IPC_ServerChannelHost::RouteMessage(int sender, int target, IPC::Message* message) {
  scoped_ptr<IPC::Message> owned(message);
  const IPC_WorkerChannels::Table& channels = workers_.table();
  if (channels.empty()) return false;
  if (target == BROADCAST_ROUTING_ID) {
    bool sent = false;
    // One buffer for every target.
    owned->Share();
    for (auto& entry : channels) {
      if (entry.first == sender) continue;
      if (entry.second->Send(owned->SharedCopy())) sent = true;
    }
    return sent;
  }
  scoped_refptr<IPC_ServerChannel> channel = workers_.Find(target);
  if (!channel) return false;
  return channel->Send(owned.release());
}

bool IPC_ServerChannelHost::RouteDirect(int sender, int target, IPC::Message* message) {
  scoped_ptr<IPC::Message> owned(message);
  std::vector<scoped_refptr<IPC_ServerChannel>> routes =
      workers_.FindRoutes(sender, target);
  if (routes.empty()) return false;
  // Ascending id order, as RouteMessage does; a broadcast's targets share
  // one buffer, so that targets that do not read hold its bytes once.
  if (routes.size() > 1) owned->Share();
  for (size_t i = 0; i + 1 < routes.size(); ++i) routes[i]->PostSend(owned->SharedCopy());
  return routes.back()->PostSend(owned.release());
}

int IPC_ServerChannelHost::SendUserMessage(int target_id, const void* data, unsigned int size) {
  const int id = GetId();
  if (target_id == id || !data || size == 0) return IPC_SEND_REFUSED;
  std::vector<scoped_refptr<IPC_ServerChannel>> routes =
      workers_.FindRoutes(id, target_id);
  // Accepted, as before, even when nobody is there to take it.
  if (routes.empty()) return IPC_SEND_ACCEPTED;
  // Described, not built: written straight behind what waits for IO.
  const ChannelMsg_RoutingWire message(id, data, static_cast<int>(size), false, -1);
  const size_t bytes = message.wire_size();
  if (routes.size() == 1) {
    IPC::ByteBudget* budget = routes[0]->send_budget();
    if (!budget->TryChargeMessage(bytes)) return IPC_SEND_QUEUE_FULL;
    routes[0]->PostSendPacked(message, budget, bytes);
    return IPC_SEND_ACCEPTED;
  }
  // A broadcast goes to all or none.
  for (const auto& route : routes) {
    if (route->send_budget()->full()) return IPC_SEND_QUEUE_FULL;
  }
  if (bytes <= IPC::Message::kMaxPackedMessage) {
    // Small: written in place behind each target's queue, without a message.
    for (const auto& route : routes) {
      route->send_budget()->ChargeMessage(bytes);
      route->PostSendPacked(message, route->send_budget(), bytes);
    }
    return IPC_SEND_ACCEPTED;
  }
  // Larger: one buffer for every target, which each target's unsent bound
  // counts whole.
  scoped_ptr<IPC::Message> shared(message.Build(bytes));
  shared->Share();
  for (const auto& route : routes) {
    IPC::Message* copy = shared->SharedCopy();
    route->send_budget()->ChargeMessage(bytes);
    copy->set_owned_charge(route->send_budget(), bytes);
    route->PostSend(copy);
  }
  return IPC_SEND_ACCEPTED;
}

std::vector<scoped_refptr<IPC::ByteBudget>> IPC_ServerChannelHost::SendBudgets() {
  return workers_.SendBudgets();
}

// ---------------------------------------------------------------------------
// IPC_ClientChannelHost

IPC_ClientChannelHost::IPC_ClientChannelHost(const IPC_HostRunners& runners)
    : IPC_FilterChannelHost(runners),
      id_(-1),
      delegate_(nullptr),
      connected_(false),
      server_id_(-1),
      join_timeout_ms_(kIPCClientRequestTimeoutMs),
      join_error_(IPC_ERROR_NONE),
      join_tries_(0) {}

IPC_ClientChannelHost::~IPC_ClientChannelHost() {
  delete delegate_;
  if (worker_filter_) worker_filter_->Detach();
}

namespace {

// Why opening `channel` failed, as an IPC_ERROR_*: the pipe's own error when
// it could not be opened, else a peer that answered nothing in time, or one
// that closed on the client.
int OpenFailure(const IPC_ClientChannel& channel, bool out_of_time) {
  switch (channel.open_error()) {
    case 0:
      return out_of_time ? IPC_ERROR_JOIN_TIMED_OUT : IPC_ERROR_TURNED_AWAY;
    case platform::kErrorFileNotFound:
    case platform::kErrorPathNotFound:
      return IPC_ERROR_NO_SERVER;
    case platform::kErrorMutualAuthFailed:
      return IPC_ERROR_TURNED_AWAY;
    case platform::kErrorPipeBusy:
      return IPC_ERROR_JOIN_TIMED_OUT;
    case platform::kErrorTooManyOpenFiles:
    case platform::kErrorNotEnoughMemory:
    case platform::kErrorNoSystemResources:
      return IPC_ERROR_OUT_OF_RESOURCES;
    case platform::kErrorAccessDenied:
      return IPC_ERROR_TURNED_AWAY;
    default:
      return IPC_ERROR_NO_SERVER;
  }
}

}  // namespace

bool IPC_ClientChannelHost::Start(const std::string& service_name) {
  if (connected_) return true;
  join_error_ = IPC_ERROR_NONE;
  join_tries_ = 0;

  // A server that accepts but never answers costs one join time-out in all:
  // every step waits only for what is left of it, and once it is used up no
  // further attempt is made.
  const MonotonicTime give_up =
      MonotonicTime::Now() + TimeSpan::FromMilliseconds(join_timeout_ms_);
  auto time_left = [&give_up]() -> int {
    const int64_t left = (give_up - MonotonicTime::Now()).InMilliseconds();
    return left > 0 ? static_cast<int>(left) : 0;
  };
  scoped_refptr<IPC_ClientChannel> probe(new IPC_ClientChannel(runners().io));
  bool opened = false;
  // The reason that says most of the attempts': a server that turned the
  // client away, or resources that ran out, over a pipe found missing later.
  int reason = IPC_ERROR_NO_SERVER;
  probe->set_pipe_guard(pipe_guard_);
  // The pause blocks only this join's own thread (see IPC_Service::Init).
  for (int failures = 0; failures < kClientOpenAttempts;) {
    ++join_tries_;
    if (probe->OpenWithTimeout(service_name, time_left())) {
      opened = true;
      break;
    }
    const uint32_t open_error = probe->open_error();
    // A server of another user is not tried again.
    if (open_error == platform::kErrorMutualAuthFailed) {
      join_error_ = IPC_ERROR_TURNED_AWAY;
      return false;
    }
    const int failure = OpenFailure(*probe, time_left() == 0);
    if (failure != IPC_ERROR_NO_SERVER || reason == IPC_ERROR_NO_SERVER) reason = failure;
    const bool busy = open_error == platform::kErrorPipeBusy;
    if (!busy) ++failures;
    if (time_left() > 0) {
      // Busy: woken as soon as the instance listens again (Windows), where a
      // pause alone would let a peer that reconnects at once take it first
      // every time. The wait is one pause long at most: a wait does not see a
      // new instance that replaced the busy one (the host channel is opened
      // anew after each client), only the next try does.
      const MonotonicTime paused = MonotonicTime::Now();
      if (busy && IPC::Channel::WaitForServer(service_name,
                                              std::min(time_left(), kClientRetryPauseMs)))
        continue;
      const int64_t waited = (MonotonicTime::Now() - paused).InMilliseconds();
      if (waited < kClientRetryPauseMs)
        base::PlatformThread::Sleep(TimeSpan::FromMilliseconds(
            std::min<int64_t>(kClientRetryPauseMs - waited, std::max(time_left(), 1))));
    }
    if (time_left() == 0) {
      if (failures < kClientOpenAttempts) reason = IPC_ERROR_JOIN_TIMED_OUT;
      break;
    }
  }
  if (!opened) {
    join_error_ = reason;
    return false;
  }
  // The host channel answers the id query with its own id: the server
  // host's.
  server_id_ = probe->GetId();

  std::string worker_name;
  if (!probe->SendWithTimeout(new ChannelMsg_ClientHostRequestService(&worker_name),
                              time_left()) ||
      worker_name.empty()) {
    // No answer in time, a server that closed on the request, or one that
    // had no worker channel to hand out.
    join_error_ = time_left() == 0 ? IPC_ERROR_JOIN_TIMED_OUT : IPC_ERROR_TURNED_AWAY;
    probe->Close();
    return false;
  }
  name_ = service_name;
  probe->Close();

  // The worker filter opens with the channel, in the IO task that connects
  // it: no message for this client can reach the listener instead, and once
  // the open has returned the channel's sync filter is in place too, so a
  // send from another thread right away is not dropped.
  if (worker_filter_) worker_filter_->Detach();
  worker_filter_ = new IPC_ClientWorkerFilter(this);
  worker_channel_ = new IPC_ClientChannel(runners().io);
  worker_channel_->set_pipe_guard(pipe_guard_);
  if (!worker_channel_->OpenWithTimeout(worker_name, time_left(),
                                        IPC::ChannelProxy::FilterList{worker_filter_})) {
    // A channel that did not open reports nothing to this host.
    worker_filter_->Detach();
    join_error_ = OpenFailure(*worker_channel_, time_left() == 0);
    // Its name came from the server: a pipe missing now was taken from it.
    if (join_error_ == IPC_ERROR_NO_SERVER) join_error_ = IPC_ERROR_TURNED_AWAY;
    return false;
  }
  id_ = worker_channel_->GetId();
  connected_ = true;
  return true;
}

void IPC_ClientChannelHost::Stop() {
  if (!connected_) return;
  // The channel drops unwritten messages when it closes. The server answers
  // an id query only after it has read everything sent before it, so its
  // reply means that what the client sent has arrived.
  int ignored_id = -1;
  worker_channel_->SendWithTimeout(new ChannelMsg_ClientQueryId(&ignored_id),
                                   kClientFlushTimeoutMs);
  LogDroppedMessages(name_, SendBudgets());
  if (worker_filter_) worker_filter_->Detach();
  worker_channel_->Close();
  connected_ = false;
}

IPC_ChannelHost::Iterator* IPC_ClientChannelHost::CreateIterator() {
  return new IteratorImpl(worker_channel_);
}

void IPC_ClientChannelHost::DestroyIterator(Iterator* iterator) { delete iterator; }

int IPC_ClientChannelHost::GetId() { return id_; }

std::string IPC_ClientChannelHost::GetName() { return name_; }

void IPC_ClientChannelHost::RegisterMessageDelegate(MessageDelegate* delegate) {
  if (ReplaceDelegateOnEvent(runners().event.get(), &delegate_, delegate)) return;
  runners().event->PostTask(TASK_LOCATION("IPC_ClientChannelHost::RegisterMessageDelegate", __LINE__),
      base::Bind(&IPC_ClientChannelHost::RegisterOwnedDelegate, this,
                 base::Passed(scoped_ptr<MessageDelegate>(delegate))));
}

void IPC_ClientChannelHost::RegisterOwnedDelegate(scoped_ptr<MessageDelegate> delegate) {
  RegisterMessageDelegate(delegate.release());
}

bool IPC_ClientChannelHost::SendMessage(int target_id, IPC_MsgBuffer* buffer, int tag) {
  if (target_id == id_ || !buffer || buffer->Size() == 0 || !worker_channel_) return false;
  return worker_channel_->Send(new ChannelMsg_RoutingMessage(
      target_id, buffer->Data(), static_cast<int>(buffer->Size()), false, tag));
}

int IPC_ClientChannelHost::SendUserMessage(int target_id, const void* data, unsigned int size) {
  if (target_id == id_ || !data || size == 0 || !worker_channel_) return IPC_SEND_REFUSED;
  // Described, not built: most sends are written straight behind the ones
  // still waiting for IO.
  const ChannelMsg_RoutingWire message(target_id, data, static_cast<int>(size), false, -1);
  const size_t bytes = message.wire_size();
  IPC::ByteBudget* budget = worker_channel_->send_budget();
  if (!budget->TryChargeMessage(bytes)) return IPC_SEND_QUEUE_FULL;
  return worker_channel_->SendPacked(message, budget, bytes) ? IPC_SEND_ACCEPTED
                                                             : IPC_SEND_REFUSED;
}

std::vector<scoped_refptr<IPC::ByteBudget>> IPC_ClientChannelHost::SendBudgets() {
  std::vector<scoped_refptr<IPC::ByteBudget>> budgets;
  if (worker_channel_) budgets.push_back(worker_channel_->send_budget());
  return budgets;
}

void IPC_ClientChannelHost::OnChannelStatus(int server_id, int server_pid,
                                            IPC_ChannelBase::Status status) {
  // After the bodies read before it (NotifyStatus on EVENT).
  StageStatus(&deliveries_, server_id, server_pid, status);
  FlushDeliveries();
}

void IPC_ClientChannelHost::OnRoutingMessage(int sender, const IPC_RoutingView& body,
                                             IPC::ByteCharge* charge) {
  if (body.size == 0) return;
  // Handed to EVENT with the rest of the read by FlushDeliveries.
  deliveries_.Stage(sender, body.data, body.size, body.tag, charge);
}

void IPC_ClientChannelHost::FlushDeliveries() {
  if (deliveries_.Flush()) {
    runners().event->PostTask(TASK_LOCATION("IPC_ClientChannelHost::FlushDeliveries", __LINE__),
                         base::Bind(&IPC_ClientChannelHost::DeliverQueued, this));
  }
}

void IPC_ClientChannelHost::NotifyStatus(int server_id, int server_pid,
                                         IPC_ChannelBase::Status status) {
  if (delegate_) delegate_->OnChannelStatus(status, server_id, server_pid);
}

void IPC_ClientChannelHost::DeliverMessage(int sender, char* data, unsigned int size, int tag) {
  IPC_ChannelBase::Status status;
  int peer_pid;
  if (ReadStatus(data, size, tag, &status, &peer_pid)) {
    NotifyStatus(sender, peer_pid, status);
    return;
  }
  if (delegate_) delegate_->OnMessageReceived(sender, data, size, tag);
}

void IPC_ClientChannelHost::EndDelivery() {
  if (delegate_) delegate_->OnMessagesDelivered();
}

void IPC_ClientChannelHost::DeliverQueued() {
  DeliverBatch(this, &IPC_ClientChannelHost::DeliverMessage, &IPC_ClientChannelHost::EndDelivery,
               &IPC_ClientChannelHost::DeliverQueued, &deliveries_, runners());
}

// ---------------------------------------------------------------------------
// Factories

scoped_refptr<IPC_ChannelHost> IPC_NewServerChannelHost(const IPC_HostRunners& runners) {
  return scoped_refptr<IPC_ChannelHost>(new IPC_ServerChannelHost(runners));
}

scoped_refptr<IPC_ChannelHost> IPC_NewClientChannelHost(const IPC_HostRunners& runners,
                                                        int join_timeout_ms) {
  scoped_refptr<IPC_ClientChannelHost> host(new IPC_ClientChannelHost(runners));
  host->set_join_timeout_ms(join_timeout_ms);
  return scoped_refptr<IPC_ChannelHost>(host.get());
}
