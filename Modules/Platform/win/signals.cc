// Termination on Windows is a console control event (Ctrl+C, Ctrl+Break,
// closing the console, logoff, shutdown); the handler runs on a thread of
// its own and only records it for Wait.
#include "Platform/signals.h"

#include <windows.h>

#include <atomic>

namespace platform {

struct TerminationSignalWaiter::State {
  HANDLE events[2] = {nullptr, nullptr};  // [0] control event, [1] wake
};

namespace {

// The one waiter of the process (see the header); its control event and what
// came, as the signal number Linux would report.
std::atomic<HANDLE> g_control_event{nullptr};
std::atomic<int> g_control_signal{0};

BOOL WINAPI OnControlEvent(DWORD type) {
  HANDLE event = g_control_event.load();
  if (event == nullptr) return FALSE;
  g_control_signal.store(type == CTRL_C_EVENT ? 2 /* SIGINT */ : 15 /* SIGTERM */);
  SetEvent(event);
  return TRUE;
}

}  // namespace

TerminationSignalWaiter::TerminationSignalWaiter() : state_(new State) {
  state_->events[0] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  state_->events[1] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (state_->events[0] == nullptr || state_->events[1] == nullptr) return;
  g_control_event.store(state_->events[0]);
  SetConsoleCtrlHandler(&OnControlEvent, TRUE);
}

TerminationSignalWaiter::~TerminationSignalWaiter() {
  SetConsoleCtrlHandler(&OnControlEvent, FALSE);
  g_control_event.store(nullptr);
  for (HANDLE event : state_->events) {
    if (event != nullptr) CloseHandle(event);
  }
  delete state_;
}

bool TerminationSignalWaiter::ok() const {
  return state_->events[0] != nullptr && state_->events[1] != nullptr;
}

int TerminationSignalWaiter::Wait() {
  if (!ok()) return -1;
  switch (WaitForMultipleObjects(2, state_->events, FALSE, INFINITE)) {
    case WAIT_OBJECT_0:
      return g_control_signal.load();
    case WAIT_OBJECT_0 + 1:
      return 0;
    default:
      return -1;
  }
}

void TerminationSignalWaiter::Wake() {
  if (ok()) SetEvent(state_->events[1]);
}

}  // namespace platform
