// The IPC service facade: the flat entry points, IPC_Service, its impl and
// delegate, and the service registry. See IPC_Service.h.
#include "Common/IPC_Service.h"

#include <new>
#include <utility>

#include "Common/IPC_Thread.h"
#include "base/bind.h"
#include "base/lazy_singleton.h"
#include "base/location.h"

namespace {

base::LazySingleton<IPC_ServiceRegistry, base::DestroyAtExitSingletonTraits<IPC_ServiceRegistry>>
    g_registry;

void DoNothing() {}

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

IPC_Service::IPC_Service(int mode) : mode_(mode), id_(-1), impl_(new ServiceImpl) {}

IPC_Service::~IPC_Service() {
  // The impl keeps the host until UnInit; dropping this copy first lets the
  // host go on MAIN rather than here.
  host_ = nullptr;
  Shutdown();
  impl_ = nullptr;
}

bool IPC_Service::Init(const std::string& name) {
  if (name.empty()) return false;
  name_ = name;
  const int64_t timeout_ms = (mode_ & SERVER_MODE) ? -1 : kIPCClientInitTimeoutMs;
  scoped_refptr<InitResult> result(new InitResult);
  if (!IPC_Thread::PostTaskAndWait(
          IPC_Thread::MAIN, TASK_LOCATION("IPC_Service::Init", __LINE__),
          base::Bind(&RunInit, impl_, mode_, name, result), timeout_ms)) {
    return false;
  }
  id_ = result->id;
  if (!result->ok) return false;
  host_ = result->host;
  return true;
}

void IPC_Service::Shutdown() {
  impl_->Close();
  IPC_Thread::PostTaskAndWait(IPC_Thread::MAIN, TASK_LOCATION("IPC_Service::Shutdown", __LINE__),
                              base::Bind(&ServiceImpl::UnInit, impl_), kIPCShutdownTimeoutMs);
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
  if (mode & SERVER_MODE)
    host_ = new IPC_ServerChannelHost;
  else if (mode & CLIENT_MODE)
    host_ = new IPC_ClientChannelHost;
  else
    return;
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

void IPC_Service::ServiceImpl::Close() { __atomic_store_n(&closed_, true, __ATOMIC_RELEASE); }

bool IPC_Service::ServiceImpl::closed() const {
  return __atomic_load_n(&closed_, __ATOMIC_ACQUIRE);
}

void IPC_Service::ServiceImpl::DeliverMessage(int sender, IPC_MsgBuffer* buffer) {
  if (!callbacks_) return;
  // Registrations and ClearCallbacks are tasks of their own, so the list
  // stays as it is during the walk; a callback may destroy the service,
  // after which no further callback starts.
  for (const MessageCallback& callback : *callbacks_) {
    if (closed()) return;
    callback.Run(sender, buffer->Data(), buffer->Size());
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
    int sender_id, IPC_MsgBuffer* buffer, int tag) {
  scoped_refptr<ServiceImpl> impl(impl_.get());
  if (!impl) return;
  if (buffer && impl->has_callbacks() && tag == -1) impl->DeliverMessage(sender_id, buffer);
}

// ---------------------------------------------------------------------------
// IPC_ServiceRegistry

IPC_ServiceRegistry::IPC_ServiceRegistry() = default;

IPC_ServiceRegistry::~IPC_ServiceRegistry() {
  std::map<std::string, scoped_refptr<IPC_Service>> services;
  base::AutoLock hold(lock_);
  services.swap(services_);
  services.clear();
}

IPC_ServiceRegistry* IPC_ServiceRegistry::Get() { return g_registry.Get(); }

IPC_ServiceRegistry* IPC_ServiceRegistry::GetIfExists() {
  return g_registry.IsCreated() ? g_registry.Get() : nullptr;
}

scoped_refptr<IPC_Service> IPC_ServiceRegistry::Find(const std::string& name) {
  base::AutoLock hold(lock_);
  auto it = services_.find(name);
  return it == services_.end() ? nullptr : it->second;
}

void IPC_ServiceRegistry::Register(const scoped_refptr<IPC_Service>& service) {
  scoped_refptr<IPC_Service> earlier;
  base::AutoLock hold(lock_);
  scoped_refptr<IPC_Service>& slot = services_[service->name()];
  earlier.swap(slot);
  slot = service;
}

bool IPC_ServiceRegistry::Unregister(const IPC_Service* service) {
  base::AutoLock hold(lock_);
  for (auto it = services_.begin(); it != services_.end(); ++it) {
    if (it->second.get() != service) continue;
    scoped_refptr<IPC_Service> released;
    released.swap(it->second);
    services_.erase(it);
    // The last hold goes here, under the lock: the shutdown happens before
    // any other registry user sees the name free.
    released = nullptr;
    return true;
  }
  return false;
}

bool IPC_ServiceRegistry::Contains(const IPC_Service* service) {
  if (!service) return false;
  base::AutoLock hold(lock_);
  for (const auto& entry : services_) {
    if (entry.second.get() == service) return true;
  }
  return false;
}

size_t IPC_ServiceRegistry::Count() {
  base::AutoLock hold(lock_);
  return services_.size();
}

// ---------------------------------------------------------------------------
// Flat entry points. No exception leaves them: a failure to allocate is the
// call's ordinary failure.

extern "C" {

void* IPC_CreateService(int mode, const char* name) {
  try {
    if (!name || (mode != IPC_Service::SERVER_MODE && mode != IPC_Service::CLIENT_MODE))
      return nullptr;
    IPC_StartThreads();
    const std::string service_name(name);
    IPC_ServiceRegistry* registry = IPC_ServiceRegistry::Get();
    if (scoped_refptr<IPC_Service> existing = registry->Find(service_name))
      return (existing->mode() & mode) ? existing.get() : nullptr;
    scoped_refptr<IPC_Service> service(new IPC_Service(mode));
    if (!service->Init(service_name)) return nullptr;
    registry->Register(service);
    return service.get();
  } catch (...) {
    return nullptr;
  }
}

int IPC_AddMessageCallback(void* handle, IPC_MessageCallback function, void* context) {
  try {
    IPC_ServiceRegistry* registry = IPC_ServiceRegistry::GetIfExists();
    if (!registry) return -1;
    IPC_Service* service = static_cast<IPC_Service*>(handle);
    base::AutoLock hold(registry->lock());
    if (!registry->Contains(service)) return -1;
    service->AddMessageCallback(function, context);
    return 0;
  } catch (...) {
    return -1;
  }
}

bool IPC_DestroyService(void* handle) {
  try {
    IPC_ServiceRegistry* registry = IPC_ServiceRegistry::GetIfExists();
    if (!handle || !registry) return false;
    bool now_empty = false;
    {
      base::AutoLock hold(registry->lock());
      if (!registry->Unregister(static_cast<IPC_Service*>(handle))) return false;
      now_empty = registry->Count() == 0;
    }
    // Outside the lock: the stop may destroy the registry, and a callback
    // that waits for the lock must be able to finish.
    if (now_empty) {
      IPC_StopThreads();
    } else if (!IPC_Thread::IsOnThread(IPC_Thread::EVENT)) {
      // A callback of this service may be running on EVENT right now; once
      // this barrier has run, none is (the closed flag stops later ones), so
      // the caller may free the callbacks' context.
      IPC_Thread::PostTaskAndWait(IPC_Thread::EVENT,
                                  TASK_LOCATION("IPC_DestroyService", __LINE__),
                                  base::Bind(&DoNothing), kIPCShutdownTimeoutMs);
    }
    return true;
  } catch (...) {
    return false;
  }
}

int IPC_SendMessage(void* handle, int target, const void* data, unsigned int size) {
  try {
    IPC_ServiceRegistry* registry = IPC_ServiceRegistry::GetIfExists();
    if (!registry) return IPC_SEND_INVALID_HANDLE;
    IPC_Service* service = static_cast<IPC_Service*>(handle);
    base::AutoLock hold(registry->lock());
    if (!registry->Contains(service)) return IPC_SEND_INVALID_HANDLE;
    return service->SendMessage(target, data, size);
  } catch (...) {
    return IPC_SEND_REFUSED;
  }
}

int IPC_GetServiceId(void* handle) {
  try {
    IPC_ServiceRegistry* registry = IPC_ServiceRegistry::GetIfExists();
    if (!registry) return -1;
    IPC_Service* service = static_cast<IPC_Service*>(handle);
    base::AutoLock hold(registry->lock());
    return registry->Contains(service) ? service->id() : -1;
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
