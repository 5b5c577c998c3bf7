// Task-runner interfaces: the non-virtual posts route to the millisecond
// slots, the last release goes to OnDestruct, and TASK_LOCATION records the
// posting site.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/bind.h"
#include "base/location.h"
#include "base/task_runner.h"
#include "base/time.h"

namespace {

// Records every post; optionally takes over its own destruction.
class RecordingRunner : public base::SingleThreadTaskRunner {
 public:
  // Tells which of the four virtual overloads received a post, so a test can see where a
  // convenience form was routed.
  enum Slot { kDelayedSpan, kDelayedMs, kNonNestableSpan, kNonNestableMs };
  struct Post {
    Slot slot;
    TaskLocation from;
    base::Closure task;
    int64_t delay_ms;
  };

  // The counter must outlive the runner, whose destructor increments it. With defer_destruction
  // set, the last release leaves the object alive and FinishDestruction has to be called.
  RecordingRunner(int* destroyed, bool defer_destruction)
      : destroyed_(destroyed), defer_destruction_(defer_destruction) {}

  bool PostDelayedTask(const TaskLocation& from, const base::Closure& task,
                       TimeSpan delay) override {
    // Spans are converted to milliseconds so that one delay_ms field serves all four slots.
    return Record(kDelayedSpan, from, task, delay.InMilliseconds());
  }
  bool PostDelayedTask(const TaskLocation& from, const base::Closure& task,
                       int64_t delay_ms) override {
    return Record(kDelayedMs, from, task, delay_ms);
  }
  bool IsOnTargetThread() override { return true; }
  bool PostNonNestableDelayedTask(const TaskLocation& from,
                                  const base::Closure& task,
                                  TimeSpan delay) override {
    return Record(kNonNestableSpan, from, task, delay.InMilliseconds());
  }
  bool PostNonNestableDelayedTask(const TaskLocation& from,
                                  const base::Closure& task,
                                  int64_t delay_ms) override {
    return Record(kNonNestableMs, from, task, delay_ms);
  }

  // Deletes an object whose OnDestruct deferred the deletion.
  void FinishDestruction() { delete this; }

  std::vector<Post> posts;
  // Returned by every post. Clearing it simulates a runner that refuses tasks, though the post is
  // still recorded.
  bool accept = true;
  int on_destruct_calls = 0;

 private:
  ~RecordingRunner() override { ++*destroyed_; }

  void OnDestruct() override {
    ++on_destruct_calls;
    // The base version deletes the object, so the call count is updated before it and no member is
    // touched afterwards.
    if (!defer_destruction_) base::SingleThreadTaskRunner::OnDestruct();
  }

  bool Record(Slot slot, const TaskLocation& from, const base::Closure& task,
              int64_t delay_ms) {
    posts.push_back(Post{slot, from, task, delay_ms});
    return accept;
  }

  int* destroyed_;
  bool defer_destruction_;
};

void Nothing() {}

TEST(TaskRunnerTest, ConvenienceFormsPostWithZeroMilliseconds) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    bool (*post)(base::SequencedTaskRunner* runner, const TaskLocation& from,
                 const base::Closure& task);
    RecordingRunner::Slot slot;
  };
  const Case kCases[] = {
      {"PostTask",
       [](base::SequencedTaskRunner* r, const TaskLocation& from,
          const base::Closure& task) { return r->PostTask(from, task); },
       RecordingRunner::kDelayedMs},
      {"PostNonNestableTask",
       [](base::SequencedTaskRunner* r, const TaskLocation& from,
          const base::Closure& task) { return r->PostNonNestableTask(from, task); },
       RecordingRunner::kNonNestableMs},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int destroyed = 0;
    scoped_refptr<RecordingRunner> runner = new RecordingRunner(&destroyed, false);
    base::Closure task = base::Bind(&Nothing);
    const TaskLocation from = TASK_LOCATION("TaskRunnerTest::Post", 77);

    EXPECT_TRUE(c.post(runner.get(), from, task));
    // From here the runner answers false, and the convenience form must return that answer rather
    // than a fixed true.
    runner->accept = false;
    EXPECT_FALSE(c.post(runner.get(), from, task)) << "the refusal is passed on";

    // Both the accepted and the refused post are in the list, and both must carry the same slot,
    // zero delay, task and location.
    ASSERT_EQ(2u, runner->posts.size());
    for (const RecordingRunner::Post& post : runner->posts) {
      EXPECT_EQ(c.slot, post.slot);
      EXPECT_EQ(0, post.delay_ms);
      EXPECT_TRUE(post.task.Equals(task));
      EXPECT_STREQ("TaskRunnerTest::Post", post.from.function);
      EXPECT_EQ(77, post.from.line);
    }
  }
}

TEST(TaskRunnerTest, TaskRunnerTraitsRouteTheLastReleaseToOnDestruct) {
  int destroyed = 0;
  // Deferring the deletion is what allows raw to be read after the last reference is gone.
  RecordingRunner* raw = new RecordingRunner(&destroyed, true);
  // Held as base::TaskRunner, so the release starts from the interface type and must still reach
  // the override in RecordingRunner.
  scoped_refptr<base::TaskRunner> first = raw;
  scoped_refptr<base::TaskRunner> second = first;
  first = nullptr;
  EXPECT_EQ(0, raw->on_destruct_calls);
  // This drops the last reference: OnDestruct runs once, but the destructor doesn't, so destroyed
  // stays 0.
  second = nullptr;
  EXPECT_EQ(1, raw->on_destruct_calls);
  EXPECT_EQ(0, destroyed) << "OnDestruct decided to delete later";
  raw->FinishDestruction();
  EXPECT_EQ(1, destroyed);
}

TEST(TaskRunnerTest, DefaultOnDestructDeletesThroughTheVirtualDestructor) {
  int destroyed = 0;
  // No raw pointer is kept this time, because the object is deleted during the release; only the
  // external counter can be checked.
  scoped_refptr<base::TaskRunner> runner = new RecordingRunner(&destroyed, false);
  runner = nullptr;
  EXPECT_EQ(1, destroyed);
}

// Out of line, so that both calls below run the same posting code.
__attribute__((noinline)) const void* LocationAt(int site) {
  // Both locations are built on every call and site merely picks which address to return, so two
  // calls with the same argument compare the same posting site.
  TaskLocation first = TASK_LOCATION("Site::First", 1);
  TaskLocation second = TASK_LOCATION("Site::Second", 2);
  return site == 1 ? first.return_address : second.return_address;
}

TEST(TaskRunnerTest, TaskLocationRecordsThePostingSite) {
  const int line = __LINE__ + 1;
  TaskLocation here = TASK_LOCATION("TaskRunnerTest::Here", line);
  EXPECT_STREQ("TaskRunnerTest::Here", here.function);
  // Fatal on failure, because building a std::string from a null pointer is undefined.
  ASSERT_NE(nullptr, here.file);
  const std::string file = here.file;
  const std::string expected_end = "task_runner_test.cc";
  // Guards the subtraction below: with a shorter name the unsigned difference would wrap and
  // substr would throw.
  ASSERT_GE(file.size(), expected_end.size());
  // Comparing only the tail lets the test pass with any directory prefix in the recorded path.
  EXPECT_EQ(expected_end, file.substr(file.size() - expected_end.size()));
  EXPECT_EQ(line, here.line);
  EXPECT_NE(nullptr, here.return_address);

  // Each posting site has its own address; the same site always the same.
  EXPECT_EQ(LocationAt(1), LocationAt(1));
  EXPECT_NE(LocationAt(1), LocationAt(2));

  // A default-constructed location must have defined empty values rather than leftover memory.
  TaskLocation empty;
  EXPECT_EQ(nullptr, empty.function);
  EXPECT_EQ(0, empty.line);
}

}  // namespace
