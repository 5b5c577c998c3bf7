// Delayed tasks whose weak target is gone: a callback says it is cancelled,
// and a loop drops such a task (releasing what it holds) as soon as it looks
// at its delayed tasks, instead of keeping it, and waking for it, until due.
#include <gtest/gtest.h>

#include "base/bind.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_ptr.h"
#include "base/message_loop.h"

namespace {

class Held : public base::RefCountedThreadSafe<Held> {
 private:
  friend class base::RefCountedThreadSafe<Held>;
  ~Held() = default;
};

class Target : public base::SupportsWeakPtr<Target> {
 public:
  void Hit(scoped_refptr<Held> /*held*/) { ++hits; }
  int hits = 0;
};

void Quit(MessageLoop* loop) { loop->Quit(); }

TEST(CancelledTaskTest, AWeakCallIsCancelledOnceItsTargetIsGone) {
  Target target;
  scoped_refptr<Held> held(new Held);
  base::Closure weak = base::Bind(&Target::Hit, target.GetWeakPtr(), held);
  base::Closure plain = base::Bind(&Target::Hit, base::Unretained(&target), held);
  EXPECT_FALSE(weak.IsCancelled());
  EXPECT_FALSE(base::Closure().IsCancelled());
  target.InvalidateWeakPtrs();
  EXPECT_TRUE(weak.IsCancelled());
  EXPECT_FALSE(plain.IsCancelled());
}

TEST(CancelledTaskTest, ALoopDropsACancelledDelayedTaskLongBeforeItIsDue) {
  MessageLoop loop(MessageLoop::Default);
  Target target;
  scoped_refptr<Held> held(new Held);
  loop.PostDelayedTask(TASK_LOCATION("CancelledTaskTest", __LINE__),
                       base::Bind(&Target::Hit, target.GetWeakPtr(), held),
                       static_cast<int64_t>(3600 * 1000));
  loop.PostTask(TASK_LOCATION("CancelledTaskTest", __LINE__), base::Bind(&Quit, &loop));
  loop.Run();
  EXPECT_FALSE(held->HasOneRef());  // still waiting, due in an hour

  target.InvalidateWeakPtrs();
  loop.PostTask(TASK_LOCATION("CancelledTaskTest", __LINE__), base::Bind(&Quit, &loop));
  loop.Run();
  EXPECT_TRUE(held->HasOneRef());
  EXPECT_EQ(target.hits, 0);
}

}  // namespace
