// A level-triggered readiness flag that other event loops can wait on: a
// descriptor that polls readable on Linux (an eventfd), a manual-reset event
// handle on Windows. Set and Clear may be called from any thread; callers
// that want no system call per change keep their own "is set" state and
// call each only on a change.
#ifndef ZUVO_PLATFORM_READY_SIGNAL_H_
#define ZUVO_PLATFORM_READY_SIGNAL_H_

#include <cstdint>

namespace platform {

class ReadySignal {
 public:
  // Starts cleared. valid() says whether the system gave us the object.
  ReadySignal();
  ~ReadySignal();
  ReadySignal(const ReadySignal&) = delete;
  ReadySignal& operator=(const ReadySignal&) = delete;

  bool valid() const { return native_ != kInvalid; }

  // Makes the object ready (readable / signalled) until Clear.
  void Set();
  void Clear();

  // The descriptor (Linux) or HANDLE (Windows), for the application's wait.
  intptr_t native() const { return native_; }

  static constexpr intptr_t kInvalid = -1;

 private:
  intptr_t native_;
};

}  // namespace platform

#endif  // ZUVO_PLATFORM_READY_SIGNAL_H_
