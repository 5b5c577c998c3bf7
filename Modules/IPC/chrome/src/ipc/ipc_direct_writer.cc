// Direct writes into a quiet channel (see ipc_direct_writer.h).
#include "ipc/ipc_direct_writer.h"

#include "Platform/named_pipe.h"

namespace IPC {
namespace internal {

bool DirectWriter::TryWrite(const char* data, size_t size) {
  if (size > UINT32_MAX) return false;
  base::AutoLock hold(lock_);
  if (!pipe_ || busy_) return false;
  if (std::chrono::steady_clock::now() - active_ < kQuietTime) return false;
  const bool written = pipe_->WriteNow(data, static_cast<uint32_t>(size));
  // Quiet counts from the end of the write: a write that takes longer than
  // kQuietTime (WriteFile under load, or under Wine) must not leave the
  // channel quiet for the next send, or a stream goes out one write per
  // message and IO never gathers it.
  active_ = std::chrono::steady_clock::now();
  if (!written) return false;
  ++writes_;
  return true;
}

uint64_t DirectWriter::writes() const {
  base::AutoLock hold(lock_);
  return writes_;
}

void DirectWriter::Attach(platform::NamedPipe* pipe) {
  base::AutoLock hold(lock_);
  pipe_ = pipe;
  busy_ = true;
}

// Taking the lock waits out a write in progress, so the caller may destroy the pipe once this
// returns.
void DirectWriter::Detach() {
  base::AutoLock hold(lock_);
  pipe_ = nullptr;
}

// Both changes stamp the time, so after SetBusy(false) kQuietTime must still pass.
void DirectWriter::SetBusy(bool busy) {
  base::AutoLock hold(lock_);
  busy_ = busy;
  active_ = std::chrono::steady_clock::now();
}

}  // namespace internal
}  // namespace IPC
