// The account of the server host's pipe repair (see IPC_PipeRepair.h).
#include "Channel/IPC_PipeRepair.h"

#include <algorithm>

constexpr int IPC_PipeRepair::kFirstDelayMs;
// Backoff passes this to std::min by reference, which before C++17 needs a definition outside the
// class to link.
constexpr int IPC_PipeRepair::kMaxDelayMs;

bool IPC_PipeRepair::NoteFailure() {
  if (failure_logged_) return false;
  failure_logged_ = true;
  return true;
}

bool IPC_PipeRepair::Schedule(int* delay_ms) {
  if (scheduled_) return false;
  if (delay_ms_ == 0) delay_ms_ = kFirstDelayMs;
  scheduled_ = true;
  *delay_ms = delay_ms_;
  return true;
}

// After 640 the doubling gives 1280, cut to 1000. A delay of 0 stays 0 until Schedule sets the
// first one.
void IPC_PipeRepair::Backoff() { delay_ms_ = std::min(2 * delay_ms_, kMaxDelayMs); }

bool IPC_PipeRepair::Recovered() {
  const bool was_logged = failure_logged_;
  failure_logged_ = false;
  // A queued attempt still counts as queued: only AttemptRan clears scheduled_.
  delay_ms_ = 0;
  return was_logged;
}
