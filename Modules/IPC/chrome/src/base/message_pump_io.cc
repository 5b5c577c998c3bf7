// The completion-port pump.
#include "base/message_pump_io.h"

namespace base {

MessagePumpForIO::MessagePumpForIO() {}

MessagePumpForIO::~MessagePumpForIO() {}

void MessagePumpForIO::ScheduleWork() {
  if (ExchangeHaveWork(1) == 1) return;  // A wake-up is already in flight.

  if (port_.Post(wakeup_key(), wakeup_overlapped(), 0)) {
    RecordWakeUpPosted();
    return;
  }
  // Let a later ScheduleWork try again.
  ExchangeHaveWork(0);
  RecordProblem(kCompletionPostError);
}

void MessagePumpForIO::ScheduleDelayedWork(
    const MonotonicTime& delayed_work_time) {
  // No timer: this pump sleeps only in SleepUntilWork, which takes its
  // timeout from this time.
  delayed_work_time_ = delayed_work_time;
}

void MessagePumpForIO::RegisterIOHandler(platform::IoHandle* file,
                                         IOHandler* handler) {
  port_.Associate(file, reinterpret_cast<uintptr_t>(handler));
}

void MessagePumpForIO::PumpLoop() {
  for (;;) {
    bool more_work_is_plausible = state_->delegate->DoWork();
    if (state_->should_quit) break;

    // After a task, completions get their turn without a sleep. With no task
    // run, the sleep below is the look: it returns at once with whatever is
    // there, so a look without sleeping first would only cost a second call.
    // Completions set aside by a filtered wait are always handed out here.
    if (more_work_is_plausible || !completed_io_.empty())
      more_work_is_plausible |= WaitForIOCompletion(0, nullptr);
    if (state_->should_quit) break;

    more_work_is_plausible |=
        state_->delegate->DoDelayedWork(&delayed_work_time_);
    if (state_->should_quit) break;

    if (more_work_is_plausible) continue;

    more_work_is_plausible = state_->delegate->DoIdleWork();
    if (state_->should_quit) break;

    if (more_work_is_plausible) continue;

    SleepUntilWork();
  }
}

void MessagePumpForIO::SleepUntilWork() {
  int32_t delay = GetCurrentDelay();
  WaitForIOCompletion(delay == kNoDelay ? kInfinite : static_cast<uint32_t>(delay),
                      nullptr);
  RecordWakeUp(delay);
}

bool MessagePumpForIO::WaitForIOCompletion(uint32_t timeout_ms,
                                           IOHandler* filter) {
  CompletionItem item;
  if (completed_io_.empty() || !TakeSetAsideItem(filter, &item)) {
    if (!DequeueCompletion(timeout_ms, &item)) return false;
    if (IsOwnWakeUp(item)) return true;
  }

  if (item.context->handler) {
    if (filter && item.handler != filter) {
      // Someone else's completion: keep it for a later unfiltered wait.
      completed_io_.push_back(item);
    } else {
      item.handler->OnIOCompleted(item.context, item.bytes_transferred,
                                  item.error);
    }
  } else {
    // Its owner abandoned the context while the operation was outstanding.
    delete item.context;
  }
  return true;
}

bool MessagePumpForIO::DequeueCompletion(uint32_t timeout_ms,
                                         CompletionItem* item) {
  platform::CompletionPacket packet;
  int64_t timeout =
      timeout_ms == kInfinite ? platform::kWaitForever : timeout_ms;
  if (!port_.Wait(timeout, &packet)) return false;
  item->handler = reinterpret_cast<IOHandler*>(packet.key);
  item->context = reinterpret_cast<IOContext*>(packet.overlapped);
  item->bytes_transferred = packet.error ? 0 : packet.bytes;
  item->error = packet.error;
  return true;
}

bool MessagePumpForIO::IsOwnWakeUp(const CompletionItem& item) {
  if (reinterpret_cast<uintptr_t>(item.context) != wakeup_key() ||
      reinterpret_cast<uintptr_t>(item.handler) != wakeup_key())
    return false;
  ExchangeHaveWork(0);
  return true;
}

bool MessagePumpForIO::TakeSetAsideItem(IOHandler* filter,
                                        CompletionItem* item) {
  for (auto it = completed_io_.begin(); it != completed_io_.end(); ++it) {
    if (!filter || it->handler == filter) {
      *item = *it;
      completed_io_.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace base
