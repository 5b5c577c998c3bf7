// Weak pointers, run against both ways of owning them: deriving from
// SupportsWeakPtr and holding a WeakPtrFactory.
#include <cstdint>

#include <gtest/gtest.h>

#include "base/memory/scoped_ptr.h"
#include "base/memory/weak_ptr.h"
#include "base/threading/platform_thread.h"

namespace {

class ViaBase : public base::SupportsWeakPtr<ViaBase> {
 public:
  int value = 7;
};

// Forwards the three calls under the names that SupportsWeakPtr offers, so the typed tests below
// compile unchanged for both owners.
class ViaFactory {
 public:
  base::WeakPtr<ViaFactory> GetWeakPtr() { return factory_.GetWeakPtr(); }
  void InvalidateWeakPtrs() { factory_.InvalidateWeakPtrs(); }
  bool HasWeakPtrs() const { return factory_.HasWeakPtrs(); }
  int value = 7;

 private:
  // Declared last and so destroyed first: weak pointers are cut off before the other members go.
  base::WeakPtrFactory<ViaFactory> factory_{this};
};

// Each TYPED_TEST body runs once per owner kind, with TypeParam standing for ViaBase and then for
// ViaFactory.
template <typename Owner>
class WeakPtrTest : public ::testing::Test {};

using OwnerKinds = ::testing::Types<ViaBase, ViaFactory>;
TYPED_TEST_SUITE(WeakPtrTest, OwnerKinds);

TYPED_TEST(WeakPtrTest, GetWeakPtrAfterInvalidateIsValidAgainOldOnesStayInvalid) {
  TypeParam owner;
  base::WeakPtr<TypeParam> old = owner.GetWeakPtr();
  base::WeakPtr<TypeParam> old_copy = old;
  EXPECT_EQ(&owner, old.get());
  EXPECT_EQ(7, old->value);

  // Must reach old_copy as well as old, since a copy shares the flag of the pointer it was made
  // from.
  owner.InvalidateWeakPtrs();
  EXPECT_EQ(nullptr, old.get());
  EXPECT_EQ(nullptr, old_copy.get());
  EXPECT_FALSE(old);

  base::WeakPtr<TypeParam> fresh = owner.GetWeakPtr();
  EXPECT_EQ(&owner, fresh.get());
  EXPECT_EQ(nullptr, old.get()) << "a new flag does not revive old pointers";
  base::WeakPtr<TypeParam> fresh_copy = fresh;
  EXPECT_EQ(&owner, fresh_copy.get());

  // The second round shows that the flag made after the first invalidation can be invalidated in
  // turn.
  owner.InvalidateWeakPtrs();
  EXPECT_EQ(nullptr, fresh.get());
  EXPECT_EQ(nullptr, fresh_copy.get());
}

// The owner lives on the heap so that it can be destroyed while both pointers are still in scope
// to be asked.
TYPED_TEST(WeakPtrTest, DestroyingTheOwnerInvalidates) {
  scoped_ptr<TypeParam> owner(new TypeParam);
  base::WeakPtr<TypeParam> first = owner->GetWeakPtr();
  base::WeakPtr<TypeParam> second = owner->GetWeakPtr();
  owner.reset();
  EXPECT_EQ(nullptr, first.get());
  EXPECT_EQ(nullptr, second.get());
}

// Pointers stop counting in three ways: by leaving scope, by reset(), and by invalidation. In the
// last case weak itself still exists, yet the owner reports none.
TYPED_TEST(WeakPtrTest, HasWeakPtrsFollowsLivePointers) {
  TypeParam owner;
  EXPECT_FALSE(owner.HasWeakPtrs());
  {
    base::WeakPtr<TypeParam> weak = owner.GetWeakPtr();
    EXPECT_TRUE(owner.HasWeakPtrs());
    base::WeakPtr<TypeParam> again = owner.GetWeakPtr();
    EXPECT_TRUE(owner.HasWeakPtrs());
  }
  EXPECT_FALSE(owner.HasWeakPtrs());

  base::WeakPtr<TypeParam> weak = owner.GetWeakPtr();
  weak.reset();
  EXPECT_EQ(nullptr, weak.get());
  EXPECT_FALSE(owner.HasWeakPtrs());

  weak = owner.GetWeakPtr();
  owner.InvalidateWeakPtrs();
  EXPECT_FALSE(owner.HasWeakPtrs()) << "invalidated pointers no longer count";
}

TEST(WeakPtrTest, NullAndDefaultPointersYieldNothing) {
  base::WeakPtr<ViaBase> by_default;
  base::WeakPtr<ViaBase> from_null = nullptr;
  EXPECT_EQ(nullptr, by_default.get());
  EXPECT_EQ(nullptr, from_null.get());
  EXPECT_FALSE(by_default);
}

struct Other {
  int other_value = 1;
};
struct Interface {
  virtual ~Interface() = default;
  int interface_value = 2;
};
// Two bases, so that converting to Interface may involve a different address from that of the
// whole object.
class Implementation : public Other, public Interface {
 public:
  base::WeakPtrFactory<Implementation> factory{this};
};

// The expected address comes from static_cast, so the test holds wherever the compiler places
// Interface. Reading 2 and not 1 confirms that the pointer reaches Interface rather than Other.
// Invalidating through the factory must also clear the converted pointer.
TEST(WeakPtrTest, ConversionToBaseAdjustsThePointerAndSharesTheFlag) {
  Implementation object;
  base::WeakPtr<Interface> as_interface = object.factory.GetWeakPtr();
  EXPECT_EQ(static_cast<Interface*>(&object), as_interface.get());
  EXPECT_EQ(2, as_interface->interface_value);
  object.factory.InvalidateWeakPtrs();
  EXPECT_EQ(nullptr, as_interface.get());
}

// Copies and drops weak pointers on another thread while the owner keeps
// handing out new ones: the flag's count must stay consistent.
class WeakChurn : public base::PlatformThread::Delegate {
 public:
  explicit WeakChurn(base::WeakPtr<ViaBase> weak) : weak_(weak) {}
  // Only copies and drops, never dereferences: the count is what is under test here. Each pass
  // adds two references and releases two.
  void ThreadMain() override {
    for (int i = 0; i < 10000; ++i) {
      base::WeakPtr<ViaBase> copy = weak_;
      base::WeakPtr<ViaBase> another = copy;
    }
    // Drops the last reference held by this object, which outlives the thread; otherwise the owner
    // would still report weak pointers after the join.
    weak_.reset();
  }

 private:
  base::WeakPtr<ViaBase> weak_;
};

TEST(WeakPtrTest, PointersMayBeCopiedAndDroppedOnOtherThreads) {
  ViaBase owner;
  WeakChurn churn(owner.GetWeakPtr());
  base::PlatformThreadHandle handle;
  ASSERT_TRUE(base::PlatformThread::Create(0, &churn, &handle));
  // Runs alongside the other thread, so both change the same count; a lost update could free the
  // flag early or leave the count above zero.
  for (int i = 0; i < 10000; ++i) {
    base::WeakPtr<ViaBase> weak = owner.GetWeakPtr();
    EXPECT_EQ(&owner, weak.get());
  }
  // The count is final only after the join, which also keeps churn and owner alive for as long as
  // the thread uses them.
  base::PlatformThread::Join(handle);
  EXPECT_FALSE(owner.HasWeakPtrs());
}

}  // namespace
