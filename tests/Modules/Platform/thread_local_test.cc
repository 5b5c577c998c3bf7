/*
 * Checks that one thread-local key holds a separate value in each thread, by letting a second
 * thread read and set it while the first thread's value stays in place.
 */
#include "Platform/thread_local.h"

#include <gtest/gtest.h>

#include "Platform/thread.h"

namespace {

TEST(ThreadLocalTest, ThreadLocalValuesArePerThread) {
  platform::TlsKey key;
  ASSERT_TRUE(platform::TlsAlloc(&key));
  int mine = 1;
  EXPECT_EQ(nullptr, platform::TlsGet(key));
  ASSERT_TRUE(platform::TlsSet(key, &mine));

  struct Other {
    platform::TlsKey key;
    // Starts non-null, pointing at itself, so a null afterwards proves the thread read an empty
    // slot.
    void* before = &before;
    void* after = nullptr;
    int value = 2;
  } other{key};
  platform::ThreadHandle handle;
  ASSERT_TRUE(platform::CreateThread(
      0,
      [](void* raw) {
        Other* o = static_cast<Other*>(raw);
        o->before = platform::TlsGet(o->key);
        platform::TlsSet(o->key, &o->value);
        o->after = platform::TlsGet(o->key);
      },
      &other, &handle));
  platform::JoinThread(handle);
  EXPECT_EQ(nullptr, other.before);
  EXPECT_EQ(&other.value, other.after);
  EXPECT_EQ(&mine, platform::TlsGet(key));
  platform::TlsFree(key);
}

}  // namespace
