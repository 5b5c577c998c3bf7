// Builds on Linux and Windows alike; its place under win/ is fixed by the source layout.
// base::win::ObjectWatcher: an asynchronous wait on a waitable object (an
// event) for a thread that runs a MessageLoop. Once the object is signalled,
// the delegate is told, as a task on the loop of the thread that started the
// watch; the loop never blocks meanwhile. One watch reports at most one
// signal; StartWatching again for the next one.
//
// The wait itself runs in the process's wait pool. Its callback (DoneWaiting)
// only posts the watcher's prepared closure to the origin loop; the closure
// holds a weak pointer to the watcher, so a signal that arrives as the watch
// is being stopped, or after the watcher is gone, does nothing. The watch
// ends when the origin loop is destroyed (the watcher observes it).
//
// Threads: everything on the origin loop's thread, except DoneWaiting (a wait
// pool thread).
#ifndef ZUVO_BASE_WIN_OBJECT_WATCHER_H_
#define ZUVO_BASE_WIN_OBJECT_WATCHER_H_

#include "Platform/event.h"
#include "Platform/wait_pool.h"
#include "base/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/message_loop.h"

namespace base {
namespace win {

class ObjectWatcher : public MessageLoop::DestructionObserver {
 public:
  // What the watcher waits on.
  using ObjectHandle = platform::Event*;

  class Delegate {
   public:
    virtual ~Delegate() {}
    // On the origin loop's thread, after the watch has ended. The delegate
    // may destroy the watcher or start a new watch from here.
    virtual void OnObjectSignaled(ObjectHandle object) = 0;
  };

  ObjectWatcher();
  // Stops watching.
  ~ObjectWatcher() override;

  ObjectWatcher(const ObjectWatcher&) = delete;
  ObjectWatcher& operator=(const ObjectWatcher&) = delete;

  // Watches `object` and tells `delegate` once it is signalled (also when it
  // already is: the report always comes later, as a task). False, changing
  // nothing, when already watching or when the wait cannot be registered.
  // REQUIRES: a current MessageLoop; `object` and `delegate` outlive the
  // watch.
  bool StartWatching(ObjectHandle object, Delegate* delegate);

  // Cancels the watch; once this returns the delegate is not told. False
  // when there was nothing to cancel.
  bool StopWatching();

  // The watched object, or null when idle.
  ObjectHandle GetWatchedObject() const { return object_; }

 private:
  // The wait pool's callback, on a pool thread.
  static void DoneWaiting(void* watcher, bool timed_out);

  // The posted closure's target, on the origin loop's thread.
  void Signal(Delegate* delegate);

  void OnLoopDestroying() override;

  WeakPtrFactory<ObjectWatcher> weak_factory_;
  // Prepared by StartWatching, posted and cleared by DoneWaiting. Written by
  // the pool thread only between registration and the end of the callback,
  // which StopWatching waits for.
  Closure callback_;
  ObjectHandle object_;
  platform::WaitRegistration* wait_object_;
  MessageLoop* origin_loop_;
};

}  // namespace win
}  // namespace base

#endif  // ZUVO_BASE_WIN_OBJECT_WATCHER_H_
