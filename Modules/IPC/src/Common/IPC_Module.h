// The module's threads as a whole: MAIN, EVENT and IO started for the first
// user and stopped after the last (IPC_Thread.h has the threads themselves).
// The service facade takes one hold per service.
//
// Threads: every operation may be called from any thread; the module lock
// serialises starts and stops. A stop asked for on an IPC thread, which
// cannot join itself, is carried out by a helper thread.
#ifndef ZUVO_IPC_COMMON_IPC_MODULE_H_
#define ZUVO_IPC_COMMON_IPC_MODULE_H_

// Starts MAIN, EVENT and IO once for the module. True when all three run (or
// already ran), false when a start failed. Called by IPC_CreateService.
//
// Against a stop handed to the helper thread (see IPC_StopThreads): while it
// is still queued, the stop is cancelled and the running threads are kept;
// once it runs, a call from a non-IPC thread waits for it to finish and then
// starts the threads afresh, and a call from an IPC thread (which is going
// away and cannot wait for its own end) returns false at once.
bool IPC_StartThreads();

// Stops EVENT, MAIN and IO, in that order; with the last module user also
// every remaining IPC thread, then the module's exit callbacks (the runner
// and the service registry go with them). Always true.
//
// A thread cannot join itself. A call made on an IPC thread (for example
// IPC_DestroyService of the last service from a user callback on EVENT)
// therefore only queues the stop and returns at once; once the calling task
// has returned to its loop, a helper thread that is not an IPC thread carries
// the stop out. On any other thread the stop is complete when this returns.
bool IPC_StopThreads();

// Counted forms of the two above, for users that come and go on several
// threads at once (the service facade takes one hold per service, creates in
// progress included): IPC_AcquireThreads starts the threads when needed and
// takes a hold (false, and no hold, when they cannot run, as for
// IPC_StartThreads); IPC_ReleaseThreads drops one and stops the threads, as
// IPC_StopThreads does, when it was the last. A release and an acquire that
// meet never leave the threads stopped under a hold.
bool IPC_AcquireThreads();
void IPC_ReleaseThreads();

// Blocks until no stop handed to the helper thread is queued or running;
// returns at once when there is none. For non-IPC threads that need the
// threads gone (before process exit, tests).
// REQUIRES: not on an IPC thread.
void IPC_WaitForPendingStop();

#endif  // ZUVO_IPC_COMMON_IPC_MODULE_H_
