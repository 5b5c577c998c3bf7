// The IPC module's named worker threads, addressed by id everywhere in the
// module: MAIN runs host management, EVENT every delegate notification and
// user callback, IO the pipes, proxies and filters. UI, PLUGIN and FILE have
// ids and names but are never started by the module itself.
//
//   id  enumerator  name            loop
//   0   MAIN        "MainThread"    Default
//   1   UI          "UIThread"      UI
//   2   IO          "IOThread"      IO
//   3   EVENT       "EventThread"   Default
//   4   PLUGIN      "PluginThread"  UI
//   5   FILE        "FileThread"    none: cannot be started
//
// Ownership: the process-wide thread table maps an id to the registered
// IPC_ThreadImpl without owning it; the runner (IPC_RunnerImpl) holds the
// threads through their reference counts; IPC_StartThreads/IPC_StopThreads
// (IPC_Module.h) start and stop MAIN, EVENT and IO for the whole module.
//
// Threads: every IPC_Thread operation may be called from any thread. A post
// returns false (and drops the task) when no running loop is registered for
// the id. Posting never blocks on anything but leaf locks: a post to another
// thread reads the table under its lock (a loop seen there is alive: threads
// withdraw their loop before destroying it); a post to the caller's own
// thread needs none.
#ifndef ZUVO_IPC_COMMON_IPC_THREAD_H_
#define ZUVO_IPC_COMMON_IPC_THREAD_H_

#include <cstdint>
#include <map>
#include <set>

#include "base/callback.h"
#include "base/location.h"
#include "base/memory/ref_counted.h"
#include "base/message_loop_proxy.h"
#include "base/synchronization/lock.h"
#include "base/task_runner.h"
#include "base/thread_annotations.h"
#include "base/threading/thread.h"
#include "base/time.h"

class IPC_ThreadMessageLoopProxy;

class IPC_Thread {
 public:
  enum ID : int {
    MAIN = 0,
    UI = 1,
    IO = 2,
    EVENT = 3,
    PLUGIN = 4,
    FILE = 5,
    ID_COUNT = 6,
  };

  // The display name of `id` ("MainThread", ...); "" for an id out of range.
  static const char* GetName(ID id);

  // Queues `task` on the loop of thread `id`, nestable, without delay.
  static bool PostTask(ID id, const TaskLocation& from_here, const base::Closure& task);
  // The delay in milliseconds (multiplied by 1000 into microseconds) or as a
  // time span; nestable. A delay of zero is an ordinary post.
  static bool PostDelayedTask(ID id, const TaskLocation& from_here,
                              const base::Closure& task, int64_t delay_ms);
  static bool PostDelayedTask(ID id, const TaskLocation& from_here,
                              const base::Closure& task, TimeSpan delay);
  // As PostDelayedTask, but the task never runs inside a nested loop.
  static bool PostNonNestableDelayedTask(ID id, const TaskLocation& from_here,
                                         const base::Closure& task, int64_t delay_ms);
  static bool PostNonNestableDelayedTask(ID id, const TaskLocation& from_here,
                                         const base::Closure& task, TimeSpan delay);

  // Posts `task` and blocks the caller until it has run or `timeout_ms` has
  // passed (-1: no limit). False when the post failed or the wait timed out;
  // after a timeout the task may still run later, and it then signals an
  // event that it shares with the (gone) waiter by reference, never a dead
  // stack slot. A task that never runs (its loop is destroyed first) is
  // released there; the waiter times out.
  // REQUIRES: the caller is not thread `id` itself (it would wait for itself).
  static bool PostTaskAndWait(ID id, const TaskLocation& from_here,
                              const base::Closure& task, int64_t timeout_ms);
  // The same through any task runner (a loop thread that is not an IPC
  // thread). REQUIRES: the caller does not run on `runner`.
  static bool PostTaskAndWait(base::TaskRunner* runner, const TaskLocation& from_here,
                              const base::Closure& task, int64_t timeout_ms);

  // True when thread `id` is registered and the caller runs on its loop.
  static bool IsOnThread(ID id);

  // When the caller runs on the loop of a registered IPC thread, writes its
  // id and returns true; otherwise returns false and leaves *id alone.
  static bool FindCurrentId(ID* id);

  // A new task runner bound to `id`. It keeps no thread alive: each post
  // looks the id up when it is made and fails once the thread is gone.
  static scoped_refptr<IPC_ThreadMessageLoopProxy> GetTaskRunner(ID id);
  // The same runner typed as a loop proxy, for the transport's proxies.
  static scoped_refptr<base::MessageLoopProxy> GetMessageLoopProxyForThread(ID id);
};

// One IPC thread: a base::Thread named after its id, registered in the thread
// table from construction to destruction. Its reference count is the
// runner's hold count; dropping the last hold stops (joins) and destroys it.
//
// Threads: constructed and released by the runner; the last release must not
// happen on the thread itself (a fatal check: it cannot join itself).
class IPC_ThreadImpl : public IPC_Thread,
                       public base::Thread,
                       public base::RefCountedThreadSafe<IPC_ThreadImpl> {
 public:
  // Registers itself for `id`, with `name` or, when null, the id's display
  // name. Not started: the runner calls StartWithOptions.
  IPC_ThreadImpl(ID id, const char* name);

  ID id() const { return id_; }

 protected:
  // Publish the running loop in the thread table (on the new thread, before
  // StartWithOptions returns) and withdraw it once Run has returned, before
  // the loop is destroyed, so that no post can reach a dying loop.
  void Init() override;
  void CleanUp() override;

 private:
  friend class base::RefCountedThreadSafe<IPC_ThreadImpl>;
  // Stops the thread, then clears its slot and runs the thread-destroyed hook
  // under the table lock.
  ~IPC_ThreadImpl() override;

  const ID id_;
};

// A task runner bound to an IPC thread id; holds no reference to the thread.
class IPC_ThreadMessageLoopProxy : public base::MessageLoopProxy {
 public:
  explicit IPC_ThreadMessageLoopProxy(IPC_Thread::ID id);

  bool PostDelayedTask(const TaskLocation& from_here, const base::Closure& task,
                       TimeSpan delay) override;
  bool PostDelayedTask(const TaskLocation& from_here, const base::Closure& task,
                       int64_t delay_ms) override;
  bool IsOnTargetThread() override;
  bool PostNonNestableDelayedTask(const TaskLocation& from_here,
                                  const base::Closure& task, TimeSpan delay) override;
  bool PostNonNestableDelayedTask(const TaskLocation& from_here,
                                  const base::Closure& task, int64_t delay_ms) override;

  IPC_Thread::ID id() const { return id_; }

 protected:
  ~IPC_ThreadMessageLoopProxy() override;

 private:
  const IPC_Thread::ID id_;
};

// Starts and stops IPC threads by id and counts holds on them. One per
// process: a lazy singleton destroyed by the module's exit-callback registry
// at the last module stop; the next Get() creates a new one.
//
// Threads: any; IPC_StartThreads/IPC_StopThreads serialise their calls with
// the module lock. lock_ guards threads_, iteration_depth_ and removed_; it is
// never held while a thread is created, started or released (a dying thread
// takes the table lock, which is taken before lock_ by the hook).
class IPC_RunnerImpl {
 public:
  // Installs OnThreadDestroyed as the thread-destroyed hook.
  IPC_RunnerImpl();
  ~IPC_RunnerImpl();
  IPC_RunnerImpl(const IPC_RunnerImpl&) = delete;
  IPC_RunnerImpl& operator=(const IPC_RunnerImpl&) = delete;

  // The process's runner, created on first use.
  static IPC_RunnerImpl* Get();

  // 0: a new thread was created and started; 1: the thread existed and one
  // more hold was taken; -1: `id` has no loop type (FILE or beyond).
  int StartThread(IPC_Thread::ID id);
  // -1: no thread registered for `id`; 0: one hold dropped. Dropping the
  // last hold stops and destroys the thread.
  // REQUIRES: not on thread `id` when this may drop its last hold.
  int StopThread(IPC_Thread::ID id);
  // Drops every hold on every registered thread, so that each is destroyed,
  // and empties the table.
  void StopAll();
  // The hook: removes `id` from the table, or records it for removal when
  // the outermost iteration ends.
  void OnThreadDestroyed(IPC_Thread::ID id);

 private:
  void EraseLocked(IPC_Thread::ID id) REQUIRES(lock_);

  base::Lock lock_;
  // Non-owning; the holds are the threads' reference counts.
  std::map<IPC_Thread::ID, IPC_ThreadImpl*> threads_ GUARDED_BY(lock_);
  int iteration_depth_ GUARDED_BY(lock_);
  std::set<IPC_Thread::ID> removed_ GUARDED_BY(lock_);
};

#endif  // ZUVO_IPC_COMMON_IPC_THREAD_H_
