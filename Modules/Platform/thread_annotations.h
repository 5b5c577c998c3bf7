// Lock rules the compiler checks. With clang these expand to its
// thread-safety attributes (checked under -Wthread-safety); elsewhere to
// nothing. Use them on data (GUARDED_BY), on functions that expect a lock
// held or not held (REQUIRES, EXCLUDES), on the lock types themselves
// (CAPABILITY, SCOPED_CAPABILITY, ACQUIRE, RELEASE) and where two locks are
// taken in a fixed order (ACQUIRED_BEFORE / ACQUIRED_AFTER). They live in the
// lowest layer because the platform's own mutexes carry them too
// (internal/mutex.h); base::Lock and everything above include them through
// base/thread_annotations.h. The CMake option ZUVO_THREAD_SAFETY turns the
// checks on, as errors.
#ifndef ZUVO_PLATFORM_THREAD_ANNOTATIONS_H_
#define ZUVO_PLATFORM_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define ZUVO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZUVO_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZUVO_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZUVO_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ZUVO_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ZUVO_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) ZUVO_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) ZUVO_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) ZUVO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUSIVE_LOCKS_REQUIRED(...) REQUIRES(__VA_ARGS__)
#define EXCLUDES(...) ZUVO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) ZUVO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZUVO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) ZUVO_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) ZUVO_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS ZUVO_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // ZUVO_PLATFORM_THREAD_ANNOTATIONS_H_
