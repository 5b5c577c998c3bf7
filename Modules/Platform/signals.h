// Waiting for the signals that ask a process to end (SIGINT, SIGTERM on
// Linux; console control events on Windows), for tools that run until they
// are interrupted.
//
// Ownership: one waiter per process, owned by the program's main function.
// Thread rules: construct it on the main thread before any other thread
// starts (threads created later inherit the blocked signals, so the signals
// are left for Wait instead of ending the process); Wait on one thread at a
// time; Wake from any thread.
#ifndef ZUVO_PLATFORM_SIGNALS_H_
#define ZUVO_PLATFORM_SIGNALS_H_

namespace platform {

class TerminationSignalWaiter {
 public:
  // Holds the termination signals back for the calling thread and the
  // threads it starts from now on.
  // REQUIRES: no other thread of the process runs yet.
  TerminationSignalWaiter();
  // Restores the calling thread's signal handling as it was.
  ~TerminationSignalWaiter();
  TerminationSignalWaiter(const TerminationSignalWaiter&) = delete;
  TerminationSignalWaiter& operator=(const TerminationSignalWaiter&) = delete;

  // False when the waiter could not be set up; Wait then returns -1 at once.
  bool ok() const;

  // Blocks until a termination signal arrives (its number is returned) or
  // Wake is called (0). A signal or wake that came before the call ends it
  // at once. -1 on failure.
  int Wait();

  // Ends the current Wait, or the next one, with 0. Any thread.
  void Wake();

 private:
  struct State;
  State* state_;
};

}  // namespace platform

#endif  // ZUVO_PLATFORM_SIGNALS_H_
