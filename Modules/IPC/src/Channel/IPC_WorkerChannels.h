// The server host's worker channels, by where they stand in a join:
// pending (opened under a generated name, waiting to be handed out),
// routed (handed out: reachable by id from any thread) and in the table
// (handed out and owned by MAIN until the client leaves or never comes).
//
// Threads: the pending list and the routes are guarded by locks of their
// own, each a leaf held for a few instructions (the pending list is taken
// on IO when a client asks for service, the routes by any sender); the
// table is MAIN's alone. No channel is released under a lock.
#ifndef ZUVO_IPC_CHANNEL_IPC_WORKERCHANNELS_H_
#define ZUVO_IPC_CHANNEL_IPC_WORKERCHANNELS_H_

#include <list>
#include <map>
#include <vector>

#include "Channel/IPC_Channel.h"
#include "base/memory/ref_counted.h"
#include "base/synchronization/lock.h"
#include "base/thread_annotations.h"
#include "ipc/ipc_byte_budget.h"

class IPC_WorkerChannels {
 public:
  typedef std::map<int, scoped_refptr<IPC_ServerChannel>> Table;

  IPC_WorkerChannels() = default;
  IPC_WorkerChannels(const IPC_WorkerChannels&) = delete;
  IPC_WorkerChannels& operator=(const IPC_WorkerChannels&) = delete;

  // Pending channels. Any thread.
  void AddPending(const scoped_refptr<IPC_ServerChannel>& channel)
      EXCLUDES(pending_lock_);
  bool HasPending() const EXCLUDES(pending_lock_);
  // The pending channel `id`, or null.
  scoped_refptr<IPC_ServerChannel> FindPending(int id) const EXCLUDES(pending_lock_);
  // Takes the first pending channel off the list and enters it in the
  // routes, before its client knows its name and so before it can send
  // anything that a callback might answer; null when none is pending. IO.
  scoped_refptr<IPC_ServerChannel> HandOut() EXCLUDES(pending_lock_, routes_lock_);

  // The table. MAIN.
  const Table& table() const { return table_; }
  void Add(const scoped_refptr<IPC_ServerChannel>& channel) {
    table_[channel->GetId()] = channel;
  }
  // The channel `id` of the table, or null.
  scoped_refptr<IPC_ServerChannel> Find(int id) const;
  // The channel `id` of the table, else of the pending list, or null.
  scoped_refptr<IPC_ServerChannel> FindAny(int id) const EXCLUDES(pending_lock_);
  // Takes `id` out of the table and the routes; the channel taken out of
  // the table (null when it was not there).
  scoped_refptr<IPC_ServerChannel> Remove(int id) EXCLUDES(routes_lock_);

  // The routed channels that `target` names: all but `sender` for a
  // broadcast, in ascending id order. Any thread.
  std::vector<scoped_refptr<IPC_ServerChannel>> FindRoutes(int sender, int target) const
      EXCLUDES(routes_lock_);
  // The send budgets of the routed channels. Any thread.
  std::vector<scoped_refptr<IPC::ByteBudget>> SendBudgets() const EXCLUDES(routes_lock_);

  // Stop: every channel of the table is closed (the entries stay), the
  // routes are emptied and the pending channels closed and dropped. MAIN.
  void CloseAll() EXCLUDES(pending_lock_, routes_lock_);

 private:
  Table table_;  // MAIN
  mutable base::Lock routes_lock_;
  Table routes_ GUARDED_BY(routes_lock_);
  mutable base::Lock pending_lock_;
  std::list<scoped_refptr<IPC_ServerChannel>> pending_ GUARDED_BY(pending_lock_);
};

#endif  // ZUVO_IPC_CHANNEL_IPC_WORKERCHANNELS_H_
