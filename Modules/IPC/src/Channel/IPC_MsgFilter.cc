// The module's message filters. Everything here runs on the IO thread, except
// construction and Detach.
#include "Channel/IPC_MsgFilter.h"

#include <utility>

#include "base/bind.h"
#include "base/location.h"
#include "base/logging.h"
#include "base/memory/scoped_ptr.h"
#include "base/message_loop.h"

// ---------------------------------------------------------------------------
// IPC_MessageFilter

IPC_MessageFilter::IPC_MessageFilter() : channel_(nullptr) {}

IPC_MessageFilter::~IPC_MessageFilter() = default;

bool IPC_MessageFilter::Send(IPC::Message* message) {
  if (!channel_) {
    // The caller gives up the message whatever the result, so with no channel it must be deleted
    // here or it would leak.
    delete message;
    return false;
  }
  return channel_->Send(message);
}

// The pointer is set again for each channel the filter is added to, which lets the one host
// channel filter serve a reopened channel.
void IPC_MessageFilter::OnFilterAdded(IPC::Channel* channel) { channel_ = channel; }

IPC::ByteCharge* IPC_MessageFilter::ChargeToChannel(const IPC::Message& message) {
  return channel_ ? channel_->ChargeReceived(message) : nullptr;
}

// The channel is not forgotten here; that is left to OnChannelClosing.
void IPC_MessageFilter::OnFilterRemoved() {}

void IPC_MessageFilter::OnChannelConnected(int32_t /*peer_pid*/) {}

void IPC_MessageFilter::OnChannelError() {}

void IPC_MessageFilter::OnChannelClosing() { channel_ = nullptr; }

bool IPC_MessageFilter::OnMessageReceived(const IPC::Message& /*message*/) { return false; }

// ---------------------------------------------------------------------------
// IPC_ServerFilter

IPC_ServerFilter::IPC_ServerFilter(int32_t id) : id_(id) {}

IPC_ServerFilter::~IPC_ServerFilter() = default;

bool IPC_ServerFilter::OnMessageReceived(const IPC::Message& message) {
  if (message.type() != ChannelMsg_ClientQueryId::ID) return false;
  // OnQueryId: the answer is this channel's id.
  Send(ChannelMsg_ClientQueryId::MakeReply(message, id_));
  // The query counts as handled even when Send had no channel and dropped the answer, so it does
  // not travel on to the listener.
  return true;
}

// ---------------------------------------------------------------------------
// IPC_ServerHostFilter

IPC_ServerHostFilter::IPC_ServerHostFilter(IPC_ServerFilterHost* host)
    : connection_(0), peer_pid_(0), host_(host), deadline_factory_(this) {}

IPC_ServerHostFilter::~IPC_ServerHostFilter() = default;

// A host call already under way holds its own counted reference and finishes; calls after this get
// null from host_.Get and are skipped.
void IPC_ServerHostFilter::Detach() { host_.Reset(); }

void IPC_ServerHostFilter::OnChannelConnected(int32_t peer_pid) {
  peer_pid_ = peer_pid;
  // The task carries the number of this connection. The first client gets 1; if it leaves,
  // connection_ becomes 2, and a deadline still holding 1 no longer matches.
  MessageLoop::current()->PostDelayedTask(
      TASK_LOCATION("IPC_ServerHostFilter::OnChannelConnected", __LINE__),
      base::Bind(&IPC_ServerHostFilter::OnJoinDeadline, deadline_factory_.GetWeakPtr(),
                 make_scoped_refptr(this), ++connection_),
      static_cast<int64_t>(kIPCHostChannelJoinTimeoutMs));
}

void IPC_ServerHostFilter::OnChannelError() {
  // Must be read before the next line clears it: a nonzero pid is the only record that a client
  // got as far as its hello, and it decides between reopening at once and reopening after a delay.
  const bool had_client = peer_pid_ != 0;
  peer_pid_ = 0;
  ++connection_;
  // Together with the new connection number this retires the deadline: the queued task is dropped,
  // and the next client starts a fresh one.
  deadline_factory_.InvalidateWeakPtrs();
  // Taken after the filter's own state is reset, so that the reset also happens when the host is
  // gone.
  scoped_refptr<IPC_ServerFilterHost> host = host_.Get();
  if (!host) return;
  if (had_client)
    host->OnHostChannelError();
  else
    host->OnHostChannelFailed();
}

void IPC_ServerHostFilter::OnChannelClosing() {
  peer_pid_ = 0;
  ++connection_;
  deadline_factory_.InvalidateWeakPtrs();
  // Comes from the base so that channel() is null from here on, which OnJoinDeadline also tests.
  IPC_MessageFilter::OnChannelClosing();
}

void IPC_ServerHostFilter::OnJoinDeadline(scoped_refptr<IPC_ServerHostFilter> /*self*/,
                                          uint64_t connection) {
  if (connection != connection_ || !channel()) return;
  // Retires this connection's number before the channel is closed, so the same client cannot be
  // timed out twice.
  ++connection_;
  // Logged before Close, because OnChannelClosing clears peer_pid_.
  LOG(WARNING) << "Client " << peer_pid_ << " held the host channel for "
               << kIPCHostChannelJoinTimeoutMs << " ms without leaving: disconnected";
  // It cannot take the host channel again the moment it is dropped.
  channel()->TurnAwayPeer();
  // Closing reports nothing, so the host is told here, as for an error.
  channel()->Close();
  // The host is called last, since it answers by opening the channel again and the old one must be
  // closed by then. It is an error rather than a failed open, because a client had connected.
  scoped_refptr<IPC_ServerFilterHost> host = host_.Get();
  if (host) host->OnHostChannelError();
}

bool IPC_ServerHostFilter::OnMessageReceived(const IPC::Message& message) {
  if (message.type() != ChannelMsg_ClientHostRequestService::ID) return false;
  // OnRequestService: empty unless a live host hands out a worker channel.
  std::string worker_channel_id;
  // The request is answered even without a host; the empty name tells the client that there is no
  // worker for it, where silence would leave it waiting.
  scoped_refptr<IPC_ServerFilterHost> host = host_.Get();
  if (host) worker_channel_id = host->OnRequestService();
  Send(ChannelMsg_ClientHostRequestService::MakeReply(message, worker_channel_id));
  return true;
}

// ---------------------------------------------------------------------------
// IPC_ServerWorkerFilter

IPC_ServerWorkerFilter::IPC_ServerWorkerFilter(int32_t id, IPC_ServerFilterHost* host)
    : id_(id), peer_pid_(0), connected_(false), host_(host), read_host_(&host_) {}

IPC_ServerWorkerFilter::~IPC_ServerWorkerFilter() = default;

void IPC_ServerWorkerFilter::Detach() { host_.Reset(); }

void IPC_ServerWorkerFilter::OnChannelConnected(int32_t peer_pid) {
  // Hands on anything staged and lets go of the cached host, so the status below cannot overtake
  // bodies and the next message upgrades the weak reference afresh.
  read_host_.End();
  peer_pid_ = peer_pid;
  connected_ = true;
  // A local reference, not read_host_, because no read is going on whose end would release it.
  scoped_refptr<IPC_ServerFilterHost> host = host_.Get();
  if (host) host->OnChannelStatus(id_, peer_pid_, IPC_ChannelBase::STATUS_CONNECTED);
}

void IPC_ServerWorkerFilter::OnChannelError() {
  read_host_.End();
  scoped_refptr<IPC_ServerFilterHost> host = host_.Get();
  if (!host) return;
  // Once set, connected_ stays set. A peer 4321 that connected and then failed is reported as (id,
  // 4321, STATUS_ERROR); a failure before that reports no status and only has the worker opened
  // again.
  if (connected_)
    host->OnChannelStatus(id_, peer_pid_, IPC_ChannelBase::STATUS_ERROR);
  else
    host->OnWorkerChannelFailed(id_);
}

void IPC_ServerWorkerFilter::OnChannelClosing() {
  // Needed besides Reset: resetting the weak reference does not release a host that the current
  // read has already taken.
  read_host_.End();
  host_.Reset();
}

bool IPC_ServerWorkerFilter::OnMessageReceived(const IPC::Message& message) {
  if (message.type() != ChannelMsg_RoutingMessage::ID) return false;
  // OnRoutingMessage; a malformed one is consumed and dropped.
  int32_t endpoint_id = 0;
  IPC_RoutingView body;
  if (ChannelMsg_RoutingMessage::ReadView(message, &endpoint_id, &body)) {
    // Charged before the host is looked up, so the bytes count against the receive budget even
    // when no host takes the body.
    IPC::ByteCharge* charge = ChargeToChannel(message);
    // The plain pointer stays valid because read_host_ keeps the counted reference until End.
    IPC_ServerFilterHost* host = read_host_.Get();
    if (host) host->OnRoutingMessage(id_, endpoint_id, body, charge);
  }
  return true;
}

// Does nothing when no message of the read needed the host.
void IPC_ServerWorkerFilter::OnMessagesDispatched() { read_host_.End(); }

// ---------------------------------------------------------------------------
// IPC_ClientWorkerFilter

IPC_ClientWorkerFilter::IPC_ClientWorkerFilter(IPC_ClientFilterHost* host)
    : server_id_(0), peer_pid_(0), host_(host), read_host_(&host_) {}

IPC_ClientWorkerFilter::~IPC_ClientWorkerFilter() = default;

void IPC_ClientWorkerFilter::Detach() { host_.Reset(); }

void IPC_ClientWorkerFilter::OnChannelConnected(int32_t peer_pid) {
  peer_pid_ = peer_pid;
  // The id that the server process's first server channel carries.
  server_id_ = peer_pid + kIPCServerChannelIdBase;
}

void IPC_ClientWorkerFilter::OnChannelError() {
  // Bodies staged by the current read go out before the error is reported.
  read_host_.End();
  scoped_refptr<IPC_ClientFilterHost> host = host_.Get();
  if (host) host->OnChannelStatus(server_id_, peer_pid_, IPC_ChannelBase::STATUS_ERROR);
}

bool IPC_ClientWorkerFilter::OnMessageReceived(const IPC::Message& message) {
  if (message.type() != ChannelMsg_RoutingMessage::ID) return false;
  // On this side the id names the sender of the body; on the server's side the same field names
  // the target.
  int32_t endpoint_id = 0;
  IPC_RoutingView body;
  if (ChannelMsg_RoutingMessage::ReadView(message, &endpoint_id, &body)) {
    IPC::ByteCharge* charge = ChargeToChannel(message);
    IPC_ClientFilterHost* host = read_host_.Get();
    if (host) host->OnRoutingMessage(endpoint_id, body, charge);
  }
  return true;
}

void IPC_ClientWorkerFilter::OnMessagesDispatched() { read_host_.End(); }

void IPC_ClientWorkerFilter::OnChannelClosing() {
  // Flushes before the channel is forgotten. The weak host reference is kept, and only Detach
  // resets it.
  read_host_.End();
  IPC_MessageFilter::OnChannelClosing();
}
