#include "Platform/thread.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <new>
#include <type_traits>

#include "Platform/module_path.h"

namespace platform {
namespace {

static_assert(std::is_integral<pthread_t>::value && sizeof(pthread_t) <= sizeof(uint64_t),
              "ThreadHandle stores a pthread_t by value");

struct StartRecord {
  ThreadFunction function;
  void* argument;
  void* module;  // the reference the thread holds; null in a program
};

std::atomic<size_t> g_running_threads{0};

// A thread drops its library reference through this key: its value is the
// reference, and its destructor is dlclose itself, which the C library calls
// after the thread's start function has returned out of the library. So the
// last code that runs on the thread after the unmapping is the C library's
// own. (dlclose returns int; the C library ignores what a destructor returns,
// as every Linux ABI allows.)
pthread_once_t g_release_key_once = PTHREAD_ONCE_INIT;
pthread_key_t g_release_key;
bool g_have_release_key = false;

void MakeReleaseKey() {
  using Destructor = void (*)(void*);
  using AnyFunction = void (*)();
  g_have_release_key =
      pthread_key_create(&g_release_key, reinterpret_cast<Destructor>(
                                             reinterpret_cast<AnyFunction>(&dlclose))) == 0;
}

// The key goes with the library (at unload no thread of its own is left, and
// at process exit a reference not dropped no longer matters).
struct ReleaseKeyOwner {
  ~ReleaseKeyOwner() {
    if (g_have_release_key) pthread_key_delete(g_release_key);
  }
} g_release_key_owner;

void* ThreadStart(void* raw) {
  StartRecord record = *static_cast<StartRecord*>(raw);
  delete static_cast<StartRecord*>(raw);
  record.function(record.argument);
  g_running_threads.fetch_sub(1, std::memory_order_acq_rel);
  // Without the key the reference is kept: the library then stays loaded,
  // which is safe.
  if (record.module != nullptr && g_have_release_key)
    pthread_setspecific(g_release_key, record.module);
  return nullptr;
}

}  // namespace

bool CreateThread(size_t stack_size, ThreadFunction function, void* argument,
                  ThreadHandle* handle) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  if (handle == nullptr) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack_size > 0) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (page == 0 || page > (1u << 24)) page = 4096;
    const size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
    size_t size = stack_size < minimum ? minimum : stack_size;
    size = (size + page - 1) / page * page;
    // An unusable size falls back to the default stack.
    pthread_attr_setstacksize(&attr, size);
  }
  StartRecord* record = new (std::nothrow) StartRecord{function, argument, nullptr};
  if (record == nullptr) {
    pthread_attr_destroy(&attr);
    return false;
  }
  pthread_once(&g_release_key_once, &MakeReleaseKey);
  record->module = AcquireModuleReference(reinterpret_cast<const void*>(&ThreadStart));
  g_running_threads.fetch_add(1, std::memory_order_acq_rel);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &ThreadStart, record);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    g_running_threads.fetch_sub(1, std::memory_order_acq_rel);
    // The caller runs in the library too, so it holds it meanwhile.
    ReleaseModuleReference(record->module);
    delete record;
    return false;
  }
  if (handle != nullptr) handle->value = static_cast<uint64_t>(thread);
  return true;
}

size_t RunningThreadCount() { return g_running_threads.load(std::memory_order_acquire); }

void JoinThread(ThreadHandle handle) {
  pthread_join(static_cast<pthread_t>(handle.value), nullptr);
}

void SleepMilliseconds(uint64_t milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  struct timespec request;
  // 1500 ms become 1 s and 500000000 ns, as tv_nsec must stay below one second.
  request.tv_sec = static_cast<time_t>(milliseconds / 1000);
  request.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // Receives the unslept time when a signal interrupts, so the loop sleeps only the rest.
  struct timespec remaining;
  while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

void YieldThread() { sched_yield(); }

uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

void SetCurrentThreadName(const char* name) {
  if (name == nullptr) return;
  // The kernel keeps 16 bytes including the terminator.
  char buffer[16];
  size_t length = strnlen(name, sizeof(buffer));
  // name[length] is the first byte dropped; while it is a continuation byte, the cut moves back to
  // the start of its character. With 14 ASCII bytes and a two-byte letter, 15 becomes 14 and the
  // letter is dropped whole.
  if (length >= sizeof(buffer)) {
    length = sizeof(buffer) - 1;
    // Do not leave half a UTF-8 sequence at the end.
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
      --length;
  }
  std::memcpy(buffer, name, length);
  buffer[length] = '\0';
  pthread_setname_np(pthread_self(), buffer);
}

}  // namespace platform
