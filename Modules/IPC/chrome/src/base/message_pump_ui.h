// MessagePumpForUI: the pump of loops that also serve the thread's window
// messages (UI and plug-in threads). Wake-ups are a private message (0x0401)
// posted to a hidden message-only window of the pump's thread; delayed work
// also arms a window timer, so that tasks keep running while native code spins
// its own message loop (a modal dialog) instead of this pump.
//
// Ownership: the pump owns its window; both live on the thread that created
// the pump (the loop's thread) and are destroyed there.
// Threads: ScheduleWork from any thread; everything else on the pump's thread.
#ifndef ZUVO_BASE_MESSAGE_PUMP_UI_H_
#define ZUVO_BASE_MESSAGE_PUMP_UI_H_

#include <cstdint>

#include "Platform/message_window.h"
#include "base/message_pump_win.h"

namespace base {

class MessagePumpForUI : public MessagePumpWin {
 public:
  // The private wake-up message: wparam = the pump's address, lparam = 0.
  static constexpr uint32_t kMsgHaveWork = platform::kWmUser + 1;
  // The timer is never set shorter than this.
  static constexpr int32_t kMinTimerDelayMs = 10;
  // Code passed to the message-filter hook.
  static constexpr int kMessageFilterCode = 0x5001;
  static const char kWindowClassName[];

  MessagePumpForUI();

  void ScheduleWork() override;
  void ScheduleDelayedWork(const MonotonicTime& delayed_work_time) override;

  // Pump's thread: the hidden window (tests post to its queue through it).
  platform::WindowHandle message_window_for_testing() const {
    return message_window_;
  }
  // Pump's thread: the period of the last timer armed, or -1.
  int32_t last_timer_delay_for_testing() const { return last_timer_delay_; }

 protected:
  ~MessagePumpForUI() override;

 private:
  static platform::WindowClass GetWindowClass();
  static platform::LResult WndProcThunk(platform::WindowHandle window,
                                        uint32_t message, platform::WParam wparam,
                                        platform::LParam lparam);

  void PumpLoop() override;
  void SleepUntilWork();
  void OnWorkMessage();
  void OnTimerMessage();
  bool TakeNextWindowMessage();
  bool ProcessWindowsMessage(const platform::WindowMessage& message);
  bool ReplaceWorkMessage();
  uintptr_t timer_id() const { return reinterpret_cast<uintptr_t>(this); }

  platform::WindowHandle message_window_;
  int32_t last_timer_delay_ = -1;
};

}  // namespace base

#endif  // ZUVO_BASE_MESSAGE_PUMP_UI_H_
