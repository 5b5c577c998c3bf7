// base::MessageLoopProxyImpl: the task runner that every MessageLoop creates
// for itself. It stays valid as long as anyone holds a reference; the loop
// detaches it when it is destroyed, after which posts return false.
//
// A post and the loop's destruction exclude each other through lock_, which
// is held while posting, so lock order is: proxy lock, then the loop's
// incoming lock. The last reference may be released on any thread: while the
// loop lives, the proxy is deleted on the loop's thread (DeleteSoon);
// afterwards, at once.
//
// Threads: every operation from any thread; OnLoopDestroying from the loop's.
#ifndef ZUVO_BASE_MESSAGE_LOOP_PROXY_IMPL_H_
#define ZUVO_BASE_MESSAGE_LOOP_PROXY_IMPL_H_

#include <cstdint>

#include "base/message_loop_proxy.h"
#include "base/synchronization/lock.h"

class MessageLoop;

namespace base {

template <class T>
class DeleteHelper;

class MessageLoopProxyImpl : public MessageLoopProxy {
 public:
  bool PostDelayedTask(const TaskLocation& from_here, const Closure& task,
                       TimeSpan delay) override;
  bool PostDelayedTask(const TaskLocation& from_here, const Closure& task,
                       int64_t delay_ms) override;
  bool IsOnTargetThread() override;
  bool PostNonNestableDelayedTask(const TaskLocation& from_here,
                                  const Closure& task, TimeSpan delay) override;
  bool PostNonNestableDelayedTask(const TaskLocation& from_here,
                                  const Closure& task,
                                  int64_t delay_ms) override;

  // Called by the loop's destructor: posts fail from now on.
  virtual void OnLoopDestroying();

 protected:
  friend class ::MessageLoop;

  // Binds to the calling thread's current loop (detached when there is none).
  // The loop creates its own; a subclass made elsewhere must be detached
  // (OnLoopDestroying) before its loop is destroyed.
  MessageLoopProxyImpl();

  // Deleted through this (virtual) destructor, on the loop's thread while the
  // loop lives.
  ~MessageLoopProxyImpl() override;

  // The last reference is gone: delete on the loop's thread, or at once.
  void OnDestruct() override;

 private:
  friend class DeleteHelper<MessageLoopProxyImpl>;

  bool PostToTarget(const TaskLocation& from_here, const Closure& task,
                    TimeSpan delay, bool nestable);

  Lock lock_;
  // Null once the loop is gone.
  MessageLoop* target_loop_ GUARDED_BY(lock_);
};

}  // namespace base

#endif  // ZUVO_BASE_MESSAGE_LOOP_PROXY_IMPL_H_
