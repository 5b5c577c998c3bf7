// base::Thread: a named OS thread that owns one MessageLoop. The loop is built
// on the thread's own stack when the thread starts, runs until the owner
// stops the thread, and is destroyed (its queued tasks released, its
// destruction observers told) before the thread ends. A stopped Thread may be
// started again, with another loop type if wanted.
//
// Derived classes may override Init (runs on the new thread before
// StartWithOptions returns), Run and CleanUp (runs after the loop has stopped).
//
// Threads: StartWithOptions, StopSoon, Stop and the destructor on the owner's
// thread (never on the thread itself); the accessors from any thread.
#ifndef ZUVO_BASE_THREADING_THREAD_H_
#define ZUVO_BASE_THREADING_THREAD_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/message_loop.h"
#include "base/synchronization/lock.h"
#include "base/threading/platform_thread.h"

namespace base {

class Thread : public PlatformThread::Delegate {
 public:
  struct StartOptions {
    MessageLoop::Type message_loop_type = MessageLoop::Default;
    size_t stack_size = 0;  // 0: the platform's default
  };

  explicit Thread(const char* name);
  // Stops the thread.
  ~Thread() override;

  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the thread and returns once its loop exists and Init has run.
  // False when the OS thread cannot be created.
  // REQUIRES: not started.
  bool StartWithOptions(const StartOptions& options);

  // Tells the loop to quit once it is idle: tasks that are runnable by then
  // run first; delayed tasks not yet due are discarded. Once per start.
  void StopSoon() EXCLUDES(lock_);

  // StopSoon, then waits for the thread to end. Does nothing when the thread
  // was not started.
  void Stop();

  // The thread's loop while it runs, else null. The pointer is for posting
  // from the owner while the thread runs.
  MessageLoop* message_loop() const;
  // The OS id of the running thread; 0 when it is not running.
  uint32_t thread_id() const;
  const std::string& thread_name() const { return name_; }

 protected:
  void ThreadMain() override;

  virtual void Init() {}
  virtual void Run(MessageLoop* message_loop);
  virtual void CleanUp() {}

 private:
  struct StartupData;

  bool started_;
  bool stopping_ GUARDED_BY(lock_);
  StartupData* startup_data_;
  PlatformThreadHandle thread_;
  // Written by the thread as it starts and ends; read by the owner. lock_
  // keeps a StopSoon from posting to a loop that is being destroyed when the
  // loop ended on its own.
  MessageLoop* message_loop_ GUARDED_BY(lock_);
  uint32_t thread_id_ GUARDED_BY(lock_);
  const std::string name_;
  mutable Lock lock_;
};

}  // namespace base

#endif  // ZUVO_BASE_THREADING_THREAD_H_
