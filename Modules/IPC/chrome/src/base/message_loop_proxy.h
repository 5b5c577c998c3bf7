// base::MessageLoopProxy: the task runner of one thread's MessageLoop, which
// other threads may keep and post through after the loop is gone (posts then
// fail). The loop's own implementation is MessageLoopProxyImpl.
//
// Threads: any; current() reports the calling thread's loop.
#ifndef ZUVO_BASE_MESSAGE_LOOP_PROXY_H_
#define ZUVO_BASE_MESSAGE_LOOP_PROXY_H_

#include "base/memory/ref_counted.h"
#include "base/task_runner.h"

namespace base {

class MessageLoopProxy : public SingleThreadTaskRunner {
 public:
  // The proxy of the calling thread's loop; null when the thread has none.
  static scoped_refptr<MessageLoopProxy> current();

 protected:
  MessageLoopProxy();
  ~MessageLoopProxy() override;
};

}  // namespace base

#endif  // ZUVO_BASE_MESSAGE_LOOP_PROXY_H_
