// The server host's repair of pipes that could not be opened (the name
// taken by another process, no descriptor left): which ones are missing,
// when the next attempt is due, and whether the failing was logged. The
// host does the opening, the posting and the logging; this keeps the
// account.
//
// The delays: 10 ms after the first failure, then twice as long after each
// attempt that leaves a pipe missing, up to 1 s; back to the start once
// everything is open.
//
// Threads: MAIN only.
#ifndef ZUVO_IPC_CHANNEL_IPC_PIPEREPAIR_H_
#define ZUVO_IPC_CHANNEL_IPC_PIPEREPAIR_H_

#include <set>

class IPC_PipeRepair {
 public:
  static constexpr int kFirstDelayMs = 10;
  static constexpr int kMaxDelayMs = 1000;

  IPC_PipeRepair() = default;
  IPC_PipeRepair(const IPC_PipeRepair&) = delete;
  IPC_PipeRepair& operator=(const IPC_PipeRepair&) = delete;

  // Whether the host channel's last open created its pipe.
  bool host_channel_open() const { return host_channel_open_; }
  void set_host_channel_open(bool open) { host_channel_open_ = open; }

  // Worker channels whose reopen failed, by id.
  const std::set<int>& reopen() const { return reopen_; }
  void AddReopen(int id) { reopen_.insert(id); }
  void EraseReopen(int id) { reopen_.erase(id); }

  // Notes a failed open; true when this starts a spell of failing, which
  // the caller logs (once, until Recovered).
  bool NoteFailure();
  bool failure_logged() const { return failure_logged_; }
  // True, with the delay to wait, when no attempt is queued yet: the caller
  // queues one. False while one is queued.
  bool Schedule(int* delay_ms);
  // The queued attempt runs: another may be queued from now on.
  void AttemptRan() { scheduled_ = false; }
  // The attempt left something missing: the next delay is doubled.
  void Backoff();
  // Everything is open: the account starts afresh; true when a spell of
  // failing had been logged, whose end the caller logs.
  bool Recovered();
  // Stop: nothing is to be reopened.
  void Clear() { reopen_.clear(); }

 private:
  bool host_channel_open_ = false;
  std::set<int> reopen_;
  int delay_ms_ = 0;  // 0 while nothing fails
  bool scheduled_ = false;
  bool failure_logged_ = false;
};

#endif  // ZUVO_IPC_CHANNEL_IPC_PIPEREPAIR_H_
