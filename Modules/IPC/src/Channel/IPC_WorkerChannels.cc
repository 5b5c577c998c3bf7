// The server host's worker channels (see IPC_WorkerChannels.h).
#include "Channel/IPC_WorkerChannels.h"

#include <utility>

#include "Channel/IPC_ChannelHost.h"

// New channels join at the back and HandOut takes from the front, so clients get them in the order
// they were added.
void IPC_WorkerChannels::AddPending(const scoped_refptr<IPC_ServerChannel>& channel) {
  base::AutoLock hold(pending_lock_);
  pending_.push_back(channel);
}

bool IPC_WorkerChannels::HasPending() const {
  base::AutoLock hold(pending_lock_);
  return !pending_.empty();
}

scoped_refptr<IPC_ServerChannel> IPC_WorkerChannels::FindPending(int id) const {
  base::AutoLock hold(pending_lock_);
  for (const scoped_refptr<IPC_ServerChannel>& pending : pending_) {
    if (pending->GetId() == id) return pending;
  }
  // The returned reference keeps the channel alive even if it is handed out or closed right after
  // the lock is released.
  return nullptr;
}

scoped_refptr<IPC_ServerChannel> IPC_WorkerChannels::HandOut() {
  scoped_refptr<IPC_ServerChannel> channel;
  {
    // The two locks are taken one after the other and never nested, so no lock order between them
    // has to be kept.
    base::AutoLock hold(pending_lock_);
    if (pending_.empty()) return nullptr;
    channel = pending_.front();
    pending_.pop_front();
  }
  base::AutoLock hold(routes_lock_);
  // The channel becomes a target for routing as soon as it is handed out, before its client has
  // connected. An entry with the same id is replaced.
  routes_[channel->GetId()] = channel;
  return channel;
}

scoped_refptr<IPC_ServerChannel> IPC_WorkerChannels::Find(int id) const {
  auto it = table_.find(id);
  return it == table_.end() ? nullptr : it->second;
}

// The table is searched first; the pending list and its lock are touched only when the id is not
// there.
scoped_refptr<IPC_ServerChannel> IPC_WorkerChannels::FindAny(int id) const {
  scoped_refptr<IPC_ServerChannel> channel = Find(id);
  return channel ? channel : FindPending(id);
}

scoped_refptr<IPC_ServerChannel> IPC_WorkerChannels::Remove(int id) {
  // Declared before the lock is taken, so a last reference is dropped, and the channel destroyed,
  // only after routes_lock_ is free.
  scoped_refptr<IPC_ServerChannel> removed, route;
  auto it = table_.find(id);
  if (it != table_.end()) {
    removed = it->second;
    table_.erase(it);
  }
  {
    base::AutoLock hold(routes_lock_);
    auto route_it = routes_.find(id);
    if (route_it != routes_.end()) {
      route = route_it->second;  // released outside the lock
      routes_.erase(route_it);
    }
  }
  // Null means the id was not in the table; a route under that id is erased all the same. The
  // pending list is not touched.
  return removed;
}

std::vector<scoped_refptr<IPC_ServerChannel>> IPC_WorkerChannels::FindRoutes(
    int sender, int target) const {
  std::vector<scoped_refptr<IPC_ServerChannel>> found;
  base::AutoLock hold(routes_lock_);
  // With routes 1, 2 and 3, a broadcast from 2 finds 1 and 3. A direct target is not compared with
  // the sender, and an unknown one gives an empty result.
  if (target == BROADCAST_ROUTING_ID) {
    for (const auto& entry : routes_) {
      if (entry.first != sender) found.push_back(entry.second);
    }
  } else {
    auto it = routes_.find(target);
    if (it != routes_.end()) found.push_back(it->second);
  }
  return found;
}

std::vector<scoped_refptr<IPC::ByteBudget>> IPC_WorkerChannels::SendBudgets() const {
  std::vector<scoped_refptr<IPC::ByteBudget>> budgets;
  base::AutoLock hold(routes_lock_);
  budgets.reserve(routes_.size());
  // Counted references, so a budget can still be read after its channel has been removed.
  for (const auto& route : routes_) budgets.push_back(route.second->send_budget());
  return budgets;
}

void IPC_WorkerChannels::CloseAll() {
  {
    // Routes go first, so FindRoutes finds nothing while the channels close. The swap moves the
    // references out, to be released once the lock is free.
    Table routes;
    {
      base::AutoLock hold(routes_lock_);
      routes.swap(routes_);
    }
  }
  // The entries stay in the table after closing; only the routes and the pending list are emptied.
  for (auto& entry : table_) entry.second->Close();
  std::list<scoped_refptr<IPC_ServerChannel>> pending;
  {
    base::AutoLock hold(pending_lock_);
    pending.swap(pending_);
  }
  // Released outside the lock.
  for (auto& channel : pending) channel->Close();
}
