// Bound callbacks: partial application, how each kind of bound argument is
// held and released, weak receivers, Passed arguments and identity.
#include <cstdint>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "base/bind.h"
#include "base/callback.h"
#include "base/memory/ref_counted.h"
#include "base/memory/scoped_ptr.h"
#include "base/memory/weak_ptr.h"
#include "base/threading/platform_thread.h"

namespace {

// A reference-counted target that records the calls it gets and its death.
class Counted : public base::RefCountedThreadSafe<Counted> {
 public:
  // `destroyed` is written by the destructor, so it must point to an int that outlives the object
  // and so also every callback holding it. `destroyed_on` may stay null when the test does not
  // care which thread deletes.
  explicit Counted(int* destroyed, uint32_t* destroyed_on = nullptr)
      : destroyed_(destroyed), destroyed_on_(destroyed_on) {}

  void Touch() { ++touches_; }
  void Peek() const { ++peeks_; }
  int Value(int add) const { return 40 + add; }

  int touches() const { return touches_; }
  int peeks() const { return peeks_; }

 private:
  // The destructor is private, so the counting base is let in here to delete the object when the
  // last reference goes.
  friend class base::RefCountedThreadSafe<Counted>;
  ~Counted() {
    ++*destroyed_;
    if (destroyed_on_) *destroyed_on_ = base::PlatformThread::CurrentId();
  }

  int* destroyed_;
  uint32_t* destroyed_on_;
  int touches_ = 0;
  // Mutable because Peek is const: the table below needs a const method whose call still leaves a
  // trace.
  mutable int peeks_ = 0;
};

// Takes a raw pointer, so a bound scoped_refptr has to be turned into Counted* for the call while
// the callback keeps the reference.
void TouchFree(Counted* counted) { counted->Touch(); }

// A plain (not reference-counted) object with methods taking Counted*.
struct Toucher {
  void TouchArg(Counted* counted) { counted->Touch(); }
};

// Owned through scoped_ptr; counts its deaths.
struct Owned {
  explicit Owned(int* destroyed, int value = 0)
      : destroyed(destroyed), value(value) {}
  // Increments instead of setting a flag, so a second deletion would show up as 2.
  ~Owned() { ++*destroyed; }
  int* destroyed;
  int value;
};

// Gives each argument its own decimal place, so the result shows the order too: (1, 2, 3) gives
// 123, while (2, 1, 3) would give 213.
int Combine(int a, int b, int c) { return a * 100 + b * 10 + c; }

struct Calculator {
  // The offset comes from the object, so 1123 rather than 123 proves that the receiver was really
  // used.
  int Combine(int a, int b, int c) const { return offset + a * 100 + b * 10 + c; }
  int offset = 1000;
};

TEST(CallbackTest, PartialApplicationOfFunctionsAndMethods) {
  EXPECT_EQ(123, base::Bind(&Combine).Run(1, 2, 3));
  EXPECT_EQ(123, base::Bind(&Combine, 1).Run(2, 3));
  EXPECT_EQ(123, base::Bind(&Combine, 1, 2).Run(3));
  EXPECT_EQ(123, base::Bind(&Combine, 1, 2, 3).Run());

  Calculator calculator;
  const Calculator* receiver = &calculator;
  // With nothing bound, the receiver becomes the first parameter of Run, ahead of the method's own
  // arguments.
  EXPECT_EQ(1123, base::Bind(&Calculator::Combine).Run(receiver, 1, 2, 3));
  EXPECT_EQ(1123, base::Bind(&Calculator::Combine, receiver, 1).Run(2, 3));
  // Calculator is not reference-counted, so the callback holds a bare pointer and the local object
  // has to outlive it.
  EXPECT_EQ(1123, base::Bind(&Calculator::Combine, &calculator, 1, 2, 3).Run());

  // A bound callback is reusable: bound values are not consumed by a run.
  base::Callback<int(int)> partial = base::Bind(&Combine, 4, 5);
  // The bound 4 and 5 fill the leading places: 400 + 50 + 6. The second run only changes the last
  // digit.
  EXPECT_EQ(456, partial.Run(6));
  EXPECT_EQ(457, partial.Run(7));
}

// Reports the address of the string it was given as well as its text, so the caller can tell a
// stored copy from a temporary made for each run.
void Remember(const std::string& text, const std::string** where,
              std::string* value) {
  *where = &text;
  *value = text;
}

TEST(CallbackTest, ConstRefParameterSeesTheBindStatesCopy) {
  std::string text = "bound";
  const std::string* first = nullptr;
  const std::string* second = nullptr;
  std::string value;
  base::Callback<void(const std::string**, std::string*)> cb =
      base::Bind(&Remember, text);
  // Must come after Bind: a callback that kept a reference to the local string would now deliver
  // the new text.
  text = "changed after bind";

  cb.Run(&first, &value);
  EXPECT_EQ("bound", value);
  cb.Run(&second, &value);
  EXPECT_EQ("bound", value);
  // Addresses are compared while cb is alive, since the string they point to belongs to its bind
  // state.
  EXPECT_NE(&text, first);
  EXPECT_EQ(first, second) << "each run sees the one stored copy";
}

// Takes ownership by value, so the Owned object dies with the parameter of this call, after its
// value has been copied out.
void TakeOwned(scoped_ptr<Owned> owned, int* value) { *value = owned->value; }
int Consume(scoped_ptr<int> p) { return *p; }
void Increment(int& value) { ++value; }

TEST(CallbackTest, UnboundArgumentsAreForwarded) {
  base::Callback<int(scoped_ptr<int>)> consume = base::Bind(&Consume);
  // scoped_ptr can only be moved, so this works only if Run passes the argument on without copying
  // it.
  EXPECT_EQ(9, consume.Run(scoped_ptr<int>(new int(9))));

  int counter = 1;
  base::Callback<void(int&)> increment = base::Bind(&Increment);
  // Run has to hand on the reference itself; incrementing a copy would leave counter at 1.
  increment.Run(counter);
  EXPECT_EQ(2, counter);

  int destroyed = 0;
  scoped_refptr<Counted> counted = new Counted(&destroyed);
  base::Callback<int(const Counted*, int)> value = base::Bind(&Counted::Value);
  EXPECT_EQ(42, value.Run(counted.get(), 2));
  // The single reference is the local `counted`. Only a receiver given to Bind is retained, one
  // given to Run is the caller's to keep alive.
  EXPECT_TRUE(counted->HasOneRef()) << "a receiver given to Run is not held";
}

// How each kind of bound target is held: the callback must keep a counted
// target alive until its last copy dies, and must not touch the count of a
// target that it does not hold.
TEST(CallbackTest, BoundTargetsAreHeldAsTheirKindRequires) {
  // Static so that the lambda in the table can name it without a capture; a capturing lambda would
  // not convert to the function pointer in Case.
  static Toucher toucher;
  struct Case {
    const char* name;
    base::Closure (*bind)(Counted* counted);
    // Whether the bound callback adds a reference of its own. The rows show the rule: a method's
    // receiver is retained unless wrapped in Unretained, while other raw pointer arguments are
    // not, even for a reference-counted class.
    bool holds_reference;
  };
  const Case kCases[] = {
      {"raw pointer receiver",
       [](Counted* c) { return base::Bind(&Counted::Touch, c); }, true},
      {"raw pointer receiver of a const method",
       [](Counted* c) { return base::Bind(&Counted::Peek, c); }, true},
      {"pointer to const receiver",
       [](Counted* c) {
         return base::Bind(&Counted::Peek, static_cast<const Counted*>(c));
       },
       true},
      {"scoped_refptr receiver",
       [](Counted* c) {
         return base::Bind(&Counted::Touch, scoped_refptr<Counted>(c));
       },
       true},
      {"scoped_refptr argument of a plain function",
       [](Counted* c) { return base::Bind(&TouchFree, scoped_refptr<Counted>(c)); },
       true},
      {"unretained receiver",
       [](Counted* c) { return base::Bind(&Counted::Touch, base::Unretained(c)); },
       false},
      {"raw pointer argument of a plain function",
       [](Counted* c) { return base::Bind(&TouchFree, c); }, false},
      {"raw pointer as a later argument of a method",
       [](Counted* c) { return base::Bind(&Toucher::TouchArg, &toucher, c); },
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int destroyed = 0;
    scoped_refptr<Counted> counted = new Counted(&destroyed);
    base::Closure first = c.bind(counted.get());
    base::Closure second = first;
    // If the callback holds its target there is more than one reference, so HasOneRef is false
    // exactly when holds_reference is true.
    EXPECT_EQ(!c.holds_reference, counted->HasOneRef());

    first.Run();
    // A row calls either Touch or Peek, so the sum is 1 after one run whichever it was.
    EXPECT_EQ(1, counted->touches() + counted->peeks())
        << "the callee got the bound object";

    // These callbacks do not keep the target alive, so they are reset while it still exists. One
    // reference afterwards shows that dropping them released nothing they had not taken, and
    // clearing `counted` then deletes the target exactly once.
    if (!c.holds_reference) {
      first.Reset();
      second.Reset();
      EXPECT_TRUE(counted->HasOneRef());
      counted = nullptr;
      EXPECT_EQ(1, destroyed);
      continue;
    }
    // The raw pointer stays valid after `counted` is cleared only because first and second still
    // hold the target; it must not be used once both are gone.
    Counted* raw = counted.get();
    counted = nullptr;
    EXPECT_EQ(0, destroyed) << "the callback keeps its target alive";
    second.Run();
    EXPECT_EQ(2, raw->touches() + raw->peeks());
    first.Reset();
    EXPECT_EQ(0, destroyed) << "one copy is still alive";
    // Assigning an empty closure has to release the old state just as Reset does.
    second = base::Closure();
    EXPECT_EQ(1, destroyed) << "released with the last copy";
  }
}

// Drops the callback it was given on a thread of its own.
class DropOnThread : public base::PlatformThread::Delegate {
 public:
  // Moves the parameter into the member, so no extra copy of the callback is left behind on the
  // creating thread.
  explicit DropOnThread(base::Closure held) : held_(std::move(held)) {}
  void ThreadMain() override {
    thread_id_ = base::PlatformThread::CurrentId();
    // When this is the last copy, the bind state and the Counted in it are destroyed inside this
    // call, on this thread.
    held_.Reset();
  }
  uint32_t thread_id() const { return thread_id_; }

 private:
  base::Closure held_;
  // Written by the new thread without a lock, so read it only after Join.
  uint32_t thread_id_ = 0;
};

TEST(CallbackTest, BoundObjectsDieOnTheThreadDroppingTheLastCopy) {
  int destroyed = 0;
  uint32_t destroyed_on = 0;
  // A new Counted starts without references; the one taken by Bind is the first, and no local
  // pointer keeps the object alive.
  base::Closure cb = base::Bind(&Counted::Touch, new Counted(&destroyed, &destroyed_on));
  // The dropper gets a copy, and the reset of cb below makes that copy the last one before the
  // thread starts.
  DropOnThread dropper(cb);
  cb.Reset();
  EXPECT_EQ(0, destroyed);

  base::PlatformThreadHandle handle;
  ASSERT_TRUE(base::PlatformThread::Create(0, &dropper, &handle));
  // Join has to precede the checks: destroyed, destroyed_on and the thread id are plain variables
  // written by the other thread.
  base::PlatformThread::Join(handle);
  EXPECT_EQ(1, destroyed);
  EXPECT_EQ(dropper.thread_id(), destroyed_on);
  EXPECT_NE(base::PlatformThread::CurrentId(), destroyed_on);
}

TEST(CallbackTest, PassedMovesOwnershipInAndOutOnce) {
  int destroyed = 0;
  int value = 0;
  scoped_ptr<Owned> owned(new Owned(&destroyed, 17));
  base::Closure cb = base::Bind(&TakeOwned, base::Passed(std::move(owned)), &value);
  // Both callbacks share one bind state, so the hand-over made through cb also leaves nothing for
  // copy to delete.
  base::Closure copy = cb;
  EXPECT_EQ(0, destroyed) << "the bind state owns it now";

  cb.Run();
  EXPECT_EQ(17, value);
  EXPECT_EQ(1, destroyed) << "the callee took ownership and dropped it";
  cb.Reset();
  copy.Reset();
  EXPECT_EQ(1, destroyed) << "nothing left to delete after the hand-over";
}

TEST(CallbackTest, PassedObjectThatWasNeverHandedOutDiesWithTheBindState) {
  int destroyed = 0;
  int value = 0;
  scoped_ptr<Owned> owned(new Owned(&destroyed));
  // This form takes the owner's address and empties it during Bind, without std::move at the call.
  base::Closure cb = base::Bind(&TakeOwned, base::Passed(&owned), &value);
  EXPECT_EQ(nullptr, owned.get()) << "Passed(&owner) empties the owner at once";
  base::Closure copy = cb;
  cb.Reset();
  // The state survives through copy, and with it the Owned object that no run has taken out.
  EXPECT_EQ(0, destroyed);
  copy.Reset();
  EXPECT_EQ(1, destroyed);
}

TEST(CallbackDeathTest, SecondRunOfPassedArgumentIsFatal) {
  // The threadsafe style runs the test binary anew for the death check instead of continuing in a
  // bare fork, so the child repeats this test from its start.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int destroyed = 0;
  int value = 0;
  base::Closure cb = base::Bind(
      &TakeOwned, base::Passed(scoped_ptr<Owned>(new Owned(&destroyed))), &value);
  // Hands the object to TakeOwned, which leaves the bound argument without a valid value for the
  // next run.
  cb.Run();
  // The dot is escaped because the expected text is a regular expression; status 1 is how a failed
  // check ends the process.
  EXPECT_EXIT(cb.Run(), ::testing::ExitedWithCode(1), "Check failed: is_valid_\\. ");
}

// A weak-pointer target whose method takes a counted and an owned argument.
class WeakTarget : public base::SupportsWeakPtr<WeakTarget> {
 public:
  // The non-null checks show that a run which does happen gets both arguments intact. `owned` is
  // destroyed when the call ends.
  void Take(Counted* counted, scoped_ptr<Owned> owned) {
    ++calls_;
    EXPECT_NE(nullptr, counted);
    EXPECT_NE(nullptr, owned.get());
  }
  int calls() const { return calls_; }

 private:
  int calls_ = 0;
};

TEST(CallbackTest, WeakReceiverIsSkippedOnceInvalidAndArgumentsDieWithCallback) {
  enum class Invalidation { kInvalidateWeakPtrs, kDestroyOwner };
  struct Case {
    const char* name;
    Invalidation how;
  };
  const Case kCases[] = {
      {"InvalidateWeakPtrs", Invalidation::kInvalidateWeakPtrs},
      {"owner destroyed", Invalidation::kDestroyOwner},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int counted_destroyed = 0;
    int owned_destroyed = 0;
    scoped_refptr<Counted> counted = new Counted(&counted_destroyed);
    scoped_ptr<WeakTarget> target(new WeakTarget);
    // Used for the count right after the live run, while the target certainly exists.
    WeakTarget* raw_target = target.get();

    base::Closure live = base::Bind(
        &WeakTarget::Take, target->GetWeakPtr(), counted,
        base::Passed(scoped_ptr<Owned>(new Owned(&owned_destroyed))));
    live.Run();
    EXPECT_EQ(1, raw_target->calls());
    EXPECT_EQ(1, owned_destroyed);
    // Drops this callback's reference to `counted`, so the later HasOneRef checks depend on
    // `skipped` alone.
    live.Reset();

    base::Closure skipped = base::Bind(
        &WeakTarget::Take, target->GetWeakPtr(), counted,
        base::Passed(scoped_ptr<Owned>(new Owned(&owned_destroyed))));
    if (c.how == Invalidation::kInvalidateWeakPtrs)
      target->InvalidateWeakPtrs();
    else
      target.reset();

    skipped.Run();
    skipped.Run();  // not fatal: the Passed argument was never handed out
    // Null in the case that destroyed the owner. Otherwise the count must still be 1, from the
    // live run.
    if (target) {
      EXPECT_EQ(1, target->calls());
    }
    EXPECT_EQ(1, owned_destroyed) << "skipped runs leave bound arguments alone";
    EXPECT_FALSE(counted->HasOneRef());

    skipped.Reset();
    // One death from the live run plus one from the argument that the skipped callback never
    // handed out.
    EXPECT_EQ(2, owned_destroyed);
    EXPECT_TRUE(counted->HasOneRef());
  }
}

TEST(CallbackTest, EqualsIsTrueOnlyForCopiesOfOneBind) {
  base::Callback<int(int)> a = base::Bind(&Combine, 1, 2);
  base::Callback<int(int)> copy = a;
  base::Callback<int(int)> same_arguments = base::Bind(&Combine, 1, 2);
  base::Callback<int(int)> null_a;
  base::Callback<int(int)> null_b;

  EXPECT_TRUE(a.Equals(copy));
  EXPECT_TRUE(copy.Equals(a));
  // Equality is identity of the bind state: the same function with the same values bound a second
  // time is a different callback.
  EXPECT_FALSE(a.Equals(same_arguments));
  EXPECT_FALSE(a.Equals(null_a));
  // Null callbacks have no state to tell them apart, so they compare equal.
  EXPECT_TRUE(null_a.Equals(null_b));

  EXPECT_FALSE(a.is_null());
  EXPECT_TRUE(null_a.is_null());
  copy.Reset();
  EXPECT_TRUE(copy.is_null());
  EXPECT_TRUE(copy.Equals(null_a));
  EXPECT_EQ(123, a.Run(3)) << "resetting a copy leaves the original working";

  base::Callback<int(int)> moved = std::move(a);
  EXPECT_TRUE(a.is_null());  // NOLINT: checking the moved-from state
  EXPECT_EQ(123, moved.Run(3));
}

}  // namespace
