// The IPC service facade: a named endpoint behind the flat entry points of
// zuvogame/ipc.h. A service starts the module's threads, owns a server or
// client channel host (Channel/IPC_ChannelHost.h) and turns the host's
// delegate notifications into calls of the registered message callbacks.
//
// Ownership: the registry (one per process, never destroyed) holds each
// live service; a service handle is the IPC_Service* and is valid exactly
// while the registry holds it as live. An entry point that uses a service
// holds a reference for the call, never the registry lock. A service owns its
// impl, which posted tasks share; the impl owns its host reference and
// callback list; the host owns the delegate, which only observes the impl
// through a weak pointer.
//
// Threads: the entry points run on the caller's thread, never on MAIN (they
// wait for it). A server's host management runs on MAIN; a client's on a
// thread of its own (its home thread, from Init to Shutdown), so that a join
// that waits for an unanswering server holds up nobody else. Callback
// registration and every user callback run on EVENT, one at a time.
#ifndef ZUVO_IPC_COMMON_IPC_SERVICE_H_
#define ZUVO_IPC_COMMON_IPC_SERVICE_H_

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Channel/IPC_ChannelHost.h"
#include "Channel/IPC_DispatchRunner.h"
#include "base/callback.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_ptr.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/thread_annotations.h"
#include "base/threading/thread.h"
#include "zuvogame/ipc.h"

// How long a client's init may take before the create gives up. The join
// itself keeps within it (every step shares one deadline).
constexpr int kIPCClientInitTimeoutMs = 10000;
// How long a shutdown blocks the destroying thread.
constexpr int kIPCShutdownTimeoutMs = 2000;
// How often a destroy that waits for a running callback says so.
constexpr int kIPCCallbackWarningMs = 2000;

// One named endpoint. Init and Shutdown block the calling thread until the
// home thread (MAIN for a server, the client's own thread for a client) has
// done the work, or the timeout passed.
//
// Threads: constructed, initialised and shut down on a thread that is not
// MAIN, IO or the client thread; accessors and SendMessage from any such
// thread while the caller holds a reference. name_, id_ and host_ are written
// by Init only, before the service is published in the registry, and not
// changed afterwards.
class IPC_Service : public base::RefCountedThreadSafe<IPC_Service> {
 public:
  // Tested as bits: bit 1 makes a server host, bit 2 a client host.
  enum Mode {
    SERVER_MODE = 1,
    CLIENT_MODE = 2,
  };

  class ServiceImpl;

  // What IPC_CreateServiceEx gives a service from its start: callbacks that
  // see everything, and a client's join time-out (0: the default).
  struct Options {
    IPC_MessageCallback on_message = nullptr;
    void* message_context = nullptr;
    IPC_StatusCallback on_status = nullptr;
    void* status_context = nullptr;
    unsigned int join_timeout_ms = 0;
    // IPC_SERVICE_DISPATCH: the application runs the callbacks (Dispatch).
    bool dispatch = false;
  };

  IPC_Service(int mode, const Options& options);
  IPC_Service(const IPC_Service&) = delete;
  IPC_Service& operator=(const IPC_Service&) = delete;

  // Creates and starts the host on its home thread and waits: without limit
  // for a server, the join time-out for a client. False for an empty name, a
  // host that did not start, or a wait that failed or timed out; `*error`
  // then says why (an IPC_ERROR_*).
  bool Init(const std::string& name, int* error);
  // Stops the host on its home thread, waiting up to kIPCShutdownTimeoutMs;
  // a shutdown that takes longer finishes later there (a client's thread is
  // then stopped by a helper thread once it is done). Safe to call more
  // than once.
  void Shutdown();
  // Registers the pair on EVENT; returns at once.
  void AddMessageCallback(IPC_MessageCallback function, void* context);
  void AddStatusCallback(IPC_StatusCallback function, void* context);
  // Sends `size` bytes at `data` to `target` as a plain message (tag -1)
  // through the host, from the calling thread straight to the channel's IO
  // work (IPC_ChannelHost::SendUserMessage). Returns an IPC_SEND_* result
  // (never IPC_SEND_INVALID_HANDLE) and, for a failure, why in `*error`.
  int SendMessage(int target, const void* data, unsigned int size, int* error);
  // Waits up to `timeout_ms` until every message accepted so far is
  // written; how many are not. Any thread.
  int Flush(unsigned int timeout_ms);
  // Blocks until no callback of this service runs; no later one starts.
  // From the thread that runs the service's callbacks (a callback's own
  // destroy) it returns at once.
  void WaitForCallbacks();

  // IPC_SERVICE_DISPATCH: the readiness descriptor or handle, and a run of
  // the callbacks that are due on the calling thread (IPC_Dispatch). Null
  // runner without the flag.
  IPC_DispatchRunner* dispatch_runner() const;
  int Dispatch(unsigned int max);

  const std::string& name() const { return name_; }
  int mode() const { return mode_; }
  // The host's routing id after a successful Init, -1 otherwise.
  int id() const { return id_; }
  // The id that the server host's messages carry (see
  // IPC_ChannelHost::GetServerId), -1 before a successful Init.
  int server_id() const { return server_id_; }

 private:
  friend class base::RefCountedThreadSafe<IPC_Service>;
  // Shutdown, then the impl goes.
  ~IPC_Service();

  // The thread where the impl manages its host: MAIN, or the client thread.
  bool PostHomeAndWait(const TaskLocation& from_here, const base::Closure& task,
                       int64_t timeout_ms);
  // Stops the client thread: here when its queue is done, otherwise on a
  // helper thread once it is.
  void StopClientThread(bool idle);

  const int mode_;
  const unsigned int join_timeout_ms_;
  int id_;
  int server_id_;
  std::string name_;
  scoped_refptr<ServiceImpl> impl_;
  // The started host, for a client's sends from the caller's thread.
  scoped_refptr<IPC_ChannelHost> host_;
  // A client's home thread, from Init until Shutdown.
  std::unique_ptr<base::Thread> client_thread_;
  bool shut_down_;
};

// The service's state that lives on the IPC threads.
//
// Threads: host_ and initialized_ belong to the home thread (MAIN for a
// server, the client thread for a client); callbacks_ to EVENT (with
// IPC_SERVICE_DISPATCH: to the dispatch runner's tasks, "EVENT" below). The
// weak pointers handed to the delegate are dereferenced on EVENT only; the
// impl outlives every EVENT task that could (UnInit queues the delegate's
// deletion and ClearCallbacks there, holding a reference).
class IPC_Service::ServiceImpl : public base::RefCountedThreadSafe<ServiceImpl>,
                                 public base::SupportsWeakPtr<ServiceImpl> {
 public:
  class ServiceMessageDelegateImpl;

  // One user callback bound to its context: (sender, data, size).
  typedef base::Callback<bool(int, void*, unsigned int)> MessageCallback;
  // One status callback and its context.
  struct StatusCallback {
    IPC_StatusCallback function;
    void* context;
  };

  // `options`' callbacks are the first of their lists: the impl is made
  // before any thread can deliver to it.
  ServiceImpl(int mode, const Options& options);
  ServiceImpl(const ServiceImpl&) = delete;
  ServiceImpl& operator=(const ServiceImpl&) = delete;

  // Home thread. Writes -1 and false first, then the host's id and true
  // once the host has started and the delegate is registered.
  void Init(int mode, const std::string& name, int* out_id, bool* out_ok);
  // Home thread. Stops and releases the host; the delegate and the callback
  // list are deleted on EVENT.
  void UnInit();

  // Any thread: no callback starts from now on (the service is going).
  void Close();
  bool closed() const;
  // Not on EVENT, after Close: blocks until the callback that runs now (if
  // any) has returned, with a WARNING every kIPCCallbackWarningMs.
  void WaitWhileInCallback(const std::string& name);

  // EVENT.
  void AddMessageCallback(IPC_MessageCallback function, void* context);
  void AddStatusCallback(IPC_StatusCallback function, void* context);
  void ClearCallbacks();
  // Calls every registered callback in registration order.
  void DeliverMessage(int sender, char* data, unsigned int size);
  // A host's channel status, or a server's serving state, as the status
  // event of zuvogame/ipc.h that it means, to every status callback.
  void DeliverChannelStatus(IPC_ChannelBase::Status status, int channel_id);
  void DeliverServing(bool serving);
  bool has_callbacks() const { return callbacks_ != nullptr; }

  // Any thread: whether the client's server went away.
  bool disconnected() const { return disconnected_.load(std::memory_order_acquire); }
  // The client's server id, for its status events; until it is set they
  // name what the host reports. Home thread.
  void set_server_id(int id) { server_id_.store(id, std::memory_order_release); }

  // Home thread.
  const scoped_refptr<IPC_ChannelHost>& host() const { return host_; }
  // Where the service's EVENT work runs: EVENT, or the dispatch runner
  // (null without IPC_SERVICE_DISPATCH). Set by the constructor.
  const scoped_refptr<base::SingleThreadTaskRunner>& event_runner() const {
    return event_runner_;
  }
  IPC_DispatchRunner* dispatch_runner() const { return dispatch_runner_.get(); }
  // After a failed Init: why, as an IPC_ERROR_*.
  int init_error() const { return init_error_; }

 private:
  friend class base::RefCountedThreadSafe<ServiceImpl>;
  ~ServiceImpl();

  // Runs one user callback unless the service is closed, marked as running
  // meanwhile for WaitWhileInCallback. EVENT.
  template <typename Fn>
  void RunGuarded(Fn fn);
  void DeliverStatus(int event, int peer_id);

  const int mode_;
  const unsigned int join_timeout_ms_;
  const scoped_refptr<IPC_DispatchRunner> dispatch_runner_;
  const scoped_refptr<base::SingleThreadTaskRunner> event_runner_;
  // For the log; written by Init before the host starts, so before any
  // report reaches EVENT.
  std::string name_;
  scoped_refptr<IPC_ChannelHost> host_;                  // home thread
  std::unique_ptr<std::vector<MessageCallback>> callbacks_;  // EVENT; absent until first
  std::vector<StatusCallback> status_callbacks_;             // EVENT
  // Server: the clients that joined and have not left. EVENT.
  std::set<int> peers_;
  // Status events name these: a server's own id (written by Init before its
  // host starts, so before any report), a client's server id (set after the
  // join).
  int own_id_;
  std::atomic<int> server_id_;
  bool initialized_;                                     // home thread
  int init_error_;                                       // home thread
  std::atomic<bool> closed_;                             // set once by Close; any thread
  // Whether a callback runs now (EVENT writes it), and whether a destroy
  // waits for it to end (callback_done_ is then signalled at its end).
  std::atomic<bool> in_callback_;
  std::atomic<bool> callback_waiter_;
  base::WaitableEvent callback_done_;
  std::atomic<bool> disconnected_;
};

// Told by the host, on EVENT, what it sees; owned by the host.
class IPC_Service::ServiceImpl::ServiceMessageDelegateImpl
    : public IPC_ChannelHost::MessageDelegate {
 public:
  explicit ServiceMessageDelegateImpl(const base::WeakPtr<ServiceImpl>& impl);
  ~ServiceMessageDelegateImpl() override;

  // Joins and leaves (server), the server's going away (client).
  void OnChannelStatus(IPC_ChannelBase::Status status, int a, int b) override;
  void OnServingChanged(bool serving) override;
  // Only plain messages (tag -1) reach the callbacks.
  void OnMessageReceived(int sender_id, char* data, unsigned int size, int tag) override;
  // Lets go of the impl held for the batch.
  void OnMessagesDelivered() override;

 private:
  base::WeakPtr<ServiceImpl> impl_;
  // The impl, held from the first message of a batch to its end rather than
  // taken and dropped per message. EVENT.
  scoped_refptr<ServiceImpl> held_;
};

// The process's services by name, at most one per name. Lives as long as
// the process (it is never destroyed), so no entry point can meet a dead one.
//
// Each name is in one of three states: being created, live, or being
// destroyed. A create of a name that is being created waits for that create
// and returns what it made (same mode) or null at once (other mode); a
// create of a name being destroyed waits for the destroy and then creates.
// So concurrent creates of one name make one service, and a name is free
// again once its destroy has shut the service down.
//
// Threads: any. lock_ guards services_ and is held only for a few
// instructions: never while a service starts or stops, and never across a
// use of a service (callers hold a reference instead). Each entry holds one
// hold on the module's threads (IPC_AcquireThreads) while it exists.
class IPC_ServiceRegistry {
 public:
  IPC_ServiceRegistry();
  IPC_ServiceRegistry(const IPC_ServiceRegistry&) = delete;
  IPC_ServiceRegistry& operator=(const IPC_ServiceRegistry&) = delete;

  // The process's registry, created on first use.
  static IPC_ServiceRegistry* Get();

  // Returns the live service of `name` in `mode`, creating and starting it
  // with `options` when the name has none; null on failure or when the name
  // is in use in the other mode, with the reason in `*error`; `*created`
  // says whether this call made it. Blocks as IPC_CreateService says.
  scoped_refptr<IPC_Service> Create(int mode, const std::string& name,
                                    const IPC_Service::Options& options, int* error,
                                    bool* created);
  // The live service whose handle is `handle` (any pointer value), or null.
  scoped_refptr<IPC_Service> FindLive(const void* handle);
  // Shuts the live service `handle` down and removes it; false when `handle`
  // is not a live service. Blocks as IPC_DestroyService says.
  bool Destroy(const void* handle);

 private:
  ~IPC_ServiceRegistry() = default;  // never runs

  // Signalled once when the entry it belongs to leaves its current state.
  struct Change : public base::RefCountedThreadSafe<Change> {
    Change() : event(true, false) {}
    base::WaitableEvent event;
    // A create that failed: its reason, written before `event` is signalled.
    int error = IPC_ERROR_NONE;

   private:
    friend class base::RefCountedThreadSafe<Change>;
    ~Change() = default;
  };

  enum State { kCreating, kLive, kDestroying };

  struct Entry {
    State state = kCreating;
    int mode = 0;
    bool dispatch = false;
    scoped_refptr<IPC_Service> service;  // set while live and destroying
    scoped_refptr<Change> change;

    // Whether a create in `mode`, dispatching or not, asks for this entry's
    // mode: the dispatch choice counts as part of it.
    bool SameMode(int other_mode, bool other_dispatch) const {
      return (mode & other_mode) && dispatch == other_dispatch;
    }
  };

  // Sets the entry of `name` live with `service`, or removes it when null
  // (the failed create's reason `error` goes to its waiters), and wakes its
  // waiters.
  void FinishCreate(const std::string& name, const scoped_refptr<IPC_Service>& service,
                    int error) EXCLUDES(lock_);

  base::Lock lock_;
  std::map<std::string, Entry> services_ GUARDED_BY(lock_);
};

#endif  // ZUVO_IPC_COMMON_IPC_SERVICE_H_
