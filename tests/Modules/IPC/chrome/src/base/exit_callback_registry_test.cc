/*
 * Checks that exit callbacks run newest first, once each, either on an explicit drain or when
 * their registry is destroyed. Callbacks are registered through static calls that reach the
 * innermost live registry, so each test controls the order by the scopes of its registry objects.
 * The callbacks append letters to one shared string, which serves as the record of what ran and
 * when.
 */
#include "base/exit_callback_registry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string g_order;

void Append(void* text) { g_order += static_cast<const char*>(text); }

// Registers C while the drain is running, so the drain must look for new entries after each
// callback rather than walk a fixed list.
void AppendAndRegisterC(void*) {
  g_order += "B";
  base::ExitCallbackRegistry::RegisterCallback(&Append, const_cast<char*>("C"));
}

class ExitCallbackRegistryTest : public testing::Test {
 protected:
  // The record is global, so text from an earlier test has to go first.
  void SetUp() override { g_order.clear(); }
};

TEST_F(ExitCallbackRegistryTest, CallbacksRunNewestFirstOnce) {
  base::ExitCallbackRegistry registry;
  base::ExitCallbackRegistry::RegisterCallback(&Append, const_cast<char*>("1"));
  base::ExitCallbackRegistry::RegisterCallback(&Append, const_cast<char*>("2"));
  base::ExitCallbackRegistry::RegisterCallback(&Append, const_cast<char*>("3"));
  base::ExitCallbackRegistry::ProcessCallbacksNow();
  EXPECT_EQ("321", g_order);
  base::ExitCallbackRegistry::ProcessCallbacksNow();
  EXPECT_EQ("321", g_order);
}

TEST_F(ExitCallbackRegistryTest, DestructionDrains) {
  {
    base::ExitCallbackRegistry registry;
    base::ExitCallbackRegistry::RegisterCallback(&Append, const_cast<char*>("a"));
    base::ExitCallbackRegistry::RegisterCallback(&Append, const_cast<char*>("b"));
  }
  EXPECT_EQ("ba", g_order);
}

// A callback that registers another one has it run next, and runs only once.
TEST_F(ExitCallbackRegistryTest, CallbackRegisteredDuringTheDrainRunsNext) {
  base::ExitCallbackRegistry registry;
  base::ExitCallbackRegistry::RegisterCallback(&Append, const_cast<char*>("A"));
  base::ExitCallbackRegistry::RegisterCallback(&AppendAndRegisterC, nullptr);
  base::ExitCallbackRegistry::ProcessCallbacksNow();
  // B runs first as the newest, then the C it registered, and A, the oldest, last.
  EXPECT_EQ("BCA", g_order);
}

TEST_F(ExitCallbackRegistryTest, RegistriesNestAndWithoutOneCallbacksAreDropped) {
  // No registry exists here, so x is lost and must not show up in any later string.
  base::ExitCallbackRegistry::RegisterCallback(&Append, const_cast<char*>("x"));
  base::ExitCallbackRegistry::ProcessCallbacksNow();
  {
    base::ExitCallbackRegistry outer;
    base::ExitCallbackRegistry::RegisterCallback(&Append, const_cast<char*>("o"));
    {
      base::ExitCallbackRegistry inner;
      base::ExitCallbackRegistry::RegisterCallback(&Append, const_cast<char*>("i"));
    }
    EXPECT_EQ("i", g_order);
    base::ExitCallbackRegistry::RegisterCallback(&Append, const_cast<char*>("p"));
  }
  // The inner registry ran only i. Once it was gone, p joined o in the outer one, which drained
  // newest first.
  EXPECT_EQ("ipo", g_order);
  base::ExitCallbackRegistry::ProcessCallbacksNow();
  EXPECT_EQ("ipo", g_order);
}

}  // namespace
