// Thread message queue: cross-thread posts and waits, the queue limit, peek
// filters, timers and their low priority, the quit message, the filter hook and
// dispatch to the window procedure.
#include "Platform/message_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

// An id above kWmUser, so a range filter can tell it from timer, mouse and quit messages.
constexpr uint32_t kWork = kWmUser + 1;
// With this flag a wait also ends for a message that was peeked at earlier and is still queued;
// with flags 0 only a new arrival ends it.
constexpr uint32_t kDefaultFlags = kWaitInputAvailable;

// What a window procedure saw.
struct Recorder {
  std::vector<WindowMessage> seen;
  // Makes the procedure destroy its own window from inside the dispatch.
  bool destroy_on_dispatch = false;
};

// Reaches its Recorder through the window's user data, so a window of this class that gets
// dispatched to must have been created with one. The result is wparam + 1, which lets a test see
// that the procedure ran: wparam 1 gives 2, while a dispatch that finds no usable window gives 0.
LResult RecordingProc(WindowHandle window, uint32_t message, WParam wparam,
                      LParam lparam) {
  auto* recorder = static_cast<Recorder*>(GetWindowUserData(window));
  recorder->seen.push_back(WindowMessage{window, message, wparam, lparam});
  // Comes after the recording and the user data lookup, because the user data reads as null once
  // the window is gone. The Recorder itself belongs to the test and outlives the window.
  if (recorder->destroy_on_dispatch) DestroyMessageWindow(window);
  return static_cast<LResult>(wparam) + 1;
}

const WindowClass kClass = {"Chrome_MessagePumpWindow", &RecordingProc};

// A window of the test thread, destroyed at the end of the test.
class MessageWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RegisterWindowClass(kClass));
    window_ = CreateMessageWindow(kClass, &recorder_);
    ASSERT_NE(nullptr, window_);
  }
  // Destroying the window first discards its queued messages and timers. What the peek then finds
  // is something the test left behind apart from that window, such as a quit request nobody took.
  void TearDown() override {
    DestroyMessageWindow(window_);
    UnregisterWindowClass(kClass);
    // Nothing may leak into the next test through the thread's queue.
    WindowMessage left;
    EXPECT_FALSE(PeekWindowMessage(&left, nullptr, 0, 0, kPeekRemove))
        << "message 0x" << std::hex << left.message << " left behind";
  }

  // Takes every message now available, in delivery order.
  std::vector<WindowMessage> Drain(WindowHandle filter = nullptr,
                                   uint32_t min = 0, uint32_t max = 0) {
    // Zero for both bounds means no limit on the id. A due timer is taken once and then starts a
    // new period, so it does not keep the loop going by itself. The quit message is collected like
    // the others.
    std::vector<WindowMessage> taken;
    WindowMessage message;
    while (PeekWindowMessage(&message, filter, min, max, kPeekRemove))
      taken.push_back(message);
    return taken;
  }

  Recorder recorder_;
  WindowHandle window_ = nullptr;
};

// A one-shot flag that one thread raises and another waits for.
class Signal {
 public:
  void Raise() {
    // The flag changes under the lock, so a waiter cannot test it, miss this notification and then
    // sleep for good.
    std::lock_guard<std::mutex> hold(lock_);
    raised_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> hold(lock_);
    // The predicate handles a Raise that came before the Wait as well as a spurious wakeup.
    // Nothing lowers the flag again, so later waits on the same Signal return at once.
    cv_.wait(hold, [this] { return raised_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  bool raised_ = false;
};

TEST_F(MessageWindowTest, PostFromAnotherThreadWakesWaitingOwner) {
  struct Case {
    const char* name;
    bool post_before_wait;
  };
  const Case kCases[] = {{"posted while the owner sleeps", false},
                         {"posted before the wait", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Signal about_to_wait;
    std::thread poster([&] {
      // Holds the post back until the owner is about to wait. The post may still land just before
      // the wait begins, and the outcome must be the same.
      if (!c.post_before_wait) about_to_wait.Wait();
      EXPECT_TRUE(PostWindowMessage(window_, kWork, 7, -3));
    });
    // Joining here puts the message in the queue before the wait starts, so the wait has to notice
    // input that is already there instead of sleeping until the next post.
    if (c.post_before_wait) poster.join();
    about_to_wait.Raise();
    EXPECT_EQ(kWaitObject0, WaitForQueueInput(kInfinite, kQsAllInput, kDefaultFlags));
    if (!c.post_before_wait) poster.join();
    WindowMessage message;
    ASSERT_TRUE(PeekWindowMessage(&message, nullptr, 0, 0, kPeekRemove));
    EXPECT_EQ(window_, message.window);
    EXPECT_EQ(kWork, message.message);
    EXPECT_EQ(7u, message.wparam);
    EXPECT_EQ(-3, message.lparam);
  }
}

TEST_F(MessageWindowTest, GetAndWaitMessageBlockUntilAPostArrives) {
  Signal waiting;
  std::thread poster([&] {
    waiting.Wait();
    EXPECT_TRUE(PostWindowMessage(window_, kWork, 1, 0));
    // The flag is still up from the first wait, so this does not block. The next two posts can
    // land before or after the owner starts its second get, and both orders must work.
    waiting.Wait();
    // Outside the owner's range first: it must not end GetWindowMessage.
    EXPECT_TRUE(PostWindowMessage(window_, kWork + 1, 2, 0));
    EXPECT_TRUE(PostWindowMessage(window_, kWork, 3, 0));
  });
  waiting.Raise();
  // Waits without taking anything: the message with wparam 1 is still queued for the get below.
  EXPECT_TRUE(WaitForNewMessage());
  WindowMessage message;
  ASSERT_EQ(1, GetWindowMessage(&message, nullptr, kWork, kWork));
  EXPECT_EQ(1u, message.wparam);
  // The message with wparam 2 lies outside the range, so the owner passes over it and blocks until
  // wparam 3 arrives. The skipped one stays queued, and Drain finds it at the end.
  ASSERT_EQ(1, GetWindowMessage(&message, nullptr, kWork, kWork));
  EXPECT_EQ(3u, message.wparam);
  poster.join();
  ASSERT_EQ(1u, Drain().size());
}

TEST_F(MessageWindowTest, WaitWithoutInputAvailableIgnoresMessagesAlreadySeen) {
  ASSERT_TRUE(PostWindowMessage(window_, kWork, 0, 0));
  WindowMessage message;
  // Looking without removal marks the message as seen while it stays queued. That is the state in
  // which the two waits below give different answers.
  ASSERT_TRUE(PeekWindowMessage(&message, nullptr, 0, 0, kPeekNoRemove));
  EXPECT_EQ(kWaitTimeout, WaitForQueueInput(0, kQsAllInput, 0));
  EXPECT_EQ(kWaitObject0, WaitForQueueInput(0, kQsAllInput, kWaitInputAvailable));
  // The queued message is a posted one, so it does not satisfy a wait for timers alone.
  EXPECT_EQ(kWaitTimeout, WaitForQueueInput(0, kQsTimer, kWaitInputAvailable));
  // A fresh arrival ends a wait with flags 0, even though an older, already seen message is queued
  // ahead of it.
  ASSERT_TRUE(PostWindowMessage(window_, kWork, 1, 0));
  EXPECT_EQ(kWaitObject0, WaitForQueueInput(0, kQsAllInput, 0));
  EXPECT_EQ(2u, Drain().size());
}

TEST_F(MessageWindowTest, ManyPostersLoseNothingAndKeepTheirOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;  // all fit: 8000 < the queue limit
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    // wparam names the poster and lparam is its running number, so order can be checked per thread
    // however the threads interleave.
    posters.emplace_back([this, t] {
      for (int i = 0; i < kPerThread; ++i)
        EXPECT_TRUE(PostWindowMessage(window_, kWork, t, i));
    });
  }
  std::vector<LParam> next(kThreads, 0);
  int taken = 0;
  while (taken < kThreads * kPerThread) {
    WindowMessage message;
    ASSERT_EQ(1, GetWindowMessage(&message, nullptr, 0, 0));
    // wparam indexes next on the following line, so an unexpected value has to end the test here.
    ASSERT_LT(message.wparam, static_cast<WParam>(kThreads));
    EXPECT_EQ(next[message.wparam]++, message.lparam);
    ++taken;
  }
  for (auto& poster : posters) poster.join();
}

TEST_F(MessageWindowTest, QueueHoldsTenThousandMessages) {
  for (size_t i = 0; i < kMaxPostedMessages; ++i)
    ASSERT_TRUE(PostWindowMessage(window_, kWork, i, 0)) << "post " << i;
  // The limit belongs to the receiving queue: once it is full, the owner's own post is refused
  // just like one from another thread.
  EXPECT_FALSE(PostWindowMessage(window_, kWork, 0, 0));
  bool from_other_thread = true;
  std::thread([&] { from_other_thread = PostWindowMessage(window_, kWork, 0, 0); }).join();
  EXPECT_FALSE(from_other_thread);
  // The quit request is a flag, not a queue entry: a full queue still quits.
  PostQuitMessageToThread(5);

  WindowMessage message;
  ASSERT_TRUE(PeekWindowMessage(&message, nullptr, 0, 0, kPeekRemove));
  EXPECT_EQ(0u, message.wparam);
  // Taking one message frees one slot, so this post fits and the one after it is refused again.
  EXPECT_TRUE(PostWindowMessage(window_, kWork, kMaxPostedMessages, 0));
  EXPECT_FALSE(PostWindowMessage(window_, kWork, 0, 0));

  std::vector<WindowMessage> rest = Drain();
  // Message 0 is gone and number kMaxPostedMessages was added, so the queue holds 1 to
  // kMaxPostedMessages and rest[i] carries i + 1. The extra entry is the quit message, which comes
  // last although it was requested before the final post.
  ASSERT_EQ(kMaxPostedMessages + 1, rest.size());
  for (size_t i = 0; i < kMaxPostedMessages; ++i)
    ASSERT_EQ(i + 1, rest[i].wparam);
  EXPECT_EQ(kWmQuit, rest.back().message);
}

TEST_F(MessageWindowTest, PeekHonoursRangeWindowAndRemoval) {
  WindowHandle other = CreateMessageWindow(kClass, &recorder_);
  ASSERT_NE(nullptr, other);
  // By wparam the queue now reads 1, 2, 3, 4, and each peek below must find the first entry that
  // passes both the window and the range. With window_ and kWmUser + 2 to kWmUser + 9, entry 1 is
  // below the range, 2 is for the other window and 3 is a mouse message, so 4 is found.
  ASSERT_TRUE(PostWindowMessage(window_, kWmUser + 1, 1, 0));
  ASSERT_TRUE(PostWindowMessage(other, kWmUser + 5, 2, 0));
  ASSERT_TRUE(PostWindowMessage(window_, kWmMouseFirst, 3, 0));
  ASSERT_TRUE(PostWindowMessage(window_, kWmUser + 5, 4, 0));

  struct Case {
    const char* name;
    WindowHandle filter;
    uint32_t min, max;
    bool found;
    WParam wparam;  // of the message found
  };
  const Case kCases[] = {
      {"all", nullptr, 0, 0, true, 1},
      {"one id", nullptr, kWmUser + 5, kWmUser + 5, true, 2},
      {"range", nullptr, kWmMouseFirst, kWmMouseLast, true, 3},
      {"range and window", window_, kWmUser + 2, kWmUser + 9, true, 4},
      {"window", other, 0, 0, true, 2},
      {"range matching nothing", nullptr, kWmUser + 6, 0xFFFF, false, 0},
      {"range below everything", nullptr, 1, kWmQuit, false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (int look = 0; look < 2; ++look) {  // not removed: found again
      WindowMessage message;
      ASSERT_EQ(c.found, PeekWindowMessage(&message, c.filter, c.min, c.max,
                                           kPeekNoRemove));
      if (c.found) {
        EXPECT_EQ(c.wparam, message.wparam);
      }
    }
  }

  // Removal by range takes exactly that message; the rest keep their order.
  WindowMessage message;
  ASSERT_TRUE(PeekWindowMessage(&message, nullptr, kWmUser + 5, kWmUser + 5,
                                kPeekRemove));
  EXPECT_EQ(2u, message.wparam);
  std::vector<WindowMessage> rest = Drain();
  ASSERT_EQ(3u, rest.size());
  EXPECT_EQ(1u, rest[0].wparam);
  EXPECT_EQ(3u, rest[1].wparam);
  EXPECT_EQ(4u, rest[2].wparam);
  // TearDown destroys only window_, so a second window is for the test itself to destroy.
  EXPECT_TRUE(DestroyMessageWindow(other));
}

TEST_F(MessageWindowTest, QueueStatusReportsPresentAndArrivedKinds) {
  constexpr uint32_t kPosted = kQsPostMessage;  // the kind within kQsAllInput
  EXPECT_EQ(0u, GetQueueStatusBits(kQsAllInput));
  ASSERT_TRUE(PostWindowMessage(window_, kWork, 0, 0));
  // Asking about other kinds does not mark the posted message as seen, so the next query still
  // reports it as new.
  EXPECT_EQ(0u, GetQueueStatusBits(kQsTimer | kQsSendMessage));
  // The high 16 bits tell which kinds are in the queue now, the low 16 bits which have arrived
  // since they were last asked for. The query clears the low bits it reports, so the same call
  // repeated returns just the high half.
  EXPECT_EQ((kPosted << 16) | kPosted, GetQueueStatusBits(kQsAllInput));
  EXPECT_EQ(kPosted << 16, GetQueueStatusBits(kQsAllInput));  // seen now
  ASSERT_EQ(1u, Drain().size());
  EXPECT_EQ(0u, GetQueueStatusBits(kQsAllInput));

  PostQuitMessageToThread(0);
  // A pending quit request shows up as a posted message. The mask drops the arrival bits, so only
  // its presence is checked.
  EXPECT_EQ(kQsPostMessage << 16, GetQueueStatusBits(kQsPostMessage) & 0xFFFF0000u);
  ASSERT_EQ(1u, Drain().size());

  ASSERT_EQ(9u, SetWindowTimer(window_, 9, 10));
  // A timer that is set but not yet due does not count as input.
  EXPECT_EQ(0u, GetQueueStatusBits(kQsAllInput));
  ASSERT_EQ(kWaitObject0, WaitForQueueInput(kInfinite, kQsTimer, 0));
  EXPECT_EQ((kQsTimer << 16) | kQsTimer, GetQueueStatusBits(kQsAllInput));
  EXPECT_EQ(kQsTimer << 16, GetQueueStatusBits(kQsAllInput));
  // Killing a timer that is already due also withdraws its bit, as the next query shows.
  EXPECT_TRUE(KillWindowTimer(window_, 9));
  EXPECT_EQ(0u, GetQueueStatusBits(kQsAllInput));
}

TEST_F(MessageWindowTest, TimerFiresWhenDueAndRestartsItsPeriod) {
  // Read before the timer is set, so the time measured below cannot come out shorter than the
  // period because of the order of the calls.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(42u, SetWindowTimer(window_, 42, 20));
  WindowMessage message;
  EXPECT_FALSE(PeekWindowMessage(&message, nullptr, 0, 0, kPeekRemove));
  // No post: only the timer can end this wait.
  ASSERT_EQ(kWaitObject0, WaitForQueueInput(kInfinite, kQsAllInput, kDefaultFlags));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));

  // Peeking without removal leaves it due; taking it restarts the period.
  ASSERT_TRUE(PeekWindowMessage(&message, nullptr, 0, 0, kPeekNoRemove));
  ASSERT_TRUE(PeekWindowMessage(&message, nullptr, kWmTimer, kWmTimer, kPeekRemove));
  EXPECT_EQ(window_, message.window);
  EXPECT_EQ(kWmTimer, message.message);
  EXPECT_EQ(42u, message.wparam);
  EXPECT_FALSE(PeekWindowMessage(&message, nullptr, 0, 0, kPeekRemove));

  // Periodic, and one message however late it is taken.
  ASSERT_EQ(1, GetWindowMessage(&message, nullptr, 0, 0));
  EXPECT_EQ(kWmTimer, message.message);
  EXPECT_FALSE(PeekWindowMessage(&message, nullptr, 0, 0, kPeekRemove));

  // A filter that excludes the timer's id or window never yields it.
  WindowHandle other = CreateMessageWindow(kClass, &recorder_);
  // The timer must be due before the filters are tried. Otherwise the two peeks below could come
  // up empty just because the period had not run out.
  ASSERT_EQ(kWaitObject0, WaitForQueueInput(kInfinite, kQsTimer, kDefaultFlags));
  EXPECT_FALSE(PeekWindowMessage(&message, nullptr, kWmUser, 0xFFFF, kPeekNoRemove));
  EXPECT_FALSE(PeekWindowMessage(&message, other, 0, 0, kPeekNoRemove));
  EXPECT_TRUE(DestroyMessageWindow(other));
  EXPECT_TRUE(KillWindowTimer(window_, 42));
}

TEST_F(MessageWindowTest, DueTimerWaitsBehindPostedMessages) {
  ASSERT_NE(0u, SetWindowTimer(window_, 1, 10));
  // The timer is due before either message is posted, yet both posts are delivered ahead of it:
  // its place depends on priority, not on arrival.
  ASSERT_EQ(kWaitObject0, WaitForQueueInput(kInfinite, kQsTimer, kDefaultFlags));
  ASSERT_TRUE(PostWindowMessage(window_, kWork, 10, 0));
  ASSERT_TRUE(PostWindowMessage(window_, kWork, 11, 0));
  std::vector<WindowMessage> taken = Drain();
  ASSERT_EQ(3u, taken.size());
  EXPECT_EQ(kWork, taken[0].message);
  EXPECT_EQ(kWork, taken[1].message);
  EXPECT_EQ(kWmTimer, taken[2].message);
  EXPECT_TRUE(KillWindowTimer(window_, 1));
}

TEST_F(MessageWindowTest, KillTimerStopsIt) {
  ASSERT_NE(0u, SetWindowTimer(window_, 1, 10));
  // With periods of 10, 50 and 10 ms, timers 1 and 3 would fall due well before timer 2. Once both
  // are killed, the peek has to come up empty while timer 2 is still running.
  ASSERT_NE(0u, SetWindowTimer(window_, 2, 50));
  ASSERT_NE(0u, SetWindowTimer(window_, 3, 10));
  EXPECT_TRUE(KillWindowTimer(window_, 1));
  // Timer 3 falls due first; killing it while due drops its message.
  ASSERT_EQ(kWaitObject0, WaitForQueueInput(kInfinite, kQsTimer, kDefaultFlags));
  EXPECT_TRUE(KillWindowTimer(window_, 3));
  WindowMessage message;
  EXPECT_FALSE(PeekWindowMessage(&message, nullptr, 0, 0, kPeekNoRemove));
  // Only timer 2 is left, and it is the one that fires.
  ASSERT_EQ(1, GetWindowMessage(&message, nullptr, 0, 0));
  EXPECT_EQ(kWmTimer, message.message);
  EXPECT_EQ(2u, message.wparam);
  EXPECT_TRUE(KillWindowTimer(window_, 2));

  // Killing a timer a second time, or one that was never set, reports false.
  EXPECT_FALSE(KillWindowTimer(window_, 2));
  EXPECT_FALSE(KillWindowTimer(window_, 77));
  // With no timer and no message, a bounded wait times out.
  EXPECT_EQ(kWaitTimeout, WaitForQueueInput(30, kQsAllInput, kDefaultFlags));
}

TEST_F(MessageWindowTest, QuitIsDeliveredLast) {
  PostQuitMessageToThread(3);
  ASSERT_TRUE(PostWindowMessage(window_, kWork, 1, 0));
  ASSERT_TRUE(PostWindowMessage(window_, kWork, 2, 0));
  ASSERT_NE(0u, SetWindowTimer(window_, 5, 10));
  // From here on posted messages, the quit request and the timer are all ready, so the order
  // checked below comes from priority. The quit request was made before both posts.
  ASSERT_EQ(kWaitObject0, WaitForQueueInput(kInfinite, kQsTimer, kDefaultFlags));

  WindowMessage message;
  // Whatever the range, as long as a matching posted message is ahead.
  ASSERT_TRUE(PeekWindowMessage(&message, nullptr, kWork, kWork, kPeekNoRemove));
  EXPECT_EQ(kWork, message.message);
  // No posted message fits this range, so the quit message is returned although its id is outside
  // the range and two posts are still queued. It is not removed, so it is still delivered in its
  // turn below.
  ASSERT_TRUE(PeekWindowMessage(&message, nullptr, kWmUser + 9, kWmUser + 9,
                                kPeekNoRemove));
  EXPECT_EQ(kWmQuit, message.message);

  // Posted messages, then quit (once), then the synthesised timer.
  ASSERT_EQ(1, GetWindowMessage(&message, nullptr, 0, 0));
  EXPECT_EQ(1u, message.wparam);
  ASSERT_EQ(1, GetWindowMessage(&message, nullptr, 0, 0));
  EXPECT_EQ(2u, message.wparam);
  // The return value is 0 for quit and 1 for other messages, which is what ends a message loop.
  // The exit code 3 travels in wparam, and the message belongs to no window.
  ASSERT_EQ(0, GetWindowMessage(&message, nullptr, 0, 0));
  EXPECT_EQ(kWmQuit, message.message);
  EXPECT_EQ(nullptr, message.window);
  EXPECT_EQ(3u, message.wparam);
  ASSERT_EQ(1, GetWindowMessage(&message, nullptr, 0, 0));
  EXPECT_EQ(kWmTimer, message.message);
  EXPECT_TRUE(KillWindowTimer(window_, 5));

  // A second request before delivery replaces the exit code; negative codes
  // survive the trip through wparam.
  PostQuitMessageToThread(1);
  PostQuitMessageToThread(-2);
  std::vector<WindowMessage> taken = Drain();
  ASSERT_EQ(1u, taken.size());
  EXPECT_EQ(-2, static_cast<int>(static_cast<intptr_t>(taken[0].wparam)));
}

TEST_F(MessageWindowTest, FilterHookSeesMessagesBeforeDispatchAndMayConsume) {
  std::vector<uint32_t> hook_saw;
  // A hook consumes a message by returning true. CallMessageFilter then returns true and the loop
  // below skips the dispatch, so kWork stops here while kWork + 1 goes on to the window.
  MessageFilterHookId consumer =
      InstallMessageFilterHook([&](int code, const WindowMessage& message) {
        EXPECT_EQ(0x5001, code);
        hook_saw.push_back(message.message);
        return message.message == kWork;
      });
  ASSERT_NE(0u, consumer);
  // Newest first: this one sees every message before the consumer does,
  // and takes itself out after the first.
  MessageFilterHookId once = 0;
  int once_calls = 0;
  // The hook captures once by reference because its id is known only after the install returns. By
  // the time the hook runs, the variable holds that id.
  once = InstallMessageFilterHook([&](int, const WindowMessage&) {
    ++once_calls;
    // A hook may remove itself during its own call, and the older hook must still see that same
    // message: hook_saw ends up with all three.
    EXPECT_TRUE(RemoveMessageFilterHook(once));
    return false;
  });
  ASSERT_NE(0u, once);

  ASSERT_TRUE(PostWindowMessage(window_, kWork, 1, 0));
  ASSERT_TRUE(PostWindowMessage(window_, kWork + 1, 2, 0));
  ASSERT_TRUE(PostWindowMessage(window_, kWork, 3, 0));
  WindowMessage message;
  while (PeekWindowMessage(&message, nullptr, 0, 0, kPeekRemove)) {
    if (CallMessageFilter(message, 0x5001)) continue;
    EXPECT_FALSE(TranslateWindowMessage(message));
    EXPECT_EQ(static_cast<LResult>(message.wparam) + 1,
              DispatchWindowMessage(message));
  }
  EXPECT_EQ(1, once_calls);
  EXPECT_EQ((std::vector<uint32_t>{kWork, kWork + 1, kWork}), hook_saw);
  // The messages with wparam 1 and 3 were consumed by the hook, so only the middle one reached the
  // window procedure.
  ASSERT_EQ(1u, recorder_.seen.size());
  EXPECT_EQ(kWork + 1, recorder_.seen[0].message);
  EXPECT_EQ(window_, recorder_.seen[0].window);

  EXPECT_TRUE(RemoveMessageFilterHook(consumer));
  EXPECT_FALSE(RemoveMessageFilterHook(consumer));
  // With both hooks removed, the filter lets even kWork through.
  EXPECT_FALSE(CallMessageFilter(WindowMessage{window_, kWork, 0, 0}, 0x5001));
  // An empty function is refused, and 0 is the id that means failure.
  EXPECT_EQ(0u, InstallMessageFilterHook(MessageFilterHook()));
}

TEST_F(MessageWindowTest, DestroyedWindowGetsNothingMore) {
  // A recorder of its own keeps this window's messages apart from those of window_, so the count
  // at the end covers one window.
  Recorder other_recorder;
  other_recorder.destroy_on_dispatch = true;
  WindowHandle other = CreateMessageWindow(kClass, &other_recorder);
  ASSERT_NE(nullptr, other);
  EXPECT_EQ(&other_recorder, GetWindowUserData(other));
  ASSERT_TRUE(PostWindowMessage(other, kWork, 1, 0));
  ASSERT_TRUE(PostWindowMessage(other, kWork, 2, 0));
  ASSERT_TRUE(PostWindowMessage(window_, kWork, 3, 0));
  ASSERT_NE(0u, SetWindowTimer(other, 1, 10));

  // The first dispatch destroys the window: its second message and its timer
  // go with it, and a copy of a message for it is not dispatched.
  WindowMessage first;
  ASSERT_TRUE(PeekWindowMessage(&first, nullptr, 0, 0, kPeekRemove));
  // The procedure ran with wparam 1 and so returned 2, although it destroyed its window on the
  // way. The same message dispatched again finds no window and gives 0.
  EXPECT_EQ(2, DispatchWindowMessage(first));
  EXPECT_EQ(0, DispatchWindowMessage(first));
  EXPECT_FALSE(DestroyMessageWindow(other));
  EXPECT_EQ(nullptr, GetWindowUserData(other));
  EXPECT_FALSE(KillWindowTimer(other, 1));
  // A destroyed handle cannot get a new timer; 0 means the timer was not set.
  EXPECT_EQ(0u, SetWindowTimer(other, 1, 10));
  EXPECT_EQ(1u, other_recorder.seen.size());

  std::vector<WindowMessage> rest = Drain();
  ASSERT_EQ(1u, rest.size());
  EXPECT_EQ(window_, rest[0].window);
  // The bound of 30 ms is longer than the destroyed window's 10 ms timer, so a timer that had
  // survived would end this wait early.
  EXPECT_EQ(kWaitTimeout, WaitForQueueInput(30, kQsAllInput, kDefaultFlags));
  EXPECT_EQ(0, DispatchWindowMessage(WindowMessage{nullptr, kWork, 0, 0}));
}

TEST_F(MessageWindowTest, OtherThreadsCannotUseTheOwnersWindow) {
  ASSERT_TRUE(PostWindowMessage(window_, kWork, 1, 0));
  std::thread([this] {
    WindowMessage message;
    EXPECT_FALSE(PeekWindowMessage(&message, window_, 0, 0, kPeekRemove));
    // A null window filter covers the calling thread's own queue, which is empty here, and not the
    // owner's, where a message is waiting.
    EXPECT_FALSE(PeekWindowMessage(&message, nullptr, 0, 0, kPeekRemove));
    // The call returns at once with -1 instead of blocking. This error value differs from the 0
    // that stands for quit, so a loop that merely tests for nonzero would take it for a message.
    EXPECT_EQ(-1, GetWindowMessage(&message, window_, 0, 0));
    EXPECT_EQ(0u, SetWindowTimer(window_, 1, 10));
    EXPECT_EQ(nullptr, GetWindowUserData(window_));
    EXPECT_EQ(0, DispatchWindowMessage(WindowMessage{window_, kWork, 0, 0}));
    EXPECT_FALSE(DestroyMessageWindow(window_));
    // This thread's own window and quit request stay its own, and go when
    // it ends.
    Recorder mine;
    WindowHandle own = CreateMessageWindow(kClass, &mine);
    ASSERT_TRUE(PostWindowMessage(own, kWork, 2, 0));
    PostQuitMessageToThread(0);
  }).join();
  // The dispatch tried on the other thread did not run the window procedure.
  EXPECT_TRUE(recorder_.seen.empty());
  std::vector<WindowMessage> taken = Drain();
  // The message posted at the start survived the other thread's peeks, and neither that thread's
  // post nor its quit request shows up in this queue.
  ASSERT_EQ(1u, taken.size());
  EXPECT_EQ(1u, taken[0].wparam);
}

// Uses no fixture, because the fixture's SetUp would already have registered a class of the same
// name.
TEST(MessageWindowClassTest, IncompleteClassIsRefused) {
  struct Case {
    const char* name;
    WindowClass window_class;
    bool accepted;
  };
  const Case kCases[] = {
      {"complete", {"Chrome_MessagePumpWindow", &RecordingProc}, true},
      {"no procedure", {"Chrome_MessagePumpWindow", nullptr}, false},
      {"no name", {nullptr, &RecordingProc}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.accepted, RegisterWindowClass(c.window_class));
    // A class that was refused cannot be unregistered either. The accepted one is unregistered
    // right away, so each case starts with none registered by this test.
    EXPECT_EQ(c.accepted, UnregisterWindowClass(c.window_class));
  }
  // Creating a window checks the class too: without a procedure there is no window, just a null
  // handle.
  EXPECT_EQ(nullptr, CreateMessageWindow(WindowClass{"x", nullptr}, nullptr));
  // A null handle is turned away by each of these calls with its usual failure value, false or 0.
  EXPECT_FALSE(PostWindowMessage(nullptr, kWork, 0, 0));
  EXPECT_FALSE(DestroyMessageWindow(nullptr));
  EXPECT_EQ(0u, SetWindowTimer(nullptr, 1, 10));
}

}  // namespace
}  // namespace platform
