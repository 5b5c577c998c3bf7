// The IPC service facade: the flat entry points, IPC_Service, its impl and
// delegate, and the service registry. See IPC_Service.h.
#include "Common/IPC_Service.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <utility>

#include "Common/IPC_Module.h"
#include "Common/IPC_Thread.h"
#include "base/bind.h"
#include "base/location.h"
#include "base/logging.h"
#include "base/message_loop.h"
#include "base/threading/platform_thread.h"
#include "base/time.h"

namespace {

// How much longer than the join's own limit a create waits for it.
constexpr int kClientInitMarginMs = 500;

// The client thread's name (at most 15 bytes: the OS limit).
constexpr char kClientThreadName[] = "IPCClientThread";

// Stops and deletes a client thread whose queue is still busy (a join or a
// shutdown that outlived its wait), off the thread that gave up on it.
// Detached: nobody joins it.
class ClientThreadReaper : public base::PlatformThread::Delegate {
 public:
  explicit ClientThreadReaper(std::unique_ptr<base::Thread> thread)
      : thread_(std::move(thread)) {}
  void ThreadMain() override {
    base::PlatformThread::SetName("IPCClientReaper");
    thread_->Stop();
    delete this;
  }

 private:
  std::unique_ptr<base::Thread> thread_;
};

bool RunUserCallback(IPC_MessageCallback function, void* context, int sender, void* data,
                     unsigned int size) {
  return function(context, sender, data, size);
}

// The outcome of an init, shared by the waiting caller and the task on MAIN,
// so that an init finishing after the caller gave up writes into this and
// not into the caller's (gone) frame.
struct InitResult : public base::RefCountedThreadSafe<InitResult> {
  int id = -1;
  bool ok = false;
  scoped_refptr<IPC_ChannelHost> host;
  int server_id = -1;
  int error = IPC_ERROR_NONE;
  int tries = 0;

 private:
  friend class base::RefCountedThreadSafe<InitResult>;
  ~InitResult() = default;
};

void RunInit(IPC_Service::ServiceImpl* impl, int mode, const std::string& name,
             InitResult* result) {
  impl->Init(mode, name, &result->id, &result->ok);
  if (result->ok) {
    result->host = impl->host();
    result->server_id = result->host->GetServerId();
  } else {
    result->error = impl->init_error();
    if (impl->host()) result->tries = impl->host()->StartTries();
  }
}

// Why a join gave up, for its log line.
const char* JoinFailureText(int error) {
  switch (error) {
    case IPC_ERROR_NO_SERVER:
      return "nobody serves it";
    case IPC_ERROR_JOIN_TIMED_OUT:
      return "the join deadline passed (the server is busy or does not answer)";
    case IPC_ERROR_TURNED_AWAY:
      return "the server turned it away";
    case IPC_ERROR_OUT_OF_RESOURCES:
      return "out of resources";
    default:
      return "it failed";
  }
}

// The join time-out that a client's options ask for: the default for 0, at
// most about 12 days (beyond that it could not be counted in milliseconds).
int JoinTimeoutMs(unsigned int requested) {
  constexpr unsigned int kLongestMs = 0x3fffffff;
  if (requested == 0) return kIPCClientInitTimeoutMs;
  return static_cast<int>(std::min(requested, kLongestMs));
}

}  // namespace

// ---------------------------------------------------------------------------
// IPC_Service

IPC_Service::IPC_Service(int mode, const Options& options)
    : mode_(mode),
      join_timeout_ms_(options.join_timeout_ms),
      id_(-1),
      server_id_(-1),
      impl_(new ServiceImpl(mode, options)),
      shut_down_(false) {}

IPC_Service::~IPC_Service() {
  // The impl keeps the host until UnInit; dropping this copy first lets the
  // host go on its home thread rather than here.
  host_ = nullptr;
  Shutdown();
  impl_ = nullptr;
}

bool IPC_Service::PostHomeAndWait(const TaskLocation& from_here, const base::Closure& task,
                                  int64_t timeout_ms) {
  if (!client_thread_)
    return IPC_Thread::PostTaskAndWait(IPC_Thread::MAIN, from_here, task, timeout_ms);
  MessageLoop* loop = client_thread_->message_loop();
  if (!loop) return false;
  scoped_refptr<base::MessageLoopProxy> runner = loop->message_loop_proxy();
  return IPC_Thread::PostTaskAndWait(runner.get(), from_here, task, timeout_ms);
}

bool IPC_Service::Init(const std::string& name, int* error) {
  *error = IPC_ERROR_INVALID_ARGUMENT;
  if (name.empty()) return false;
  name_ = name;
  if (impl_->dispatch_runner() && !impl_->dispatch_runner()->valid()) {
    *error = IPC_ERROR_OUT_OF_RESOURCES;
    return false;
  }
  int64_t timeout_ms = -1;
  if (!(mode_ & SERVER_MODE)) {
    // A join blocks its thread while it waits for the server; on a thread of
    // its own it blocks nobody else's create, destroy or send. The join keeps
    // to its time-out by itself; the margin is for the hops.
    timeout_ms = JoinTimeoutMs(join_timeout_ms_) + kClientInitMarginMs;
    client_thread_.reset(new base::Thread(kClientThreadName));
    if (!client_thread_->StartWithOptions(base::Thread::StartOptions())) {
      client_thread_.reset();
      *error = IPC_ERROR_OUT_OF_RESOURCES;
      return false;
    }
  }
  const MonotonicTime started = MonotonicTime::Now();
  scoped_refptr<InitResult> result(new InitResult);
  const bool answered =
      PostHomeAndWait(TASK_LOCATION("IPC_Service::Init", __LINE__),
                      base::Bind(&RunInit, impl_, mode_, name, result), timeout_ms);
  id_ = answered ? result->id : -1;
  if (!answered || !result->ok) {
    if (!answered)
      *error = client_thread_ ? IPC_ERROR_JOIN_TIMED_OUT : IPC_ERROR_OUT_OF_RESOURCES;
    else
      *error = result->error;
    if (!(mode_ & SERVER_MODE)) {
      const int64_t ms = (MonotonicTime::Now() - started).InMilliseconds();
      // Unanswered, the join's own thread still runs it: its tries are unknown.
      if (answered) {
        LOG(WARNING) << "IPC service \"" << name << "\": the join gave up after "
                     << result->tries << (result->tries == 1 ? " try" : " tries") << " in " << ms
                     << " ms: " << JoinFailureText(*error);
      } else {
        LOG(WARNING) << "IPC service \"" << name << "\": the join gave up after " << ms
                     << " ms: " << JoinFailureText(*error);
      }
    }
    return false;
  }
  host_ = result->host;
  server_id_ = result->server_id;
  impl_->set_server_id(server_id_);
  if (mode_ & SERVER_MODE) {
    LOG(INFO) << "IPC service \"" << name << "\" created as a server, id " << id_;
  } else {
    LOG(INFO) << "IPC service \"" << name << "\" joined its server (id " << server_id_
              << ") as id " << id_ << " in " << (MonotonicTime::Now() - started).InMilliseconds()
              << " ms";
  }
  *error = IPC_ERROR_NONE;
  return true;
}

void IPC_Service::Shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  if (host_) LOG(INFO) << "IPC service \"" << name_ << "\" (id " << id_ << ") destroyed";
  impl_->Close();
  // Closed, nothing more reaches the callbacks: what the application has not
  // dispatched, and the host's last tasks, are EVENT's to release.
  if (IPC_DispatchRunner* runner = impl_->dispatch_runner()) runner->HandOver();
  const bool done =
      PostHomeAndWait(TASK_LOCATION("IPC_Service::Shutdown", __LINE__),
                      base::Bind(&ServiceImpl::UnInit, impl_), kIPCShutdownTimeoutMs);
  if (client_thread_) StopClientThread(done);
}

void IPC_Service::StopClientThread(bool idle) {
  std::unique_ptr<base::Thread> thread(std::move(client_thread_));
  if (idle) {
    // Only the channel disposals that UnInit queued are left.
    thread->Stop();
    return;
  }
  ClientThreadReaper* reaper = new ClientThreadReaper(std::move(thread));
  if (!base::PlatformThread::Create(0, reaper, nullptr)) {
    // No helper: wait here after all rather than leak a running thread.
    delete reaper;
  }
}

void IPC_Service::AddMessageCallback(IPC_MessageCallback function, void* context) {
  impl_->event_runner()->PostTask(
      TASK_LOCATION("IPC_Service::AddMessageCallback", __LINE__),
      base::Bind(&ServiceImpl::AddMessageCallback, impl_, function, context));
}

void IPC_Service::AddStatusCallback(IPC_StatusCallback function, void* context) {
  impl_->event_runner()->PostTask(
      TASK_LOCATION("IPC_Service::AddStatusCallback", __LINE__),
      base::Bind(&ServiceImpl::AddStatusCallback, impl_, function, context));
}

int IPC_Service::SendMessage(int target, const void* data, unsigned int size, int* error) {
  *error = IPC_ERROR_INVALID_ARGUMENT;
  if (!data || size == 0 || target == id_ || !host_) return IPC_SEND_REFUSED;
  *error = IPC_ERROR_DISCONNECTED;
  if (impl_->disconnected()) return IPC_SEND_REFUSED;
  // Both hosts send from the calling thread straight to the channel's IO
  // work; a server reads its routing table under a lock instead of asking
  // MAIN.
  const int result = host_->SendUserMessage(target, data, size);
  *error = result == IPC_SEND_ACCEPTED     ? IPC_ERROR_NONE
           : result == IPC_SEND_QUEUE_FULL ? IPC_ERROR_QUEUE_FULL
                                           : IPC_ERROR_DISCONNECTED;
  return result;
}

int IPC_Service::Flush(unsigned int timeout_ms) {
  if (!host_) return 0;
  const MonotonicTime deadline = MonotonicTime::Now() + TimeSpan::FromMilliseconds(timeout_ms);
  const std::vector<scoped_refptr<IPC::ByteBudget>> budgets = host_->SendBudgets();
  size_t unwritten = 0;
  for (const scoped_refptr<IPC::ByteBudget>& budget : budgets) {
    TimeSpan left = deadline - MonotonicTime::Now();
    if (left < TimeSpan()) left = TimeSpan();
    budget->WaitUntilEmpty(left);
  }
  for (const scoped_refptr<IPC::ByteBudget>& budget : budgets) {
    size_t messages = 0, bytes = 0;
    budget->Unsent(&messages, &bytes);
    unwritten += messages;
  }
  return unwritten > 0x7fffffff ? 0x7fffffff : static_cast<int>(unwritten);
}

void IPC_Service::WaitForCallbacks() {
  impl_->Close();
  // A callback of this service that destroys it is the exception: no other
  // runs meanwhile (they all run on one thread), and it cannot wait for
  // itself.
  IPC_DispatchRunner* runner = impl_->dispatch_runner();
  const bool on_callback_thread =
      runner ? runner->RunsHere() : IPC_Thread::IsOnThread(IPC_Thread::EVENT);
  if (on_callback_thread) return;
  impl_->WaitWhileInCallback(name_);
}

IPC_DispatchRunner* IPC_Service::dispatch_runner() const { return impl_->dispatch_runner(); }

int IPC_Service::Dispatch(unsigned int max) { return impl_->dispatch_runner()->Run(max); }

// ---------------------------------------------------------------------------
// IPC_Service::ServiceImpl

IPC_Service::ServiceImpl::ServiceImpl(int mode, const Options& options)
    : mode_(mode),
      join_timeout_ms_(options.join_timeout_ms),
      dispatch_runner_(options.dispatch
                           ? new IPC_DispatchRunner(IPC_Thread::GetTaskRunner(IPC_Thread::EVENT))
                           : nullptr),
      event_runner_(dispatch_runner_
                        ? scoped_refptr<base::SingleThreadTaskRunner>(dispatch_runner_.get())
                        : scoped_refptr<base::SingleThreadTaskRunner>(
                              IPC_Thread::GetTaskRunner(IPC_Thread::EVENT).get())),
      own_id_(-1),
      server_id_(-1),
      initialized_(false),
      init_error_(IPC_ERROR_NONE),
      closed_(false),
      in_callback_(false),
      callback_waiter_(false),
      callback_done_(false, false),
      disconnected_(false) {
  if (options.on_message) {
    callbacks_.reset(new std::vector<MessageCallback>);
    callbacks_->push_back(
        base::Bind(&RunUserCallback, options.on_message, options.message_context));
  }
  if (options.on_status) status_callbacks_.push_back({options.on_status, options.status_context});
}

IPC_Service::ServiceImpl::~ServiceImpl() = default;

void IPC_Service::ServiceImpl::Init(int mode, const std::string& name, int* out_id,
                                    bool* out_ok) {
  if (!out_id || !out_ok) return;
  *out_id = -1;
  *out_ok = false;
  init_error_ = IPC_ERROR_OUT_OF_RESOURCES;
  name_ = name;
  // A server is managed on MAIN, a client on this, its own thread.
  IPC_HostRunners runners;
  runners.io = IPC_Thread::GetTaskRunner(IPC_Thread::IO);
  runners.event = event_runner_;
  runners.dispatch = dispatch_runner_;
  if (mode & SERVER_MODE) {
    runners.main = IPC_Thread::GetTaskRunner(IPC_Thread::MAIN);
    host_ = IPC_NewServerChannelHost(runners);
    // Known before the host starts: its reports name it.
    own_id_ = host_->GetId();
  } else if (mode & CLIENT_MODE) {
    runners.main = base::MessageLoopProxy::current();
    host_ = IPC_NewClientChannelHost(runners, JoinTimeoutMs(join_timeout_ms_));
  } else {
    return;
  }
  // In place on EVENT before the host can deliver anything: the callbacks
  // given with the create see the first message and the first status.
  host_->RegisterMessageDelegate(new ServiceMessageDelegateImpl(GetWeakPtr()));
  if (!host_->Start(name)) {
    init_error_ = host_->StartError();
    return;
  }
  const int id = host_->GetId();
  *out_id = id;
  if (id == -1) return;
  initialized_ = true;
  init_error_ = IPC_ERROR_NONE;
  *out_ok = true;
}

void IPC_Service::ServiceImpl::UnInit() {
  if (!initialized_) {
    // A host that failed to start: its delegate goes with it.
    if (host_) host_->RegisterMessageDelegate(nullptr);
    host_ = nullptr;
    return;
  }
  host_->Stop();
  host_->RegisterMessageDelegate(nullptr);
  host_ = nullptr;
  event_runner_->PostTask(TASK_LOCATION("IPC_Service::ServiceImpl::UnInit", __LINE__),
                          base::Bind(&ServiceImpl::ClearCallbacks, this));
  initialized_ = false;
}

void IPC_Service::ServiceImpl::AddMessageCallback(IPC_MessageCallback function, void* context) {
  if (!callbacks_) callbacks_.reset(new std::vector<MessageCallback>);
  if (!function) return;
  callbacks_->push_back(base::Bind(&RunUserCallback, function, context));
}

void IPC_Service::ServiceImpl::AddStatusCallback(IPC_StatusCallback function, void* context) {
  if (function) status_callbacks_.push_back({function, context});
}

void IPC_Service::ServiceImpl::ClearCallbacks() {
  callbacks_.reset();
  status_callbacks_.clear();
}

void IPC_Service::ServiceImpl::Close() { closed_.store(true); }

bool IPC_Service::ServiceImpl::closed() const { return closed_.load(); }

// Close and WaitWhileInCallback against RunGuarded: each side stores its
// flag before it reads the other's (sequentially consistent), so either the
// callback sees closed_ and does not start, or the waiter sees in_callback_
// and waits for the callback's end; and a callback that ends sees the
// waiter's flag and wakes it, or the waiter sees in_callback_ already clear.
template <typename Fn>
void IPC_Service::ServiceImpl::RunGuarded(Fn fn) {
  in_callback_.store(true);
  if (!closed_.load()) fn();
  in_callback_.store(false);
  if (callback_waiter_.load()) callback_done_.Signal();
}

void IPC_Service::ServiceImpl::WaitWhileInCallback(const std::string& name) {
  callback_waiter_.store(true);
  const MonotonicTime start = MonotonicTime::Now();
  while (in_callback_.load()) {
    if (callback_done_.TimedWait(TimeSpan::FromMilliseconds(kIPCCallbackWarningMs))) continue;
    if (!in_callback_.load()) break;
    LOG(WARNING) << "IPC_DestroyService of \"" << name
                 << "\": a callback of the service is still running after "
                 << (MonotonicTime::Now() - start).InMilliseconds() << " ms; waiting for it";
  }
}

void IPC_Service::ServiceImpl::DeliverMessage(int sender, char* data, unsigned int size) {
  if (!callbacks_) return;
  // Registrations and ClearCallbacks are tasks of their own, so the list
  // stays as it is during the walk; a callback may destroy the service,
  // after which no further callback starts.
  for (const MessageCallback& callback : *callbacks_) {
    if (closed()) return;
    RunGuarded([&] { callback.Run(sender, data, size); });
  }
}

void IPC_Service::ServiceImpl::DeliverStatus(int event, int peer_id) {
  // Indexed: a callback may register another one.
  for (size_t i = 0; i < status_callbacks_.size(); ++i) {
    if (closed()) return;
    const StatusCallback callback = status_callbacks_[i];
    RunGuarded([&] { callback.function(callback.context, event, peer_id); });
  }
}

void IPC_Service::ServiceImpl::DeliverChannelStatus(IPC_ChannelBase::Status status,
                                                    int channel_id) {
  const bool connected = status == IPC_ChannelBase::STATUS_CONNECTED;
  if (mode_ & SERVER_MODE) {
    // Each join once, and a leave only after its join.
    if (connected ? !peers_.insert(channel_id).second : peers_.erase(channel_id) == 0) return;
    if (!closed()) {
      LOG(INFO) << "IPC service \"" << name_ << "\": client " << channel_id
                << (connected ? " joined" : " left");
    }
    DeliverStatus(connected ? IPC_STATUS_PEER_JOINED : IPC_STATUS_PEER_LEFT, channel_id);
    return;
  }
  if (connected || disconnected_.exchange(true)) return;
  if (!closed()) LOG(INFO) << "IPC service \"" << name_ << "\": its server went away";
  const int server = server_id_.load(std::memory_order_acquire);
  DeliverStatus(IPC_STATUS_DISCONNECTED, server != -1 ? server : channel_id);
}

void IPC_Service::ServiceImpl::DeliverServing(bool serving) {
  LOG(INFO) << "IPC service \"" << name_ << (serving ? "\" serving" : "\" standing by");
  DeliverStatus(serving ? IPC_STATUS_SERVING : IPC_STATUS_STANDBY, own_id_);
}

// ---------------------------------------------------------------------------
// IPC_Service::ServiceImpl::ServiceMessageDelegateImpl

IPC_Service::ServiceImpl::ServiceMessageDelegateImpl::ServiceMessageDelegateImpl(
    const base::WeakPtr<ServiceImpl>& impl)
    : impl_(impl) {}

IPC_Service::ServiceImpl::ServiceMessageDelegateImpl::~ServiceMessageDelegateImpl() = default;

// Statuses come in the delivery batches, among the messages.
void IPC_Service::ServiceImpl::ServiceMessageDelegateImpl::OnChannelStatus(
    IPC_ChannelBase::Status status, int a, int /*b*/) {
  if (!held_) held_ = impl_.get();
  if (held_) held_->DeliverChannelStatus(status, a);
}

void IPC_Service::ServiceImpl::ServiceMessageDelegateImpl::OnServingChanged(bool serving) {
  scoped_refptr<ServiceImpl> impl(impl_.get());
  if (impl) impl->DeliverServing(serving);
}

void IPC_Service::ServiceImpl::ServiceMessageDelegateImpl::OnMessageReceived(
    int sender_id, char* data, unsigned int size, int tag) {
  if (!held_) held_ = impl_.get();
  ServiceImpl* impl = held_.get();
  if (!impl) return;
  if (data && impl->has_callbacks() && tag == -1) impl->DeliverMessage(sender_id, data, size);
}

void IPC_Service::ServiceImpl::ServiceMessageDelegateImpl::OnMessagesDelivered() {
  held_ = nullptr;
}

// ---------------------------------------------------------------------------
// IPC_ServiceRegistry

IPC_ServiceRegistry::IPC_ServiceRegistry() = default;

IPC_ServiceRegistry* IPC_ServiceRegistry::Get() {
  // Never destroyed: an entry point may run on some thread at any time.
  static IPC_ServiceRegistry* const registry = new IPC_ServiceRegistry;
  return registry;
}

scoped_refptr<IPC_Service> IPC_ServiceRegistry::Create(int mode, const std::string& name,
                                                       const IPC_Service::Options& options,
                                                       int* error, bool* created) {
  *error = IPC_ERROR_NONE;
  *created = false;
  for (;;) {
    scoped_refptr<Change> change;
    bool joins_create = false;
    {
      base::AutoLock hold(lock_);
      auto it = services_.find(name);
      if (it == services_.end()) {
        Entry& entry = services_[name];
        entry.state = kCreating;
        entry.mode = mode;
        entry.dispatch = options.dispatch;
        entry.change = new Change;
        break;
      }
      Entry& entry = it->second;
      if (!entry.SameMode(mode, options.dispatch) && entry.state != kDestroying) {
        *error = IPC_ERROR_NAME_IN_OTHER_MODE;
        return nullptr;
      }
      if (entry.state == kLive) return entry.service;
      joins_create = entry.state == kCreating;
      change = entry.change;
    }
    change->event.Wait();
    if (joins_create) {
      // The outcome of the create this call waited for: its service, or
      // none (and its reason) when it failed.
      base::AutoLock hold(lock_);
      auto it = services_.find(name);
      if (change->error != IPC_ERROR_NONE) {
        *error = change->error;
        return nullptr;
      }
      if (it != services_.end() && it->second.state == kLive) {
        if (it->second.SameMode(mode, options.dispatch)) return it->second.service;
        *error = IPC_ERROR_NAME_IN_OTHER_MODE;
        return nullptr;
      }
      // It was made and is already being destroyed, or gone: look again.
      continue;
    }
    // A destroy has finished: look again.
  }

  // This call owns the entry being created.
  scoped_refptr<IPC_Service> service;
  *error = IPC_ERROR_OUT_OF_RESOURCES;
  const bool threads = IPC_AcquireThreads();
  if (threads) {
    service = new IPC_Service(mode, options);
    if (!service->Init(name, error)) service = nullptr;
  }
  FinishCreate(name, service, *error);
  if (threads && !service) IPC_ReleaseThreads();
  *created = service != nullptr;
  return service;
}

void IPC_ServiceRegistry::FinishCreate(const std::string& name,
                                       const scoped_refptr<IPC_Service>& service, int error) {
  scoped_refptr<Change> change;
  base::AutoLock hold(lock_);
  auto it = services_.find(name);
  if (it == services_.end()) return;
  change = it->second.change;
  change->error = error;
  if (service) {
    it->second.state = kLive;
    it->second.service = service;
    it->second.change = new Change;
  } else {
    services_.erase(it);
  }
  change->event.Signal();
}

scoped_refptr<IPC_Service> IPC_ServiceRegistry::FindLive(const void* handle) {
  if (!handle) return nullptr;
  base::AutoLock hold(lock_);
  for (const auto& entry : services_) {
    if (entry.second.state == kLive && entry.second.service.get() == handle)
      return entry.second.service;
  }
  return nullptr;
}

bool IPC_ServiceRegistry::Destroy(const void* handle) {
  if (!handle) return false;
  scoped_refptr<IPC_Service> service;
  {
    base::AutoLock hold(lock_);
    for (auto& entry : services_) {
      if (entry.second.state != kLive || entry.second.service.get() != handle) continue;
      entry.second.state = kDestroying;
      service = entry.second.service;
      break;
    }
  }
  if (!service) return false;
  service->Shutdown();
  {
    // The name is free: the host has stopped (or its stop ran out of time
    // and finishes on its own).
    scoped_refptr<Change> change;
    base::AutoLock hold(lock_);
    auto it = services_.find(service->name());
    if (it != services_.end() && it->second.service == service) {
      change = it->second.change;
      services_.erase(it);
    }
    if (change) change->event.Signal();
  }
  // However long a callback of this service that runs now takes, the caller
  // may free the callbacks' context once this returned.
  service->WaitForCallbacks();
  // Usually the last reference; a call on another thread may hold one a
  // moment longer, which finds the service shut down.
  service = nullptr;
  // With the last hold the threads stop (from a callback: once it returned).
  IPC_ReleaseThreads();
  return true;
}

// ---------------------------------------------------------------------------
// Flat entry points. No exception leaves them: a failure to allocate is the
// call's ordinary failure.

namespace {

// The calling thread's IPC_GetLastError.
thread_local int t_last_error = IPC_ERROR_NONE;

// Every entry point ends here: `error` becomes the thread's reason.
template <typename T>
T Finish(T result, int error) {
  t_last_error = error;
  return result;
}

bool ValidMode(int mode) {
  return mode == IPC_Service::SERVER_MODE || mode == IPC_Service::CLIENT_MODE;
}

// Checks the arguments before anything starts, then creates (or finds) the
// service and adds `options`' callbacks to one that existed.
void* CreateService(int mode, const char* name, const IPC_Service::Options& options) {
  if (!name || !name[0] || !ValidMode(mode))
    return Finish<void*>(nullptr, IPC_ERROR_INVALID_ARGUMENT);
  int error = IPC_ERROR_NONE;
  bool created = false;
  scoped_refptr<IPC_Service> service =
      IPC_ServiceRegistry::Get()->Create(mode, std::string(name), options, &error, &created);
  if (!service) return Finish<void*>(nullptr, error);
  if (!created) {
    // The service existed and has its own callbacks: these are added as
    // IPC_AddMessageCallback adds them.
    if (options.on_message)
      service->AddMessageCallback(options.on_message, options.message_context);
    if (options.on_status)
      service->AddStatusCallback(options.on_status, options.status_context);
  }
  return Finish<void*>(service.get(), IPC_ERROR_NONE);
}

}  // namespace

extern "C" {

void* IPC_CreateService(int mode, const char* name) {
  try {
    return CreateService(mode, name, IPC_Service::Options());
  } catch (...) {
    return Finish<void*>(nullptr, IPC_ERROR_OUT_OF_RESOURCES);
  }
}

void* IPC_CreateServiceEx(int mode, const char* name, const IPC_ServiceOptions* options) {
  try {
    // The struct as first published ends with `flags`; a caller built
    // against a later, longer one passes its own size.
    constexpr size_t kFirstSize = offsetof(IPC_ServiceOptions, flags) + sizeof(unsigned int);
    constexpr unsigned int kKnownFlags = IPC_SERVICE_DISPATCH;
    if (!options || options->size < kFirstSize || (options->flags & ~kKnownFlags) != 0)
      return Finish<void*>(nullptr, IPC_ERROR_INVALID_ARGUMENT);
    IPC_Service::Options copy;
    copy.on_message = options->on_message;
    copy.message_context = options->message_context;
    copy.on_status = options->on_status;
    copy.status_context = options->status_context;
    copy.join_timeout_ms = options->join_timeout_ms;
    copy.dispatch = (options->flags & IPC_SERVICE_DISPATCH) != 0;
    return CreateService(mode, name, copy);
  } catch (...) {
    return Finish<void*>(nullptr, IPC_ERROR_OUT_OF_RESOURCES);
  }
}

int IPC_GetLastError(void) { return t_last_error; }

int IPC_AddMessageCallback(void* handle, IPC_MessageCallback function, void* context) {
  try {
    scoped_refptr<IPC_Service> service = IPC_ServiceRegistry::Get()->FindLive(handle);
    if (!service) return Finish(-1, IPC_ERROR_INVALID_HANDLE);
    service->AddMessageCallback(function, context);
    return Finish(0, IPC_ERROR_NONE);
  } catch (...) {
    return Finish(-1, IPC_ERROR_OUT_OF_RESOURCES);
  }
}

bool IPC_DestroyService(void* handle) {
  try {
    const bool destroyed = IPC_ServiceRegistry::Get()->Destroy(handle);
    return Finish(destroyed, destroyed ? IPC_ERROR_NONE : IPC_ERROR_INVALID_HANDLE);
  } catch (...) {
    return Finish(false, IPC_ERROR_OUT_OF_RESOURCES);
  }
}

int IPC_SendMessage(void* handle, int target, const void* data, unsigned int size) {
  try {
    scoped_refptr<IPC_Service> service = IPC_ServiceRegistry::Get()->FindLive(handle);
    if (!service) return Finish<int>(IPC_SEND_INVALID_HANDLE, IPC_ERROR_INVALID_HANDLE);
    int error = IPC_ERROR_NONE;
    const int result = service->SendMessage(target, data, size, &error);
    return Finish(result, error);
  } catch (...) {
    return Finish<int>(IPC_SEND_REFUSED, IPC_ERROR_OUT_OF_RESOURCES);
  }
}

int IPC_GetServiceId(void* handle) {
  try {
    scoped_refptr<IPC_Service> service = IPC_ServiceRegistry::Get()->FindLive(handle);
    if (!service) return Finish(-1, IPC_ERROR_INVALID_HANDLE);
    return Finish(service->id(), IPC_ERROR_NONE);
  } catch (...) {
    return Finish(-1, IPC_ERROR_OUT_OF_RESOURCES);
  }
}

int IPC_FlushService(void* handle, unsigned int timeout_ms) {
  try {
    scoped_refptr<IPC_Service> service = IPC_ServiceRegistry::Get()->FindLive(handle);
    if (!service) return Finish(-1, IPC_ERROR_INVALID_HANDLE);
    const int unwritten = service->Flush(timeout_ms);
    return Finish(unwritten, unwritten == 0 ? IPC_ERROR_NONE : IPC_ERROR_TIMED_OUT);
  } catch (...) {
    return Finish(-1, IPC_ERROR_OUT_OF_RESOURCES);
  }
}

int IPC_GetServerId(void* handle) {
  try {
    scoped_refptr<IPC_Service> service = IPC_ServiceRegistry::Get()->FindLive(handle);
    if (!service) return Finish(-1, IPC_ERROR_INVALID_HANDLE);
    return Finish(service->server_id(), IPC_ERROR_NONE);
  } catch (...) {
    return Finish(-1, IPC_ERROR_OUT_OF_RESOURCES);
  }
}

intptr_t IPC_GetDispatchHandle(void* handle) {
  try {
    scoped_refptr<IPC_Service> service = IPC_ServiceRegistry::Get()->FindLive(handle);
    if (!service) return Finish<intptr_t>(-1, IPC_ERROR_INVALID_HANDLE);
    IPC_DispatchRunner* runner = service->dispatch_runner();
    if (!runner) return Finish<intptr_t>(-1, IPC_ERROR_INVALID_ARGUMENT);
    return Finish(runner->handle(), IPC_ERROR_NONE);
  } catch (...) {
    return Finish<intptr_t>(-1, IPC_ERROR_OUT_OF_RESOURCES);
  }
}

int IPC_Dispatch(void* handle, unsigned int max) {
  try {
    scoped_refptr<IPC_Service> service = IPC_ServiceRegistry::Get()->FindLive(handle);
    if (!service) return Finish(-1, IPC_ERROR_INVALID_HANDLE);
    if (!service->dispatch_runner()) return Finish(-1, IPC_ERROR_INVALID_ARGUMENT);
    return Finish(service->Dispatch(max), IPC_ERROR_NONE);
  } catch (...) {
    return Finish(-1, IPC_ERROR_OUT_OF_RESOURCES);
  }
}

}  // extern "C"
