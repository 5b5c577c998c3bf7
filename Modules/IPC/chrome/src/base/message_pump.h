// The waiting half of a MessageLoop. A pump sleeps until there is posted work,
// a delayed task falls due or a native event of its kind arrives, and calls its
// delegate (the loop) back to do the work. The loop owns its pump through a
// scoped_refptr; posters on other threads take a reference for the duration of
// a ScheduleWork call, so the pump may outlive its loop briefly.
//
// Threads: ScheduleWork from any thread; everything else on the thread that
// runs the pump.
#ifndef ZUVO_BASE_MESSAGE_PUMP_H_
#define ZUVO_BASE_MESSAGE_PUMP_H_

#include "base/memory/ref_counted.h"
#include "base/time.h"

namespace base {

class MessagePump : public RefCountedThreadSafe<MessagePump> {
 public:
  // Implemented by MessageLoop. Each call returns true when it did work.
  class Delegate {
   public:
    virtual ~Delegate() {}

    // Runs at most one immediate task.
    virtual bool DoWork() = 0;

    // Runs at most one due delayed task. Writes into *next the run time of
    // the next delayed task, or a null time when there is none.
    virtual bool DoDelayedWork(MonotonicTime* next) = 0;

    // Called when there is nothing else to do; may run a deferred task or
    // act on a pending Quit.
    virtual bool DoIdleWork() = 0;
  };

  MessagePump() {}
  MessagePump(const MessagePump&) = delete;
  MessagePump& operator=(const MessagePump&) = delete;

  // Runs until Quit, calling `delegate` back on the calling thread. Nested
  // calls are allowed (from inside a delegate callback).
  virtual void Run(Delegate* delegate) = 0;

  // Makes the innermost Run return after its current step.
  // REQUIRES: called on the pump's thread while Run is active.
  virtual void Quit() = 0;

  // Any thread: makes sure DoWork is called soon.
  virtual void ScheduleWork() = 0;

  // Pump's thread: makes sure DoDelayedWork is called no later than
  // `delayed_work_time`.
  virtual void ScheduleDelayedWork(const MonotonicTime& delayed_work_time) = 0;

 protected:
  friend class RefCountedThreadSafe<MessagePump>;
  virtual ~MessagePump() {}
};

}  // namespace base

#endif  // ZUVO_BASE_MESSAGE_PUMP_H_
