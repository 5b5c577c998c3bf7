// Named-mutex behaviour that holds on every platform. The names carry the
// test process's id: on Windows they are system-wide, and test programs run
// side by side. (Linux also gets a private runtime directory per test.)
#include "Platform/named_mutex.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "Platform/process.h"
#include "Platform/win_error.h"
#include "support/child.h"

namespace {

// Probes mutex args[1] under root args[0]; the exit status says what it saw:
// 100 if it existed by the query, plus 10 new / 11 existed / 12 failed by
// create-or-open.
ZUVO_TEST_CHILD(ProbeMutex) {
  int status = platform::NamedMutexExists(args.at(1), nullptr, args.at(0)) ? 100 : 0;
  platform::NamedMutex mutex = platform::NamedMutex::CreateOrOpen(args.at(1), nullptr, args.at(0));
  if (!mutex.is_valid()) return status + 12;
  return status + (mutex.already_existed() ? 11 : 10);
}

class NeutralNamedMutexTest : public testing::Test {
 protected:
  void SetUp() override {
    base_ = platform::CreatePrivateTempDirectory("zuvo-mutex-");
    ASSERT_FALSE(base_.empty());
    root_ = base_ + "/zuvogame";
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }

  std::string Name(const std::string& tag) const {
    return "zuvo-test-" + tag + "-" + std::to_string(platform::CurrentProcessId());
  }

  bool Exists(const std::string& name) {
    uint32_t error = 12345;
    bool exists = platform::NamedMutexExists(name, &error, root_);
    EXPECT_EQ(platform::kErrorSuccess, error);
    return exists;
  }

  platform::NamedMutex Create(const std::string& name, uint32_t* error = nullptr) {
    return platform::NamedMutex::CreateOrOpen(name, error, root_);
  }

  std::string base_;
  std::string root_;
};

TEST_F(NeutralNamedMutexTest, NewThenExistingThenGoneWithTheLastHandle) {
  const std::string name = Name("guest");
  EXPECT_FALSE(Exists(name));
  uint32_t error = 12345;
  platform::NamedMutex first = Create(name, &error);
  ASSERT_TRUE(first.is_valid());
  EXPECT_EQ(platform::kErrorSuccess, error);
  EXPECT_FALSE(first.already_existed());
  EXPECT_TRUE(Exists(name));
  EXPECT_FALSE(Exists(Name("other")));

  platform::NamedMutex second = Create(name, &error);
  ASSERT_TRUE(second.is_valid());
  EXPECT_EQ(platform::kErrorAlreadyExists, error);
  EXPECT_TRUE(second.already_existed());

  first.Close();
  EXPECT_FALSE(first.is_valid());
  EXPECT_TRUE(Exists(name));
  second.Close();
  EXPECT_FALSE(Exists(name));
  first.Close();  // closing twice is harmless

  platform::NamedMutex again = Create(name, &error);
  ASSERT_TRUE(again.is_valid());
  EXPECT_EQ(platform::kErrorSuccess, error);
  EXPECT_FALSE(again.already_existed());
}

TEST_F(NeutralNamedMutexTest, EmptyNameIsRefused) {
  uint32_t error = 0;
  EXPECT_FALSE(Create("", &error).is_valid());
  EXPECT_EQ(platform::kErrorInvalidName, error);
  EXPECT_FALSE(platform::NamedMutexExists("", &error, root_));
  EXPECT_EQ(platform::kErrorInvalidName, error);
}

TEST_F(NeutralNamedMutexTest, MovedHandlesKeepOrReleaseTheMutex) {
  const std::string a_name = Name("a"), b_name = Name("b");
  platform::NamedMutex a = Create(a_name);
  ASSERT_TRUE(a.is_valid());
  platform::NamedMutex moved(std::move(a));
  EXPECT_FALSE(a.is_valid());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(moved.is_valid());
  EXPECT_TRUE(Exists(a_name));

  // Assigning over a handle releases what it held.
  moved = Create(b_name);
  EXPECT_FALSE(Exists(a_name));
  EXPECT_TRUE(Exists(b_name));
  {
    platform::NamedMutex scoped = std::move(moved);
  }
  EXPECT_FALSE(Exists(b_name));
}

TEST_F(NeutralNamedMutexTest, SecondProcessSeesTheMutex) {
  struct Case {
    bool held_here;
    int expected_status;
  };
  const Case kCases[] = {
      {true, 100 + 11},  // exists, and opening it says so
      {false, 0 + 10},   // absent, and the child creates it
  };
  const std::string name = Name("shared");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.held_here);
    platform::NamedMutex mutex;
    if (c.held_here) {
      mutex = Create(name);
      ASSERT_TRUE(mutex.is_valid());
    }
    platform::ChildProcess child = zuvo_test::StartChild("ProbeMutex", {root_, name});
    EXPECT_EQ(c.expected_status, zuvo_test::WaitChild(child));
  }
}

}  // namespace
