// The IPC service facade: a named endpoint behind the flat entry points of
// zuvogame/ipc.h. A service starts the module's threads, owns a server or
// client channel host (Channel/IPC_ChannelHost.h) and turns the host's
// delegate notifications into calls of the registered message callbacks.
//
// Ownership: the registry (one per process) holds each live service; a
// service handle is the IPC_Service* and is valid exactly while the registry
// holds it. A service owns its impl, which posted tasks share; the impl owns
// its host reference and callback list; the host owns the delegate, which
// only observes the impl through a weak pointer.
//
// Threads: the entry points run on the caller's thread, never on MAIN (they
// wait for it). Host management runs on MAIN, callback registration and
// every user callback on EVENT, one at a time.
#ifndef ZUVO_IPC_COMMON_IPC_SERVICE_H_
#define ZUVO_IPC_COMMON_IPC_SERVICE_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Channel/IPC_ChannelHost.h"
#include "base/callback.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_ptr.h"
#include "base/synchronization/lock.h"
#include "zuvogame/ipc.h"

// How long a client's init may take before the create gives up.
constexpr int kIPCClientInitTimeoutMs = 10000;
// How long a shutdown blocks the destroying thread.
constexpr int kIPCShutdownTimeoutMs = 2000;

// One named endpoint. Init and the destructor block the calling thread until
// MAIN has done the work (or the timeout passed).
//
// Threads: constructed, initialised and destroyed on a thread that is not
// MAIN (nor IO); accessors and SendMessage from any such thread while the
// service is registered (the entry points hold the registry lock around the
// call). name_, id_ and host_ are written by Init only, before the service is
// published in the registry, and not changed afterwards.
class IPC_Service : public base::RefCountedThreadSafe<IPC_Service> {
 public:
  // Tested as bits: bit 1 makes a server host, bit 2 a client host.
  enum Mode {
    SERVER_MODE = 1,
    CLIENT_MODE = 2,
  };

  class ServiceImpl;

  explicit IPC_Service(int mode);
  IPC_Service(const IPC_Service&) = delete;
  IPC_Service& operator=(const IPC_Service&) = delete;

  // Creates and starts the host on MAIN and waits: without limit for a
  // server, kIPCClientInitTimeoutMs for a client. False for an empty name, a
  // host that did not start, or a wait that failed or timed out.
  bool Init(const std::string& name);
  // Stops the host on MAIN, waiting up to kIPCShutdownTimeoutMs; a shutdown
  // that takes longer finishes later on MAIN. Safe to call more than once.
  void Shutdown();
  // Registers the pair on EVENT; returns at once.
  void AddMessageCallback(IPC_MessageCallback function, void* context);
  // Sends `size` bytes at `data` to `target` as a plain message (tag -1)
  // through the host, from the calling thread straight to the channel's IO
  // work (IPC_ChannelHost::SendUserMessage). Returns an IPC_SEND_* result
  // (never IPC_SEND_INVALID_HANDLE).
  int SendMessage(int target, const void* data, unsigned int size);

  const std::string& name() const { return name_; }
  int mode() const { return mode_; }
  // The host's routing id after a successful Init, -1 otherwise.
  int id() const { return id_; }

 private:
  friend class base::RefCountedThreadSafe<IPC_Service>;
  // Shutdown, then the impl goes.
  ~IPC_Service();

  const int mode_;
  int id_;
  std::string name_;
  scoped_refptr<ServiceImpl> impl_;
  // The started host, for a client's sends from the caller's thread.
  scoped_refptr<IPC_ChannelHost> host_;
};

// The service's state that lives on the IPC threads.
//
// Threads: host_ and initialized_ belong to MAIN; callbacks_ to EVENT. The
// weak pointers handed to the delegate are dereferenced on EVENT only; the
// impl outlives every EVENT task that could (UnInit queues the delegate's
// deletion and ClearCallbacks there, holding a reference).
class IPC_Service::ServiceImpl : public base::RefCountedThreadSafe<ServiceImpl>,
                                 public base::SupportsWeakPtr<ServiceImpl> {
 public:
  class ServiceMessageDelegateImpl;

  // One user callback bound to its context: (sender, data, size).
  typedef base::Callback<bool(int, void*, unsigned int)> MessageCallback;

  ServiceImpl();
  ServiceImpl(const ServiceImpl&) = delete;
  ServiceImpl& operator=(const ServiceImpl&) = delete;

  // MAIN. Writes -1 and false first, then the host's id and true once the
  // host has started and the delegate is registered.
  void Init(int mode, const std::string& name, int* out_id, bool* out_ok);
  // MAIN. Stops and releases the host; the delegate and the callback list
  // are deleted on EVENT.
  void UnInit();

  // Any thread: no callback starts from now on (the service is going).
  void Close();
  bool closed() const;

  // EVENT.
  void AddMessageCallback(IPC_MessageCallback function, void* context);
  void ClearCallbacks();
  // Calls every registered callback in registration order.
  void DeliverMessage(int sender, IPC_MsgBuffer* buffer);
  bool has_callbacks() const { return callbacks_ != nullptr; }

  // MAIN.
  const scoped_refptr<IPC_ChannelHost>& host() const { return host_; }

 private:
  friend class base::RefCountedThreadSafe<ServiceImpl>;
  ~ServiceImpl();

  scoped_refptr<IPC_ChannelHost> host_;                  // MAIN
  std::unique_ptr<std::vector<MessageCallback>> callbacks_;  // EVENT; absent until first
  bool initialized_;                                     // MAIN
  bool closed_;  // atomic; set once by Close
};

// Told by the host, on EVENT, what it sees; owned by the host.
class IPC_Service::ServiceImpl::ServiceMessageDelegateImpl
    : public IPC_ChannelHost::MessageDelegate {
 public:
  explicit ServiceMessageDelegateImpl(const base::WeakPtr<ServiceImpl>& impl);
  ~ServiceMessageDelegateImpl() override;

  // Status changes reach no callback.
  void OnChannelStatus(IPC_ChannelBase::Status status, int a, int b) override;
  // Only plain messages (tag -1) reach the callbacks.
  void OnMessageReceived(int sender_id, IPC_MsgBuffer* buffer, int tag) override;

 private:
  base::WeakPtr<ServiceImpl> impl_;
};

// The process's live services by name, at most one per name. A lazy
// singleton destroyed by the module's exit callbacks at the last thread stop
// (releasing whatever it still holds); the next use makes a new one.
//
// Threads: any. lock_ guards services_; it is recursive, and the entry points
// hold it across a use of a service (a send, a registration) and across the
// shutdown that an unregistration triggers, so a handle found under it stays
// valid until the lock is released.
class IPC_ServiceRegistry {
 public:
  IPC_ServiceRegistry();
  ~IPC_ServiceRegistry();
  IPC_ServiceRegistry(const IPC_ServiceRegistry&) = delete;
  IPC_ServiceRegistry& operator=(const IPC_ServiceRegistry&) = delete;

  // The process's registry, created on first use.
  static IPC_ServiceRegistry* Get();
  // The registry when it exists, else null (nothing is created).
  static IPC_ServiceRegistry* GetIfExists();

  scoped_refptr<IPC_Service> Find(const std::string& name);
  // Registers under the service's name, replacing (and releasing) an earlier
  // entry.
  void Register(const scoped_refptr<IPC_Service>& service);
  // Removes `service` (found by identity) and releases the registry's hold,
  // with the lock held. False when it was not registered.
  bool Unregister(const IPC_Service* service);
  // By identity: `service` may be any pointer value.
  bool Contains(const IPC_Service* service);
  size_t Count();

  base::Lock& lock() { return lock_; }

 private:
  base::Lock lock_;
  std::map<std::string, scoped_refptr<IPC_Service>> services_;  // guarded by lock_
};

#endif  // ZUVO_IPC_COMMON_IPC_SERVICE_H_
