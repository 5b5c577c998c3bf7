// The module channels: server channels behind a channel proxy, client
// channels behind a sync channel, and the process-wide server channel id
// sequence.
#include <atomic>
#include <utility>

#include "Channel/IPC_Channel.h"
#include "Channel/IPC_ChannelMessages.h"
#include "Channel/IPC_MsgFilter.h"
#include "Platform/process.h"
#include "base/bind.h"
#include "base/lazy_singleton.h"
#include "base/message_loop.h"
#include "ipc/ipc_sync_channel.h"
#include "ipc/ipc_sync_message_filter.h"

namespace {

// The server channel id sequence: the last id handed out, starting one below
// the first. The singleton makes the first use safe when two threads
// construct the first channels at once.
struct ServerChannelId {
  ServerChannelId()
      : last(static_cast<int32_t>(platform::CurrentProcessId()) + kIPCServerChannelIdBase - 1) {}

  int32_t Next() { return last.fetch_add(1, std::memory_order_relaxed) + 1; }

  std::atomic<int32_t> last;
};

base::LazySingleton<ServerChannelId> g_server_channel_id;

}  // namespace

// Owns a channel on its way to its owner thread: deletes it when the task has
// run, or when the task is dropped with that thread's loop (on that thread).
struct IPC_ChannelOwnerDeleter {
  explicit IPC_ChannelOwnerDeleter(const IPC_ChannelBase* c) : channel(c) {}
  ~IPC_ChannelOwnerDeleter() { delete channel; }
  static void Run(scoped_ptr<IPC_ChannelOwnerDeleter> /*deleter*/) {}

  const IPC_ChannelBase* channel;
};

// ---------------------------------------------------------------------------
// IPC_ChannelBase

void IPC_ChannelBaseTraits::Destruct(const IPC_ChannelBase* channel) { channel->OnDestruct(); }

IPC_ChannelBase::IPC_ChannelBase() : send_budget_(new IPC::ByteBudget(kIPCSendLimit)) {}

IPC_ChannelBase::~IPC_ChannelBase() = default;

IPC::ChannelHandle IPC_ChannelBase::HandleFor(const std::string& name) const {
  IPC::ChannelHandle handle(name);
  handle.guard = pipe_guard_;
  return handle;
}

bool IPC_ChannelBase::OnMessageReceived(const IPC::Message& /*message*/) { return false; }

void IPC_ChannelBase::OnChannelConnected(int32_t /*peer_pid*/) {}

void IPC_ChannelBase::OnChannelError() {}

void IPC_ChannelBase::BindToCurrentThread() {
  owner_runner_ = MessageLoop::current() ? MessageLoop::current()->message_loop_proxy() : nullptr;
}

void IPC_ChannelBase::OnDestruct() const {
  if (!owner_runner_ || owner_runner_->IsOnTargetThread()) {
    delete this;
    return;
  }
  // The owner's loop keeps the task; if it refuses (the loop is gone), the
  // deleter dies with the task here, which deletes the channel at once.
  scoped_refptr<base::MessageLoopProxy> runner = owner_runner_;
  runner->PostNonNestableTask(
      TASK_LOCATION("IPC_ChannelBase::OnDestruct", __LINE__),
      base::Bind(&IPC_ChannelOwnerDeleter::Run,
                 base::Passed(scoped_ptr<IPC_ChannelOwnerDeleter>(new IPC_ChannelOwnerDeleter(this)))));
}

// ---------------------------------------------------------------------------
// IPC_ServerChannel

IPC_ServerChannel::IPC_ServerChannel(scoped_refptr<base::SingleThreadTaskRunner> io_runner)
    : io_runner_(std::move(io_runner)), id_(g_server_channel_id.Get()->Next()), created_(false) {}

IPC_ServerChannel::~IPC_ServerChannel() {
  for (IPC::Message* message : pending_) delete message;
  pending_.clear();
  scoped_ptr<IPC::ChannelProxy> proxy;
  {
    base::AutoLock hold(proxy_lock_);
    proxy = std::move(proxy_);
  }
}

bool IPC_ServerChannel::Open(const std::string& name) {
  return OpenWithFilters(name, IPC::ChannelProxy::FilterList());
}

bool IPC_ServerChannel::OpenWithFilters(const std::string& name,
                                        const IPC::ChannelProxy::FilterList& filters) {
  if (created_) return true;
  // The proxy needs a loop on its listener thread.
  if (!MessageLoop::current()) return false;
  BindToCurrentThread();
  name_ = name.empty() ? IPC::Channel::GenerateVerifiedChannelID(std::string()) : name;
  scoped_ptr<IPC::ChannelProxy> previous;
  {
    base::AutoLock hold(proxy_lock_);
    previous = std::move(proxy_);
  }
  previous.reset();  // outside the lock: closing posts
  // The id query's answer comes first, then the caller's filters; all are in
  // place before IO reads the first byte.
  IPC::ChannelProxy::FilterList all;
  all.reserve(filters.size() + 1);
  all.push_back(new IPC_ServerFilter(id_));
  all.insert(all.end(), filters.begin(), filters.end());
  scoped_ptr<IPC::ChannelProxy> proxy(new IPC::ChannelProxy(
      HandleFor(name_), IPC::Channel::MODE_SERVER, this, io_runner_.get(), all));
  {
    base::AutoLock hold(proxy_lock_);
    proxy_ = std::move(proxy);
  }
  created_ = true;
  return true;
}

bool IPC_ServerChannel::pipe_created() const {
  base::AutoLock hold(proxy_lock_);
  return proxy_ && proxy_->pipe_created();
}

bool IPC_ServerChannel::Close() {
  {
    base::AutoLock hold(proxy_lock_);
    if (proxy_) proxy_->Close();
  }
  for (IPC::Message* message : pending_) delete message;
  pending_.clear();
  created_ = false;
  return true;
}

std::string IPC_ServerChannel::GetName() { return name_; }

int32_t IPC_ServerChannel::GetId() { return id_; }

bool IPC_ServerChannel::Send(IPC::Message* message) {
  base::AutoLock hold(proxy_lock_);
  if (proxy_) {
    while (!pending_.empty()) {
      IPC::Message* queued = pending_.front();
      pending_.pop_front();
      proxy_->Send(queued);
    }
    return proxy_->Send(message);
  }
  if (!created_) {
    pending_.push_back(message);
    return true;
  }
  delete message;
  return false;
}

bool IPC_ServerChannel::PostSend(IPC::Message* message) {
  base::AutoLock hold(proxy_lock_);
  if (!proxy_) {
    delete message;
    return false;
  }
  return proxy_->Send(message);
}

bool IPC_ServerChannel::PostSendPacked(const IPC::PackableMessage& message,
                                       IPC::ByteBudget* budget, size_t charge) {
  base::AutoLock hold(proxy_lock_);
  if (!proxy_) {
    if (budget) budget->Refund(charge);
    return false;
  }
  return proxy_->SendPacked(message, budget, charge);
}

void IPC_ServerChannel::AddFilter(IPC::ChannelProxy::MessageFilter* filter) {
  scoped_refptr<IPC::ChannelProxy::MessageFilter> hold_filter(filter);
  base::AutoLock hold(proxy_lock_);
  if (proxy_) {
    proxy_->AddFilter(filter);
    return;
  }
  // Not opened: nothing takes the filter; a reference-less one is released
  // with hold_filter.
}

void IPC_ServerChannel::RemoveFilter(IPC::ChannelProxy::MessageFilter* filter) {
  base::AutoLock hold(proxy_lock_);
  if (proxy_) proxy_->RemoveFilter(filter);
}

// ---------------------------------------------------------------------------
// IPC_ClientChannel

IPC_ClientChannel::IPC_ClientChannel(scoped_refptr<base::SingleThreadTaskRunner> io_runner)
    : io_runner_(std::move(io_runner)),
      connect_loop_(nullptr), id_(-1), connected_(false), open_error_(0) {}

IPC_ClientChannel::~IPC_ClientChannel() {
  Close();
  scoped_ptr<IPC::SyncChannel> channel;
  scoped_refptr<IPC::SyncMessageFilter> filter;
  {
    base::AutoLock hold(lock_);
    channel = std::move(sync_channel_);
    filter.swap(sync_filter_);
  }
  // A half-open sync channel left by a failed Open; the filter was never
  // added to it.
  if (channel) DisposeSyncChannel(std::move(channel), nullptr);
}

void IPC_ClientChannel::OnChannelError() {
  scoped_refptr<base::MessageLoopProxy> runner;
  {
    base::AutoLock hold(lock_);
    runner = connect_runner_;
  }
  if (runner) {
    runner->PostTask(TASK_LOCATION("IPC_ClientChannel::OnChannelError", 34),
                     base::Bind(&IPC_ClientChannel::CloseImpl, this));
  }
}

bool IPC_ClientChannel::Open(const std::string& name) {
  return OpenWithTimeout(name, kIPCClientRequestTimeoutMs);
}

bool IPC_ClientChannel::OpenWithTimeout(const std::string& name, int timeout_ms,
                                        const IPC::ChannelProxy::FilterList& filters) {
  open_error_ = 0;
  if (name.empty()) return false;
  if (connected_) return name == name_;
  MessageLoop* loop = MessageLoop::current();
  if (!loop) return false;
  BindToCurrentThread();
  scoped_ptr<IPC::SyncChannel> previous;
  {
    base::AutoLock hold(lock_);
    connect_loop_ = loop;
    connect_runner_ = loop->message_loop_proxy();
    previous = std::move(sync_channel_);
  }
  previous.reset();  // on the connect thread, outside the lock
  name_ = name;

  // The sync filter for other threads' sends opens with the channel, behind
  // the caller's filters: once the id query is answered, IO has run the
  // opening task, so every one of them is installed and nobody needs to
  // wait for IO.
  scoped_refptr<IPC::SyncMessageFilter> sync_filter(new IPC::SyncMessageFilter);
  IPC::ChannelProxy::FilterList all(filters);
  all.push_back(sync_filter);
  scoped_ptr<IPC::SyncChannel> channel(new IPC::SyncChannel(
      HandleFor(name_), IPC::Channel::MODE_CLIENT, this, io_runner_.get(), true, all));
  // The pipe is opened (or not) by now, on this thread.
  open_error_ = channel->pipe_created() ? 0 : channel->pipe_error();
  {
    base::AutoLock hold(lock_);
    sync_channel_ = std::move(channel);
  }

  // A server that accepts and never answers must not block this thread for
  // ever: the query gives up after the caller's time.
  if (SendWithTimeout(new ChannelMsg_ClientQueryId(&id_), timeout_ms) && id_ != -1) {
    base::AutoLock hold(lock_);
    sync_filter_ = sync_filter;
    connected_ = true;
    return true;
  }
  Close();
  return false;
}

bool IPC_ClientChannel::Close() {
  CloseImpl();
  return true;
}

void IPC_ClientChannel::CloseImpl() {
  if (!connected_) return;
  scoped_ptr<IPC::SyncChannel> channel;
  scoped_refptr<IPC::SyncMessageFilter> filter;
  {
    base::AutoLock hold(lock_);
    channel = std::move(sync_channel_);
    filter = sync_filter_;  // kept until the next Open or destruction
  }
  DisposeSyncChannel(std::move(channel), filter);
  connected_ = false;
}

namespace {

void CloseSyncChannelNow(scoped_ptr<IPC::SyncChannel> channel,
                         scoped_refptr<IPC::SyncMessageFilter> filter) {
  if (!channel) return;
  if (filter) channel->RemoveFilter(filter.get());
  channel->Close();
  channel.reset();
}

}  // namespace

void IPC_ClientChannel::DisposeSyncChannel(scoped_ptr<IPC::SyncChannel> channel,
                                           scoped_refptr<IPC::SyncMessageFilter> filter) {
  if (!channel) return;
  scoped_refptr<base::MessageLoopProxy> runner;
  {
    base::AutoLock hold(lock_);
    runner = connect_runner_;
  }
  if (!runner || OnConnectThread()) {
    CloseSyncChannelNow(std::move(channel), filter);
    return;
  }
  // A sync channel is closed and deleted on its listener thread. If that
  // loop is gone the task is refused and the channel dies with it here.
  runner->PostNonNestableTask(TASK_LOCATION("IPC_ClientChannel::CloseImpl", 145),
                              base::Bind(&CloseSyncChannelNow, base::Passed(std::move(channel)),
                                         filter));
}

bool IPC_ClientChannel::OnConnectThread() const {
  MessageLoop* current = MessageLoop::current();
  base::AutoLock hold(lock_);
  return current != nullptr && current == connect_loop_;
}

std::string IPC_ClientChannel::GetName() { return name_; }

int32_t IPC_ClientChannel::GetId() { return id_; }

bool IPC_ClientChannel::Send(IPC::Message* message) { return SendWithTimeout(message, -1); }

bool IPC_ClientChannel::LookUpSender(scoped_refptr<IPC::SyncMessageFilter>* filter) const {
  // One look under the lock for both: the thread and the filter.
  MessageLoop* current = MessageLoop::current();
  base::AutoLock hold(lock_);
  const bool on_connect_thread = current != nullptr && current == connect_loop_;
  if (!on_connect_thread && sync_channel_) *filter = sync_filter_;
  return on_connect_thread;
}

bool IPC_ClientChannel::SendPacked(const IPC::PackableMessage& message, IPC::ByteBudget* budget,
                                   size_t charge) {
  scoped_refptr<IPC::SyncMessageFilter> filter;
  if (!LookUpSender(&filter)) {
    if (filter) return filter->SendPacked(message, budget, charge);
    if (budget) budget->Refund(charge);
    return false;
  }
  IPC::Message* built = message.Build(message.wire_size());
  if (budget) built->set_owned_charge(budget, charge);
  return Send(built);
}

bool IPC_ClientChannel::SendWithTimeout(IPC::Message* message, int timeout_ms) {
  scoped_refptr<IPC::SyncMessageFilter> filter;
  if (LookUpSender(&filter)) {
    // Not under the lock: a synchronous send blocks.
    IPC::SyncChannel* channel = sync_channel();
    if (!channel) {
      delete message;
      return false;
    }
    return channel->SendWithTimeout(message, timeout_ms);
  }
  if (!filter) {
    delete message;
    return false;
  }
  return filter->SendWithTimeout(message, timeout_ms);
}

IPC::SyncChannel* IPC_ClientChannel::sync_channel() const {
  base::AutoLock hold(lock_);
  return sync_channel_.get();
}

void IPC_ClientChannel::AddFilter(IPC::ChannelProxy::MessageFilter* filter) {
  scoped_refptr<IPC::ChannelProxy::MessageFilter> hold_filter(filter);
  // AddFilter only posts; the lock keeps the sync channel from going away
  // meanwhile when the caller is not the connect thread.
  base::AutoLock hold(lock_);
  if (sync_channel_) sync_channel_->AddFilter(filter);
}

void IPC_ClientChannel::RemoveFilter(IPC::ChannelProxy::MessageFilter* filter) {
  base::AutoLock hold(lock_);
  if (sync_channel_) sync_channel_->RemoveFilter(filter);
}
