// What every port's named_pipe.cc shares: PipeGuard, the bookkeeping of the
// client processes that a server owner turned away, and its default judgement
// of a peer. Included by exactly one source file of each port.
#ifndef ZUVO_PLATFORM_INTERNAL_PIPE_GUARD_COMMON_H_
#define ZUVO_PLATFORM_INTERNAL_PIPE_GUARD_COMMON_H_

#include <cstdint>
#include <mutex>

#include "Platform/named_pipe.h"
#include "Platform/process.h"
#include "Platform/tick.h"

namespace platform {

namespace internal {
namespace {

// Forgets the refusals that have run out. REQUIRES: the guard's mutex held.
void PruneTurnedAway(std::map<uint32_t, uint64_t>* turned_away, uint64_t now) {
  for (auto it = turned_away->begin(); it != turned_away->end();) {
    if (it->second <= now)
      it = turned_away->erase(it);
    else
      ++it;
  }
}

}  // namespace
}  // namespace internal

PipeGuard::PipeGuard() = default;

PipeGuard::~PipeGuard() = default;

PipePeerUser PipeGuard::UserOf(const PipePeer& peer) const { return peer.user; }

bool PipeGuard::Admits(const PipePeer& peer) const {
  return UserOf(peer).own && !TurnedAway(peer.pid);
}

void PipeGuard::TurnAway(uint32_t pid) {
  if (pid == 0 || pid == CurrentProcessId()) return;
  std::lock_guard<std::mutex> hold(mutex_);
  const uint64_t now = TickCount64();
  internal::PruneTurnedAway(&turned_away_, now);
  turned_away_[pid] = now + static_cast<uint64_t>(kTurnAwayMs);
}

bool PipeGuard::TurnedAway(uint32_t pid) const {
  std::lock_guard<std::mutex> hold(mutex_);
  internal::PruneTurnedAway(&turned_away_, TickCount64());
  return turned_away_.count(pid) != 0;
}

}  // namespace platform

#endif  // ZUVO_PLATFORM_INTERNAL_PIPE_GUARD_COMMON_H_
