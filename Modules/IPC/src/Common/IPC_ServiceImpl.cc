// The IPC service facade: the flat entry points, IPC_Service, its impl and
// delegate, and the service registry. See IPC_Service.h.
#include "Common/IPC_Service.h"

#include <new>
#include <utility>

#include "Common/IPC_Module.h"
#include "Common/IPC_Thread.h"
#include "base/bind.h"
#include "base/location.h"
#include "base/message_loop.h"
#include "base/threading/platform_thread.h"

namespace {

void DoNothing() {}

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

 private:
  friend class base::RefCountedThreadSafe<InitResult>;
  ~InitResult() = default;
};

void RunInit(IPC_Service::ServiceImpl* impl, int mode, const std::string& name,
             InitResult* result) {
  impl->Init(mode, name, &result->id, &result->ok);
  if (result->ok) result->host = impl->host();
}

}  // namespace

// ---------------------------------------------------------------------------
// IPC_Service

IPC_Service::IPC_Service(int mode)
    : mode_(mode), id_(-1), impl_(new ServiceImpl), shut_down_(false) {}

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

bool IPC_Service::Init(const std::string& name) {
  if (name.empty()) return false;
  name_ = name;
  int64_t timeout_ms = -1;
  if (!(mode_ & SERVER_MODE)) {
    // A join blocks its thread while it waits for the server; on a thread of
    // its own it blocks nobody else's create, destroy or send. The join keeps
    // to kIPCClientInitTimeoutMs by itself; the margin is for the hops.
    timeout_ms = kIPCClientInitTimeoutMs + kClientInitMarginMs;
    client_thread_.reset(new base::Thread(kClientThreadName));
    if (!client_thread_->StartWithOptions(base::Thread::StartOptions())) {
      client_thread_.reset();
      return false;
    }
  }
  scoped_refptr<InitResult> result(new InitResult);
  if (!PostHomeAndWait(TASK_LOCATION("IPC_Service::Init", __LINE__),
                       base::Bind(&RunInit, impl_, mode_, name, result), timeout_ms)) {
    return false;
  }
  id_ = result->id;
  if (!result->ok) return false;
  host_ = result->host;
  return true;
}

void IPC_Service::Shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  impl_->Close();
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
  IPC_Thread::PostTask(IPC_Thread::EVENT,
                       TASK_LOCATION("IPC_Service::AddMessageCallback", __LINE__),
                       base::Bind(&ServiceImpl::AddMessageCallback, impl_, function, context));
}

int IPC_Service::SendMessage(int target, const void* data, unsigned int size) {
  if (!data || size == 0 || target == id_ || !host_) return IPC_SEND_REFUSED;
  // Both hosts send from the calling thread straight to the channel's IO
  // work; a server reads its routing table under a lock instead of asking
  // MAIN.
  return host_->SendUserMessage(target, data, size);
}

// ---------------------------------------------------------------------------
// IPC_Service::ServiceImpl

IPC_Service::ServiceImpl::ServiceImpl() : initialized_(false), closed_(false) {}

IPC_Service::ServiceImpl::~ServiceImpl() = default;

void IPC_Service::ServiceImpl::Init(int mode, const std::string& name, int* out_id,
                                    bool* out_ok) {
  if (!out_id || !out_ok) return;
  *out_id = -1;
  *out_ok = false;
  // A server is managed on MAIN, a client on this, its own thread.
  IPC_HostRunners runners;
  runners.io = IPC_Thread::GetTaskRunner(IPC_Thread::IO);
  runners.event = IPC_Thread::GetTaskRunner(IPC_Thread::EVENT);
  if (mode & SERVER_MODE) {
    runners.main = IPC_Thread::GetTaskRunner(IPC_Thread::MAIN);
    host_ = IPC_NewServerChannelHost(runners);
  } else if (mode & CLIENT_MODE) {
    runners.main = base::MessageLoopProxy::current();
    host_ = IPC_NewClientChannelHost(runners);
  } else {
    return;
  }
  if (!host_->Start(name)) return;
  const int id = host_->GetId();
  *out_id = id;
  if (id == -1) return;
  host_->RegisterMessageDelegate(new ServiceMessageDelegateImpl(GetWeakPtr()));
  initialized_ = true;
  *out_ok = true;
}

void IPC_Service::ServiceImpl::UnInit() {
  if (!initialized_) return;
  host_->Stop();
  host_->RegisterMessageDelegate(nullptr);
  host_ = nullptr;
  IPC_Thread::PostTask(IPC_Thread::EVENT,
                       TASK_LOCATION("IPC_Service::ServiceImpl::UnInit", __LINE__),
                       base::Bind(&ServiceImpl::ClearCallbacks, this));
  initialized_ = false;
}

void IPC_Service::ServiceImpl::AddMessageCallback(IPC_MessageCallback function, void* context) {
  if (!callbacks_) callbacks_.reset(new std::vector<MessageCallback>);
  if (!function) return;
  callbacks_->push_back(base::Bind(&RunUserCallback, function, context));
}

void IPC_Service::ServiceImpl::ClearCallbacks() { callbacks_.reset(); }

void IPC_Service::ServiceImpl::Close() { closed_.store(true, std::memory_order_release); }

bool IPC_Service::ServiceImpl::closed() const {
  return closed_.load(std::memory_order_acquire);
}

void IPC_Service::ServiceImpl::DeliverMessage(int sender, char* data, unsigned int size) {
  if (!callbacks_) return;
  // Registrations and ClearCallbacks are tasks of their own, so the list
  // stays as it is during the walk; a callback may destroy the service,
  // after which no further callback starts.
  for (const MessageCallback& callback : *callbacks_) {
    if (closed()) return;
    callback.Run(sender, data, size);
  }
}

// ---------------------------------------------------------------------------
// IPC_Service::ServiceImpl::ServiceMessageDelegateImpl

IPC_Service::ServiceImpl::ServiceMessageDelegateImpl::ServiceMessageDelegateImpl(
    const base::WeakPtr<ServiceImpl>& impl)
    : impl_(impl) {}

IPC_Service::ServiceImpl::ServiceMessageDelegateImpl::~ServiceMessageDelegateImpl() = default;

// Status changes are not passed on: the callbacks only see messages.
void IPC_Service::ServiceImpl::ServiceMessageDelegateImpl::OnChannelStatus(
    IPC_ChannelBase::Status /*status*/, int /*a*/, int /*b*/) {}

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

scoped_refptr<IPC_Service> IPC_ServiceRegistry::Create(int mode, const std::string& name) {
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
        entry.change = new Change;
        break;
      }
      Entry& entry = it->second;
      if (entry.state == kLive) return (entry.mode & mode) ? entry.service : nullptr;
      if (entry.state == kCreating) {
        if (!(entry.mode & mode)) return nullptr;
        joins_create = true;
      }
      change = entry.change;
    }
    change->event.Wait();
    if (joins_create) {
      // The outcome of the create this call waited for: its service, or
      // none when it failed.
      base::AutoLock hold(lock_);
      auto it = services_.find(name);
      if (it == services_.end() || it->second.state != kLive) return nullptr;
      return (it->second.mode & mode) ? it->second.service : nullptr;
    }
    // A destroy has finished: look again.
  }

  // This call owns the entry being created.
  scoped_refptr<IPC_Service> service;
  const bool threads = IPC_AcquireThreads();
  if (threads) {
    service = new IPC_Service(mode);
    if (!service->Init(name)) service = nullptr;
  }
  FinishCreate(name, service);
  if (threads && !service) IPC_ReleaseThreads();
  return service;
}

void IPC_ServiceRegistry::FinishCreate(const std::string& name,
                                       const scoped_refptr<IPC_Service>& service) {
  scoped_refptr<Change> change;
  base::AutoLock hold(lock_);
  auto it = services_.find(name);
  if (it == services_.end()) return;
  change = it->second.change;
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
  if (!IPC_Thread::IsOnThread(IPC_Thread::EVENT)) {
    // A callback of this service may be running on EVENT right now; once
    // this barrier has run, none is (the closed flag stops later ones), so
    // the caller may free the callbacks' context.
    IPC_Thread::PostTaskAndWait(IPC_Thread::EVENT, TASK_LOCATION("IPC_DestroyService", __LINE__),
                                base::Bind(&DoNothing), kIPCShutdownTimeoutMs);
  }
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

extern "C" {

void* IPC_CreateService(int mode, const char* name) {
  try {
    if (!name || (mode != IPC_Service::SERVER_MODE && mode != IPC_Service::CLIENT_MODE))
      return nullptr;
    if (!name[0]) {
      // As ever: the threads start, and the service that cannot be is not
      // made.
      IPC_StartThreads();
      return nullptr;
    }
    return IPC_ServiceRegistry::Get()->Create(mode, std::string(name)).get();
  } catch (...) {
    return nullptr;
  }
}

int IPC_AddMessageCallback(void* handle, IPC_MessageCallback function, void* context) {
  try {
    scoped_refptr<IPC_Service> service = IPC_ServiceRegistry::Get()->FindLive(handle);
    if (!service) return -1;
    service->AddMessageCallback(function, context);
    return 0;
  } catch (...) {
    return -1;
  }
}

bool IPC_DestroyService(void* handle) {
  try {
    return IPC_ServiceRegistry::Get()->Destroy(handle);
  } catch (...) {
    return false;
  }
}

int IPC_SendMessage(void* handle, int target, const void* data, unsigned int size) {
  try {
    scoped_refptr<IPC_Service> service = IPC_ServiceRegistry::Get()->FindLive(handle);
    if (!service) return IPC_SEND_INVALID_HANDLE;
    return service->SendMessage(target, data, size);
  } catch (...) {
    return IPC_SEND_REFUSED;
  }
}

int IPC_GetServiceId(void* handle) {
  try {
    scoped_refptr<IPC_Service> service = IPC_ServiceRegistry::Get()->FindLive(handle);
    return service ? service->id() : -1;
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
