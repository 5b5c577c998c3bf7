#include "base/threading/thread_local.h"

#include <gtest/gtest.h>

#include "base/exit_callback_registry.h"
#include "base/threading/platform_thread.h"

namespace {

base::LazyThreadLocalSlot g_slot;

class ReadSlot : public base::PlatformThread::Delegate {
 public:
  void ThreadMain() override {
    before = g_slot.Get()->Get();
    g_slot.Get()->Set(&before);
    after = g_slot.Get()->Get();
  }
  void* before = &after;
  void* after = nullptr;
};

TEST(ThreadLocalSlotTest, ValuesArePerThread) {
  base::ThreadLocalSlot slot;
  EXPECT_EQ(nullptr, slot.Get());
  int mine = 0;
  slot.Set(&mine);
  EXPECT_EQ(&mine, slot.Get());
  slot.Set(nullptr);
  EXPECT_EQ(nullptr, slot.Get());
}

TEST(ThreadLocalSlotTest, LazySlotIsPerThreadAndRenewedAfterTheExitHook) {
  int mine = 0;
  {
    base::ExitCallbackRegistry registry;
    g_slot.Get()->Set(&mine);
    ReadSlot reader;
    base::PlatformThreadHandle handle;
    ASSERT_TRUE(base::PlatformThread::Create(0, &reader, &handle));
    base::PlatformThread::Join(handle);
    EXPECT_EQ(nullptr, reader.before);
    EXPECT_EQ(&reader.before, reader.after);
    EXPECT_EQ(&mine, g_slot.Get()->Get());
  }
  // The hook freed the key; the next use has a fresh, empty slot. It is
  // made under a registry again so that the test leaves nothing behind.
  EXPECT_FALSE(g_slot.IsCreated());
  {
    base::ExitCallbackRegistry registry;
    EXPECT_EQ(nullptr, g_slot.Get()->Get());
  }
  EXPECT_FALSE(g_slot.IsCreated());
}

}  // namespace
