// Loop threads.
#include "base/threading/thread.h"

#include "base/bind.h"
#include "base/synchronization/waitable_event.h"

namespace base {

// Lives on the stack of StartWithOptions until the new thread has signalled.
struct Thread::StartupData {
  explicit StartupData(const StartOptions& opt)
      : options(opt), event(false, false) {}

  const StartOptions& options;
  WaitableEvent event;
};

namespace {

// Task locations carry the posting lines that this system's documented design
// fixes for these posts, not lines of this file; they stay as they are.
constexpr int kStopSoonLine = 124;

// Quits whatever loop runs the task: the thread's own.
void ThreadQuitHelper() { MessageLoop::current()->Quit(); }

}  // namespace

Thread::Thread(const char* name)
    : started_(false),
      stopping_(false),
      startup_data_(nullptr),
      thread_(),
      message_loop_(nullptr),
      thread_id_(0),
      name_(name ? name : "") {}

Thread::~Thread() { Stop(); }

bool Thread::StartWithOptions(const StartOptions& options) {
  StartupData startup_data(options);
  startup_data_ = &startup_data;

  if (!PlatformThread::Create(options.stack_size, this, &thread_)) {
    startup_data_ = nullptr;
    return false;
  }

  // The loop exists and Init has run once this returns.
  startup_data.event.Wait();

  startup_data_ = nullptr;
  started_ = true;
  return true;
}

void Thread::StopSoon() {
  AutoLock lock(lock_);
  if (stopping_ || !message_loop_) return;
  stopping_ = true;
  message_loop_->PostTask(TASK_LOCATION("base::Thread::StopSoon", kStopSoonLine),
                          Bind(&ThreadQuitHelper));
}

void Thread::Stop() {
  if (!started_) return;
  StopSoon();
  PlatformThread::Join(thread_);
  thread_ = PlatformThreadHandle();
  started_ = false;
  AutoLock lock(lock_);
  stopping_ = false;
}

MessageLoop* Thread::message_loop() const {
  AutoLock lock(lock_);
  return message_loop_;
}

uint32_t Thread::thread_id() const {
  AutoLock lock(lock_);
  return thread_id_;
}

void Thread::Run(MessageLoop* message_loop) { message_loop->Run(); }

void Thread::ThreadMain() {
  {
    MessageLoop message_loop(startup_data_->options.message_loop_type);

    PlatformThread::SetName(name_.c_str());
    message_loop.set_thread_name(name_);
    {
      AutoLock lock(lock_);
      thread_id_ = PlatformThread::CurrentId();
      message_loop_ = &message_loop;
    }

    Init();

    // The starting thread may return from StartWithOptions at once, taking
    // the start-up record with it.
    startup_data_->event.Signal();

    Run(&message_loop);

    CleanUp();

    AutoLock lock(lock_);
    message_loop_ = nullptr;
  }
  AutoLock lock(lock_);
  thread_id_ = 0;
}

}  // namespace base
