// MessagePumpForIO: the pump of the I/O thread. It sleeps on one completion
// port, on which every overlapped operation of the handles registered with it
// completes, and on which its own wake-up packet arrives.
//
// Completion keys: a handle registered with RegisterIOHandler completes with
// key = its IOHandler and overlapped = the operation's IOContext; the pump's
// own wake-up carries key = overlapped = the pump's address, which no handler
// can produce.
//
// Ownership: the owner of an operation owns its IOContext. An owner that goes
// away with operations outstanding sets the context's handler to null and
// leaves the context behind; the pump deletes it when its completion arrives
// (so such a context must come from plain `new IOContext`).
// Threads: ScheduleWork from any thread; everything else on the pump's thread.
#ifndef ZUVO_BASE_MESSAGE_PUMP_IO_H_
#define ZUVO_BASE_MESSAGE_PUMP_IO_H_

#include <cstdint>
#include <deque>

#include "Platform/completion_port.h"
#include "base/message_pump_win.h"

namespace base {

class MessagePumpForIO : public MessagePumpWin {
 public:
  class IOHandler;

  // Per-operation record; the platform record comes first, so that the
  // completion's overlapped pointer is the context's address.
  struct IOContext {
    platform::Overlapped overlapped;
    IOHandler* handler;
  };

  class IOHandler {
   public:
    virtual ~IOHandler() {}
    // An operation started with `context` ended: `bytes_transferred` bytes
    // moved, `error` 0 or the Win32 code of the failure (bytes then 0).
    virtual void OnIOCompleted(IOContext* context, uint32_t bytes_transferred,
                               uint32_t error) = 0;
  };

  // Timeout of WaitForIOCompletion without a limit.
  static constexpr uint32_t kInfinite = 0xFFFFFFFF;

  MessagePumpForIO();

  void ScheduleWork() override;
  void ScheduleDelayedWork(const MonotonicTime& delayed_work_time) override;

  // Pump's thread: completions of `file` will go to `handler`. Failures are
  // ignored (the handle's operations then fail to start).
  void RegisterIOHandler(platform::IoHandle* file, IOHandler* handler);

  // Pump's thread: waits up to `timeout_ms` (kInfinite: no limit) for one
  // completion and handles it. With a `filter`, completions of other handlers
  // are set aside and delivered, in arrival order and before anything new,
  // by later unfiltered waits. False only when nothing arrived in time.
  bool WaitForIOCompletion(uint32_t timeout_ms, IOHandler* filter);

  // Pump's thread: completions set aside by filtered waits.
  size_t set_aside_count_for_testing() const { return completed_io_.size(); }

 protected:
  ~MessagePumpForIO() override;

 private:
  struct CompletionItem {
    IOHandler* handler;
    IOContext* context;
    uint32_t bytes_transferred;
    uint32_t error;
  };

  void PumpLoop() override;
  void SleepUntilWork();
  bool DequeueCompletion(uint32_t timeout_ms, CompletionItem* item);
  bool IsOwnWakeUp(const CompletionItem& item);
  bool TakeSetAsideItem(IOHandler* filter, CompletionItem* item);
  uintptr_t wakeup_key() const { return reinterpret_cast<uintptr_t>(this); }
  platform::Overlapped* wakeup_overlapped() {
    return reinterpret_cast<platform::Overlapped*>(this);
  }

  platform::CompletionPort port_;
  // Set aside by filtered waits, oldest first.
  std::deque<CompletionItem> completed_io_;
};

}  // namespace base

#endif  // ZUVO_BASE_MESSAGE_PUMP_IO_H_
