// Reference counts and scoped_refptr: who holds what after each operation,
// custom destruction traits, and counts shared between threads.
#include <cstdint>
#include <utility>

#include <gtest/gtest.h>

#include "base/memory/ref_counted.h"
#include "base/threading/platform_thread.h"

namespace {

// Private destructor, reachable only through the reference count.
class Counted : public base::RefCountedThreadSafe<Counted> {
 public:
  // The counter belongs to the test and must outlive the object, because the destructor writes
  // through this pointer.
  explicit Counted(int* destroyed) : destroyed_(destroyed) {}

 protected:
  friend class base::RefCountedThreadSafe<Counted>;
  virtual ~Counted() { ++*destroyed_; }

 private:
  int* destroyed_;
};

class DerivedCounted : public Counted {
 public:
  DerivedCounted(int* destroyed, int* derived_destroyed)
      : Counted(destroyed), derived_destroyed_(derived_destroyed) {}

 private:
  // Private and without a friend declaration: the count deletes through Counted, whose destructor
  // is the one checked for access, and virtual dispatch then leads here.
  ~DerivedCounted() override { ++*derived_destroyed_; }
  int* derived_destroyed_;
};

TEST(RefCountedTest, ScopedRefptrHoldsOneReference) {
  int destroyed = 0;
  Counted* raw = new Counted(&destroyed);
  // raw adds no reference of its own, so it may be dereferenced only while some scoped_refptr
  // still holds the object.
  scoped_refptr<Counted> first = raw;
  EXPECT_TRUE(raw->HasOneRef());
  {
    scoped_refptr<Counted> second = first;
    EXPECT_FALSE(raw->HasOneRef());
    // A move transfers the reference instead of adding one: first and moved hold two in total, and
    // the end of the block drops moved's.
    scoped_refptr<Counted> moved = std::move(second);
    EXPECT_EQ(nullptr, second.get());  // NOLINT: checking the moved-from state
    EXPECT_FALSE(raw->HasOneRef());
  }
  EXPECT_TRUE(raw->HasOneRef());
  EXPECT_EQ(0, destroyed);
  first = nullptr;
  EXPECT_EQ(1, destroyed);
}

TEST(RefCountedTest, AssignmentsReleaseExactlyWhatTheyDrop) {
  // Expected state after op, which starts with p as the only holder of a and q as the only holder
  // of b. Move assign, for example, drops a's single reference, so a is destroyed, p holds b and q
  // is null.
  struct Case {
    const char* name;
    void (*op)(scoped_refptr<Counted>& p, scoped_refptr<Counted>& q);
    bool a_destroyed;
    bool p_holds_b;  // else p holds a (or null when a is destroyed)
    bool q_holds_b;  // else q holds a, or null when q_null
    bool q_null;
  };
  const Case kCases[] = {
      {"copy assign", [](auto& p, auto& q) { p = q; }, true, true, true, false},
      {"move assign", [](auto& p, auto& q) { p = std::move(q); }, true, true,
       false, true},
      {"assign raw pointer", [](auto& p, auto& q) { p = q.get(); }, true, true,
       true, false},
      {"assign null", [](auto& p, auto&) { p = nullptr; }, true, false, true,
       false},
      {"self assign", [](auto& p, auto&) { p = *&p; }, false, false, true, false},
      {"self assign raw", [](auto& p, auto&) { p = p.get(); }, false, false,
       true, false},
      {"swap", [](auto& p, auto& q) { p.swap(q); }, false, true, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int a_destroyed = 0;
    int b_destroyed = 0;
    Counted* a = new Counted(&a_destroyed);
    Counted* b = new Counted(&b_destroyed);
    scoped_refptr<Counted> p = a;
    scoped_refptr<Counted> q = b;
    c.op(p, q);
    EXPECT_EQ(c.a_destroyed ? 1 : 0, a_destroyed);
    // Each operation leaves b held by p, q or both, so b must still be alive here.
    EXPECT_EQ(0, b_destroyed);
    // Swap has p_holds_b set and expects b; assign null has it clear with a destroyed and expects
    // null; the self assignments expect a.
    EXPECT_EQ(c.p_holds_b ? b : (c.a_destroyed ? nullptr : a), p.get());
    EXPECT_EQ(c.q_null ? nullptr : (c.q_holds_b ? b : a), q.get());
    // Clearing both pointers must bring each count to exactly one destruction: a leaked reference
    // would leave a counter at 0.
    p = nullptr;
    q = nullptr;
    EXPECT_EQ(1, a_destroyed);
    EXPECT_EQ(1, b_destroyed);
  }
}

TEST(RefCountedTest, DestructionGoesThroughTheVirtualDestructor) {
  int destroyed = 0;
  int derived_destroyed = 0;
  scoped_refptr<DerivedCounted> derived =
      new DerivedCounted(&destroyed, &derived_destroyed);
  // The copy adds a second reference and the move below takes over derived's, so two base pointers
  // keep the object alive until both are cleared.
  scoped_refptr<Counted> base_ref = derived;  // converting copy
  scoped_refptr<Counted> moved_base = std::move(derived);
  EXPECT_EQ(nullptr, derived.get());  // NOLINT: checking the moved-from state
  base_ref = nullptr;
  EXPECT_EQ(0, destroyed);
  moved_base = nullptr;
  EXPECT_EQ(1, destroyed);
  EXPECT_EQ(1, derived_destroyed);
}

// Traits that hand the object over instead of deleting it.
class Deferred;
// Declared while Deferred is still incomplete, because Deferred names these traits in its own base
// clause.
struct DeferredTraits {
  static void Destruct(const Deferred* object);
  static const Deferred* handed_over;
  static int calls;
};
const Deferred* DeferredTraits::handed_over = nullptr;
int DeferredTraits::calls = 0;

class Deferred : public base::RefCountedThreadSafe<Deferred, DeferredTraits> {};

void DeferredTraits::Destruct(const Deferred* object) {
  handed_over = object;
  ++calls;
}

TEST(RefCountedTest, LastReleaseCallsTheTraitsOnce) {
  // Static members keep their values between runs in one process, so the test resets them first.
  DeferredTraits::handed_over = nullptr;
  DeferredTraits::calls = 0;
  Deferred* object = new Deferred;
  scoped_refptr<Deferred> first = object;
  scoped_refptr<Deferred> second = first;
  first = nullptr;
  EXPECT_EQ(0, DeferredTraits::calls);
  second = nullptr;
  EXPECT_EQ(1, DeferredTraits::calls);
  EXPECT_EQ(object, DeferredTraits::handed_over);
  // Destruct only recorded the pointer, so the object is still alive and the test has to delete
  // it.
  delete object;
}

// Each thread writes its own slot of the shared object and churns the count;
// the destructor reads every slot. The last release must order all those
// writes before the destruction, whichever thread performs it.
constexpr int kThreads = 4;

class Shared : public base::RefCountedThreadSafe<Shared> {
 public:
  Shared(int* destroyed, int* sum, uint32_t* destroyed_on)
      : destroyed_(destroyed), sum_(sum), destroyed_on_(destroyed_on) {}
  int slots[kThreads] = {};

 private:
  friend class base::RefCountedThreadSafe<Shared>;
  ~Shared() {
    ++*destroyed_;
    // Each of the 4 threads adds 20000 to its own slot, so the total must be 80000; a write not
    // yet visible here would make it smaller.
    for (int slot : slots) *sum_ += slot;
    *destroyed_on_ = base::PlatformThread::CurrentId();
  }
  // These point at locals of the test, so the results can still be read once the object is gone.
  int* destroyed_;
  int* sum_;
  uint32_t* destroyed_on_;
};

class Churn : public base::PlatformThread::Delegate {
 public:
  // Taken by value and moved into the member, so each Churn ends up owning exactly one reference.
  Churn(scoped_refptr<Shared> shared, int slot)
      : shared_(std::move(shared)), slot_(slot) {}
  void ThreadMain() override {
    thread_id_ = base::PlatformThread::CurrentId();
    for (int i = 0; i < 20000; ++i) {
      // Raises the shared count and drops it again at the end of each pass, in contention with the
      // other threads. shared_ keeps its own reference meanwhile, so the count can't reach zero
      // inside the loop.
      scoped_refptr<Shared> copy = shared_;
      ++copy->slots[slot_];
    }
    // Gives up the member's reference on the worker itself. Otherwise it would last until the
    // Churn is deleted, and the object would still exist when the test checks destroyed after the
    // joins.
    shared_ = nullptr;
  }
  uint32_t thread_id_ = 0;

 private:
  scoped_refptr<Shared> shared_;
  int slot_;
};

TEST(RefCountedTest, CountsSharedBetweenThreadsDestroyOnceAfterEveryUse) {
  int destroyed = 0;
  int sum = 0;
  uint32_t destroyed_on = 0;
  Churn* churns[kThreads];
  base::PlatformThreadHandle handles[kThreads];
  {
    // The block drops the test's own reference before any thread starts. That leaves one per
    // Churn, so the final release has to happen on a worker.
    scoped_refptr<Shared> shared = new Shared(&destroyed, &sum, &destroyed_on);
    for (int i = 0; i < kThreads; ++i) churns[i] = new Churn(shared, i);
  }
  for (int i = 0; i < kThreads; ++i)
    ASSERT_TRUE(base::PlatformThread::Create(0, churns[i], &handles[i]));
  for (int i = 0; i < kThreads; ++i) base::PlatformThread::Join(handles[i]);

  EXPECT_EQ(1, destroyed);
  EXPECT_EQ(kThreads * 20000, sum);
  bool on_a_worker = false;
  // Any worker may finish last, so the destroying thread's id is compared with each of theirs.
  for (Churn* churn : churns) on_a_worker |= churn->thread_id_ == destroyed_on;
  EXPECT_TRUE(on_a_worker) << "the last releasing thread destroys the object";
  // The Churn objects are kept until now because their thread ids are read after the joins.
  for (Churn* churn : churns) delete churn;
}

}  // namespace
