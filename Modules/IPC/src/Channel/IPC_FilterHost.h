// What the module's filters (IPC_MsgFilter.h) call on their host, on the IO
// thread: IPC_ServerFilterHost and IPC_ClientFilterHost, implemented by the
// channel hosts (IPC_ChannelHost.h). Filters know their host only through
// these interfaces and a weak reference (IPC_HostWeakRef), never as a
// concrete class.
//
// Weak references: a host shares one IPC_HostLink with every weak reference
// to it. The host's last release happens under the link's lock and marks
// the link dead there, so an upgrade (IPC_HostWeakRef::Get, any thread)
// either takes a counted reference to a live host or gets none, never one
// being destroyed.
#ifndef ZUVO_IPC_CHANNEL_IPC_FILTERHOST_H_
#define ZUVO_IPC_CHANNEL_IPC_FILTERHOST_H_

#include <string>

#include "Channel/IPC_Channel.h"
#include "Channel/IPC_ChannelMessages.h"
#include "base/memory/ref_counted.h"
#include "base/synchronization/lock.h"
#include "base/thread_annotations.h"
#include "ipc/ipc_byte_budget.h"

// The shared half of the weak references to one host. Any thread.
class IPC_HostLink : public base::RefCountedThreadSafe<IPC_HostLink> {
 public:
  IPC_HostLink() : alive_(true) {}
  IPC_HostLink(const IPC_HostLink&) = delete;
  IPC_HostLink& operator=(const IPC_HostLink&) = delete;

  // Runs `add_ref` (which takes a reference to the host) only while the
  // host's count is above 0; false when the host is being destroyed.
  template <class AddRef>
  bool IfAlive(AddRef add_ref) EXCLUDES(lock_) {
    base::AutoLock hold(lock_);
    if (!alive_) return false;
    add_ref();
    return true;
  }

  // The host's release: `drop` drops one reference and says whether it was
  // the last; when it was, the link is dead from then on.
  template <class Drop>
  bool ReleaseHost(Drop drop) EXCLUDES(lock_) {
    base::AutoLock hold(lock_);
    const bool last = drop();
    if (last) alive_ = false;
    return last;
  }

 private:
  friend class base::RefCountedThreadSafe<IPC_HostLink>;
  ~IPC_HostLink() = default;

  base::Lock lock_;
  bool alive_ GUARDED_BY(lock_);
};

// A weak reference to a host of type Host (an interface below, or any class
// with AddRef, Release and link()): Get returns a counted reference or null.
// Reset detaches it. Any thread.
template <class Host>
class IPC_HostWeakRef {
 public:
  IPC_HostWeakRef() : host_(nullptr) {}
  // REQUIRES: `host` is null or alive.
  explicit IPC_HostWeakRef(Host* host)
      : link_(host ? host->link() : nullptr), host_(host) {}
  IPC_HostWeakRef(const IPC_HostWeakRef&) = delete;
  IPC_HostWeakRef& operator=(const IPC_HostWeakRef&) = delete;

  scoped_refptr<Host> Get() const EXCLUDES(lock_) {
    scoped_refptr<IPC_HostLink> link;
    Host* host;
    {
      base::AutoLock hold(lock_);
      link = link_;
      host = host_;
    }
    scoped_refptr<Host> counted;
    if (link) link->IfAlive([&counted, host] { counted = host; });
    return counted;
  }

  void Reset() EXCLUDES(lock_) {
    scoped_refptr<IPC_HostLink> old;
    base::AutoLock hold(lock_);
    old.swap(link_);
    host_ = nullptr;
  }

 private:
  mutable base::Lock lock_;
  scoped_refptr<IPC_HostLink> link_ GUARDED_BY(lock_);
  Host* host_ GUARDED_BY(lock_);
};

// The calls of a server host's filters, all on IO, each with a counted
// reference held for the call. The host only posts work from them (and
// takes its own leaf locks); none blocks.
class IPC_ServerFilterHost {
 public:
  virtual void AddRef() const = 0;
  virtual void Release() const = 0;
  virtual IPC_HostLink* link() const = 0;

  // The host channel failed after a client had connected (it left): opened
  // again for the next client.
  virtual void OnHostChannelError() = 0;
  // The host channel failed before its client said hello (a client it could
  // not take, or a peer dropped at its deadline): opened again after a
  // delay, so that a failure that repeats at once cannot spin.
  virtual void OnHostChannelFailed() = 0;
  // Hands out the first pending worker channel's name ("" when none).
  virtual std::string OnRequestService() = 0;
  // Worker channel `channel_id` (peer process `peer_pid`, 0 before any
  // client connected) connected or failed.
  virtual void OnChannelStatus(int channel_id, int peer_pid,
                               IPC_ChannelBase::Status status) = 0;
  // Worker channel `channel_id` failed before its client proved the secret:
  // opened again under the same name.
  virtual void OnWorkerChannelFailed(int channel_id) = 0;
  // A routing message from worker channel `sender` for `target`; `body`
  // points into the message being dispatched, and `charge` (null allowed)
  // is the read's receive charge, which whoever keeps the bytes takes a
  // reference to. A body for the host is staged until FlushDeliveries.
  virtual void OnRoutingMessage(int sender, int target, const IPC_RoutingView& body,
                                IPC::ByteCharge* charge) = 0;
  // Hands what the read staged on: called when a read was dispatched, and
  // before a status is reported, so that a status never overtakes bodies.
  virtual void FlushDeliveries() = 0;

 protected:
  ~IPC_ServerFilterHost() = default;
};

// The calls of the client's worker filter, on IO, as above.
class IPC_ClientFilterHost {
 public:
  virtual void AddRef() const = 0;
  virtual void Release() const = 0;
  virtual IPC_HostLink* link() const = 0;

  // The worker channel failed: (server id, server pid, STATUS_ERROR).
  virtual void OnChannelStatus(int server_id, int server_pid,
                               IPC_ChannelBase::Status status) = 0;
  // A routing message from endpoint `sender`, staged until FlushDeliveries.
  virtual void OnRoutingMessage(int sender, const IPC_RoutingView& body,
                                IPC::ByteCharge* charge) = 0;
  virtual void FlushDeliveries() = 0;

 protected:
  ~IPC_ClientFilterHost() = default;
};

#endif  // ZUVO_IPC_CHANNEL_IPC_FILTERHOST_H_
