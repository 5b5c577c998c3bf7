// Direct writes into a quiet channel (see ipc_direct_writer.h).
#include "ipc/ipc_direct_writer.h"

#include "Platform/named_pipe.h"

namespace IPC {
namespace internal {

bool DirectWriter::TryWrite(const char* data, size_t size) {
  if (size > UINT32_MAX) return false;
  base::AutoLock hold(lock_);
  if (!pipe_ || busy_) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now - active_ < kQuietTime) return false;
  // Stamped before the attempt, so a failed write restarts the quiet time too: after one at 0 µs,
  // a message at 5 µs is refused.
  active_ = now;
  if (!pipe_->WriteNow(data, static_cast<uint32_t>(size))) return false;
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
