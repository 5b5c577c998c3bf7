/*
 * Checks that a lazily created object is built once even when two threads ask for it together, and
 * that its traits decide whether it dies with the exit registry. The race is forced with two
 * events: each thread signals its own just before calling Get, and the constructor waits for both.
 * The second test follows creations by serial number through several registry scopes.
 */
#include "base/lazy_singleton.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/exit_callback_registry.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/platform_thread.h"

namespace {

// Both racing threads announce that they are about to call Get; the
// constructor waits for both, so the loser arrives while it runs.
base::WaitableEvent* g_calling[2];
std::atomic<int> g_raced_constructions{0};

struct Raced {
  Raced() {
    // Counted before the waits, so a second constructor running by mistake would be recorded too.
    ++g_raced_constructions;
    for (base::WaitableEvent* e : g_calling) e->Wait();
  }
  int value = 42;
};

base::LazySingleton<Raced> g_raced;

class Getter : public base::PlatformThread::Delegate {
 public:
  explicit Getter(base::WaitableEvent* calling) : calling_(calling) {
    // The thread may run before this constructor returns, so calling_ has to be set already. It
    // also uses `this`, so Join must come before reading result or destroying the Getter.
    EXPECT_TRUE(base::PlatformThread::Create(0, this, &handle_));
  }
  void Join() { base::PlatformThread::Join(handle_); }
  void ThreadMain() override {
    calling_->Signal();
    result = g_raced.Get();
  }
  Raced* result = nullptr;

 private:
  base::WaitableEvent* calling_;
  base::PlatformThreadHandle handle_;
};

TEST(LazySingletonTest, RacingThreadsGetOneObject) {
  base::WaitableEvent first(true, false), second(true, false);
  // The events must be in place before a Getter starts, because the constructor of Raced waits on
  // them.
  g_calling[0] = &first;
  g_calling[1] = &second;
  EXPECT_FALSE(g_raced.IsCreated());
  Getter a(&first), b(&second);
  a.Join();
  b.Join();
  EXPECT_EQ(1, g_raced_constructions);
  ASSERT_NE(nullptr, a.result);
  EXPECT_EQ(a.result, b.result);
  EXPECT_EQ(a.result, g_raced.Get());
  EXPECT_EQ(42, g_raced->value);
  EXPECT_EQ(1, g_raced_constructions);
}

int g_hooked_alive = 0;
int g_hooked_created = 0;

struct Hooked {
  Hooked() : serial(++g_hooked_created) { ++g_hooked_alive; }
  ~Hooked() { --g_hooked_alive; }
  // Tells which creation this object came from, so a recreated one can be told from a survivor.
  int serial;
};

base::LazySingleton<Hooked, base::DestroyAtExitSingletonTraits<Hooked>> g_hooked;
base::LazySingleton<Hooked> g_leaky;

TEST(LazySingletonTest, ExitHookDestroysAndTheNextGetCreatesAnew) {
  g_hooked_created = g_hooked_alive = 0;
  {
    base::ExitCallbackRegistry registry;
    EXPECT_EQ(1, g_hooked.Get()->serial);
    EXPECT_EQ(2, g_leaky.Get()->serial);
    EXPECT_EQ(2, g_hooked_alive);
  }
  // Only the kind with an exit hook went away.
  EXPECT_FALSE(g_hooked.IsCreated());
  EXPECT_TRUE(g_leaky.IsCreated());
  // Two were created and the registry's destruction removed the hooked one, leaving the leaky one.
  EXPECT_EQ(1, g_hooked_alive);
  {
    base::ExitCallbackRegistry registry;
    // Serial 2 went to the leaky object, so the recreated hooked one is number 3.
    EXPECT_EQ(3, g_hooked.Get()->serial);
  }
  EXPECT_EQ(1, g_hooked_alive);
  // Created while no registry exists: the hook is dropped, the object stays.
  EXPECT_EQ(4, g_hooked.Get()->serial);
  { base::ExitCallbackRegistry registry; }
  // The registry just destroyed was empty: creating object 4 earlier had left no hook behind for
  // it to run.
  EXPECT_TRUE(g_hooked.IsCreated());
  EXPECT_EQ(4, g_hooked.Get()->serial);
}

}  // namespace
