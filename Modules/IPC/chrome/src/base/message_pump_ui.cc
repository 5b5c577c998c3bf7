// The window-message pump.
#include "base/message_pump_ui.h"

namespace base {

const char MessagePumpForUI::kWindowClassName[] = "Chrome_MessagePumpWindow";

// static
platform::WindowClass MessagePumpForUI::GetWindowClass() {
  platform::WindowClass window_class;
  window_class.name = kWindowClassName;
  window_class.proc = &MessagePumpForUI::WndProcThunk;
  return window_class;
}

MessagePumpForUI::MessagePumpForUI() : message_window_(nullptr) {
  platform::WindowClass window_class = GetWindowClass();
  // Failures are ignored: without a window every wake-up post fails and is
  // counted, and tasks run whenever the pump next gets a slice.
  platform::RegisterWindowClass(window_class);
  message_window_ = platform::CreateMessageWindow(window_class, this);
}

MessagePumpForUI::~MessagePumpForUI() {
  if (message_window_) platform::DestroyMessageWindow(message_window_);
  platform::UnregisterWindowClass(GetWindowClass());
}

void MessagePumpForUI::ScheduleWork() {
  if (ExchangeHaveWork(1) == 1) return;  // A wake-up is already in flight.

  if (platform::PostWindowMessage(message_window_, kMsgHaveWork,
                                  reinterpret_cast<platform::WParam>(this), 0)) {
    RecordWakeUpPosted();
    return;
  }
  // The queue is full: let a later ScheduleWork try again. Posted tasks run
  // when the pump next gets a slice.
  ExchangeHaveWork(0);
  RecordProblem(kMessagePostError);
}

void MessagePumpForUI::ScheduleDelayedWork(
    const MonotonicTime& delayed_work_time) {
  delayed_work_time_ = delayed_work_time;
  int32_t delay = GetCurrentDelay();
  // Window timers are coarse; the pump's own sleep covers shorter delays.
  if (delay < kMinTimerDelayMs) delay = kMinTimerDelayMs;
  last_timer_delay_ = delay;
  if (platform::SetWindowTimer(message_window_, timer_id(),
                               static_cast<uint32_t>(delay)) == 0)
    RecordProblem(kSetTimerError);
}

// static
platform::LResult MessagePumpForUI::WndProcThunk(platform::WindowHandle window,
                                                 uint32_t message,
                                                 platform::WParam wparam,
                                                 platform::LParam lparam) {
  switch (message) {
    case kMsgHaveWork:
      reinterpret_cast<MessagePumpForUI*>(wparam)->OnWorkMessage();
      break;
    case platform::kWmTimer:
      reinterpret_cast<MessagePumpForUI*>(wparam)->OnTimerMessage();
      break;
  }
  return platform::DefaultWindowProc(window, message, wparam, lparam);
}

void MessagePumpForUI::PumpLoop() {
  bool more_work_is_plausible = TakeNextWindowMessage();
  while (!state_->should_quit) {
    more_work_is_plausible |= state_->delegate->DoWork();
    if (state_->should_quit) break;

    more_work_is_plausible |=
        state_->delegate->DoDelayedWork(&delayed_work_time_);
    // No delayed work is left, so a pending timer is useless.
    if (more_work_is_plausible && delayed_work_time_.is_null())
      platform::KillWindowTimer(message_window_, timer_id());
    if (state_->should_quit) break;

    if (!more_work_is_plausible) {
      bool did_idle_work = state_->delegate->DoIdleWork();
      if (state_->should_quit) break;
      if (!did_idle_work) SleepUntilWork();
    }

    more_work_is_plausible = TakeNextWindowMessage();
  }
}

void MessagePumpForUI::SleepUntilWork() {
  int32_t delay = GetCurrentDelay();
  uint32_t timeout =
      delay == kNoDelay ? platform::kInfinite : static_cast<uint32_t>(delay);
  uint32_t result = platform::WaitForQueueInput(
      timeout, platform::kQsAllInput, platform::kWaitInputAvailable);
  RecordWakeUp(delay);
  if (result != platform::kWaitObject0) return;

  // Mouse input for a child window of another thread can be reported here
  // without being peekable by this thread; wait for a real message rather
  // than spin on it.
  uint32_t status = platform::GetQueueStatusBits(platform::kQsMouse);
  platform::WindowMessage message;
  if (((status >> 16) & platform::kQsMouse) != 0 &&
      !platform::PeekWindowMessage(&message, nullptr, platform::kWmMouseFirst,
                                   platform::kWmMouseLast,
                                   platform::kPeekNoRemove)) {
    platform::WaitForNewMessage();
  }
}

void MessagePumpForUI::OnWorkMessage() {
  // Outside Run (a native loop of some caller): just let the next
  // ScheduleWork post again.
  if (!state_) {
    ExchangeHaveWork(0);
    return;
  }
  ReplaceWorkMessage();
  if (state_->delegate->DoWork()) ScheduleWork();
}

void MessagePumpForUI::OnTimerMessage() {
  platform::KillWindowTimer(message_window_, timer_id());
  if (!state_) return;
  state_->delegate->DoDelayedWork(&delayed_work_time_);
  if (!delayed_work_time_.is_null()) ScheduleDelayedWork(delayed_work_time_);
}

bool MessagePumpForUI::TakeNextWindowMessage() {
  // Sent messages are delivered inside the peek, which may then return
  // nothing; they still count as work done.
  uint32_t status = platform::GetQueueStatusBits(platform::kQsSendMessage);
  bool sent_messages_in_queue =
      ((status >> 16) & platform::kQsSendMessage) != 0;

  platform::WindowMessage message;
  if (platform::PeekWindowMessage(&message, nullptr, 0, 0,
                                  platform::kPeekRemove))
    return ProcessWindowsMessage(message);
  return sent_messages_in_queue;
}

bool MessagePumpForUI::ProcessWindowsMessage(
    const platform::WindowMessage& message) {
  if (message.message == platform::kWmQuit) {
    // Also let an enclosing native loop see it.
    state_->should_quit = true;
    platform::PostQuitMessageToThread(static_cast<int>(message.wparam));
    return false;
  }

  if (message.message == kMsgHaveWork && message.window == message_window_)
    return ReplaceWorkMessage();

  if (platform::CallMessageFilter(message, kMessageFilterCode)) return true;

  platform::TranslateWindowMessage(message);
  platform::DispatchWindowMessage(message);
  return true;
}

bool MessagePumpForUI::ReplaceWorkMessage() {
  // Handle the next real message in place of the work message, so that a
  // steady stream of posted tasks cannot starve window messages.
  platform::WindowMessage message;
  bool have_message = platform::PeekWindowMessage(&message, nullptr, 0, 0,
                                                  platform::kPeekRemove);
  // From here on another wake-up may be posted.
  ExchangeHaveWork(0);
  if (!have_message) return false;

  // The message's handler may enter a native modal loop; make sure the loop
  // still gets a slice there.
  ScheduleWork();
  return ProcessWindowsMessage(message);
}

}  // namespace base
