// SdkState against a fake system: a clock the test drives, a launcher start
// that records command lines, and a service registry that records what is
// created and destroyed. The launcher mutexes are real, in a private runtime
// directory. (The same behaviour through the loaded library, with real
// processes and IPC, is in sdk_library_test.cc.)
#include "sdk/sdk_state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "Platform/launcher_process.h"
#include "Platform/log_file.h"
#include "Platform/module_path.h"
#include "Platform/named_mutex.h"
#include "Platform/process.h"
#include "sdk/launch.h"
#include "sdk/support/command_line.h"
#include "sdk/support/sdk_host.h"
#include "sdk/text_util.h"

namespace sdk {
namespace {

using zuvo_test::CallbackCall;
using zuvo_test::CallbackRecorder;
using zuvo_test::U16;
using zuvo_test::U8;

using Tokens = std::vector<std::string>;

class FakeSystem {
 public:
  SdkState::Environment Environment() {
    SdkState::Environment env;
    env.tick_count = [this] { return now; };
    env.start_launcher = [this](const LaunchArgs& args) {
      launched.push_back(U8(args.ToCommandLine()));
      return start_result;
    };
    env.create_service = [this](const std::string& name, void*) -> void* {
      log.push_back("create " + name);
      if (fail_create) return nullptr;
      void* handle = reinterpret_cast<void*>(++last_handle);
      live[handle] = name;
      return handle;
    };
    env.destroy_service = [this](void* service) {
      log.push_back("destroy " + live[service]);
      live.erase(service);
    };
    env.on_service_thread = [] { return false; };
    return env;
  }

  // The command lines started since the last call, split as the launcher does.
  std::vector<Tokens> TakeLaunches() {
    std::vector<Tokens> out;
    for (const std::string& line : launched) out.push_back(zuvo_test::SplitCommandLine(line));
    launched.clear();
    return out;
  }

  // Swapping with an empty vector hands over the entries and clears log in one step, so the next
  // call returns only what was added since.
  std::vector<std::string> TakeLog() {
    std::vector<std::string> out;
    out.swap(log);
    return out;
  }

  // In milliseconds. The start value is far above LAUNCH_THROTTLE_MS, so a last_launch_tick of 0
  // lies 1000000 ms back and the first launch of a test is not held back.
  uint64_t now = 1000000;
  bool start_result = true;
  bool fail_create = false;
  std::vector<std::string> launched;
  std::vector<std::string> log;
  std::map<void*, std::string> live;
  uintptr_t last_handle = 0;
};

// Gives a test one SdkState on one fake system. The table tests build a separate fake and state
// for each row and use the fixture mainly for the private runtime directory and the recorder.
class SdkStateTest : public testing::Test {
 protected:
  SdkStateTest() : state_(fake_.Environment()) {}

  // The launches since the last call, with the "-scmd" start tick replaced by
  // "T" (it is the fake clock's reading, checked where it matters).
  std::vector<Tokens> Launches() {
    // Token 3 is the start tick, after "-scmd", the command and the source. It is compared with
    // the clock as it stands now, so call this before moving fake_.now past the launch being
    // examined, or the comparison fails.
    std::vector<Tokens> out = fake_.TakeLaunches();
    for (Tokens& t : out) {
      if (t.size() > 3) {
        EXPECT_EQ(std::to_string(fake_.now), t[3]);
        t[3] = "T";
      }
    }
    return out;
  }

  // The order of these members matters. They are built top to bottom and destroyed in reverse, so
  // the private directory exists before a mutex can be made in it, and fake_ is still alive when
  // the destructor of state_ ends its service through it.
  zuvo_test::PrivateRuntimeDir runtime_;
  CallbackRecorder recorder_;
  FakeSystem fake_;
  SdkState state_;
};

// Under OEM id "0" the service follows the user; under any other id it is
// named after the OEM id alone and a user change leaves it alone.
TEST_F(SdkStateTest, ServiceNameFollowsOemIdAndUser) {
  // The steps are lambdas without captures, which convert to plain function pointers. A row lists
  // the whole create and destroy history, not just the final name. For example 5, then 0, then
  // user 123 gives create -5, destroy -5, create -0-123: the old service ends before the new one
  // is made, and setting id 0 by itself changes nothing.
  const struct {
    const char* name;
    void (*steps)(SdkState* s);
    std::vector<std::string> log;  // creates and destroys, in order
    std::string service;           // the one running at the end
    std::u16string uid;
  } kCases[] = {
      {"missing oem id", [](SdkState* s) { EXPECT_EQ(0, s->SetOemId(u"")); }, {}, "", u""},
      {"oem id 7",
       [](SdkState* s) { EXPECT_EQ(1, s->SetOemId(u"7")); },
       {"create zuvogame_sdk-7"},
       "zuvogame_sdk-7",
       u"guest"},
      {"oem id 0 has no service yet",
       [](SdkState* s) { EXPECT_EQ(1, s->SetOemId(u"0")); },
       {},
       "",
       u""},
      {"5 then 0 keeps the 5 service until a user is set",
       [](SdkState* s) {
         s->SetOemId(u"5");
         s->SetOemId(u"0");
       },
       {"create zuvogame_sdk-5"},
       "zuvogame_sdk-5",
       u"guest"},
      {"then the user names it",
       [](SdkState* s) {
         s->SetOemId(u"5");
         s->SetOemId(u"0");
         EXPECT_EQ(1, s->SetUserInfo(u"n", u"123"));
       },
       {"create zuvogame_sdk-5", "destroy zuvogame_sdk-5", "create zuvogame_sdk-0-123"},
       "zuvogame_sdk-0-123",
       u"123"},
      {"logout under 0 renames it for guest",
       [](SdkState* s) {
         s->SetOemId(u"0");
         s->SetUserInfo(u"n", u"123");
         s->OnLogout();
       },
       {"create zuvogame_sdk-0-123", "destroy zuvogame_sdk-0-123",
        "create zuvogame_sdk-0-guest"},
       "zuvogame_sdk-0-guest",
       u"guest"},
      {"logout under 7 keeps it",
       [](SdkState* s) {
         // The cookie setter and the logout both change the uid, here to 42 and back to guest, yet
         // the log holds a single create because the name under id 7 has no uid in it.
         s->SetOemId(u"7");
         s->SetUserCookie(u"n", u"42", u"c");
         s->OnLogout();
       },
       {"create zuvogame_sdk-7"},
       "zuvogame_sdk-7",
       u"guest"},
      {"the same name again keeps the running service",
       [](SdkState* s) {
         // Three different setters arrive at uid "1", the last one from the number 1. The computed
         // name is zuvogame_sdk-0-1 each time, so the running service is kept and not restarted.
         s->SetOemId(u"0");
         s->SetUserInfo(u"n", u"1");
         s->SetUserCookie(u"n", u"1", u"c");
         s->SetUserLoginInfo(u"n", 1, u"c2");
       },
       {"create zuvogame_sdk-0-1"},
       "zuvogame_sdk-0-1",
       u"1"},
      {"unload ends it; a later user change under 0 makes a new one",
       [](SdkState* s) {
         s->SetOemId(u"0");
         s->SetUserInfo(u"n", u"1");
         // OnUnload returns 0 here, unlike the setters, which return 1 when they succeed. The OEM
         // id survives it, which is why setting the same user again is enough to build the same
         // service name.
         EXPECT_EQ(0, s->OnUnload());
         s->SetUserInfo(u"n", u"1");
       },
       {"create zuvogame_sdk-0-1", "destroy zuvogame_sdk-0-1", "create zuvogame_sdk-0-1"},
       "zuvogame_sdk-0-1",
       u"1"},
      {"user setters need every text",
       [](SdkState* s) {
         // With id 0 in place, a single accepted user would create a service. The empty log
         // therefore shows that the refused calls left the user unset, in addition to returning 0.
         s->SetOemId(u"0");
         EXPECT_EQ(0, s->SetUserInfo(u"", u"1"));
         EXPECT_EQ(0, s->SetUserInfo(u"n", u""));
         EXPECT_EQ(0, s->SetUserCookie(u"n", u"42", u""));
         EXPECT_EQ(0, s->SetUserCookie(u"", u"42", u"c"));
         EXPECT_EQ(0, s->SetUserLoginInfo(u"n", 42, u""));
         EXPECT_EQ(0, s->SetUserToken(u"a", u""));
       },
       {},
       "",
       u""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new fake for each row starts log and live empty, and the inner scope below destroys the
    // state while this fake still exists. That order lets live be checked after the destructor has
    // run.
    FakeSystem fake;
    {
      SdkState state(fake.Environment());
      c.steps(&state);
      const SdkState::Snapshot s = state.GetSnapshot();
      // The log is taken while the state is alive. Its destructor adds one more destroy for a
      // running service, which would not match the expected list.
      EXPECT_EQ(c.log, fake.TakeLog());
      EXPECT_EQ(c.service, s.service_name);
      EXPECT_EQ(c.service.empty(), s.service == nullptr);
      EXPECT_EQ(U8(c.uid), U8(s.uid));
    }
    // Destroying a test's state ends its service.
    EXPECT_TRUE(fake.live.empty());
  }
}

TEST_F(SdkStateTest, FailedServiceCreationIsRetriedOnTheNextWish) {
  fake_.fail_create = true;
  // SetOemId reports 1 although the service could not be created: the id was accepted, and the
  // service is a separate matter. Setting the same id again is what triggers the next attempt, so
  // an unchanged id must not be skipped while no service is running.
  EXPECT_EQ(1, state_.SetOemId(u"7"));
  EXPECT_EQ(nullptr, state_.GetSnapshot().service);
  fake_.fail_create = false;
  EXPECT_EQ(1, state_.SetOemId(u"7"));
  EXPECT_EQ("zuvogame_sdk-7", state_.GetSnapshot().service_name);
  EXPECT_EQ((std::vector<std::string>{"create zuvogame_sdk-7", "create zuvogame_sdk-7"}),
            fake_.TakeLog());
}

TEST_F(SdkStateTest, IdentityTexts) {
  // A numeric uid of 0 is a valid user and becomes the text "0", not a missing value. The next
  // call uses 4294967295, the largest unsigned 32-bit value, which would turn into "-1" if it were
  // formatted as signed.
  EXPECT_EQ(1, state_.SetUserLoginInfo(u"n", 0, u"c"));
  EXPECT_EQ(u"0", state_.GetSnapshot().uid);
  EXPECT_EQ(1, state_.SetUserLoginInfo(u"n", 4294967295u, u"c"));
  EXPECT_EQ(u"4294967295", state_.GetSnapshot().uid);
  EXPECT_EQ(1, state_.SetUserToken(u"app", u"tok"));
  EXPECT_EQ(1, state_.SetOemId(u"7"));

  // Logout returns the uid to guest and drops the cookie, token and app id, while the OEM id
  // stays. The token pair was set above so that there is something to clear.
  EXPECT_EQ(1, state_.OnLogout());
  SdkState::Snapshot s = state_.GetSnapshot();
  EXPECT_EQ(u"guest", s.uid);
  EXPECT_EQ(u"", s.cookie);
  EXPECT_EQ(u"", s.token);
  EXPECT_EQ(u"", s.app_id);
  EXPECT_EQ(u"7", s.oem_id);

  // Unloading keeps identity and the last launch; a later open still goes out.
  state_.SetUserCookie(u"n", u"42", u"c");
  // The cookie set just before lets this request pass the credential test, so it really launches
  // and leaves a tick to compare after the unload.
  ASSERT_TRUE(state_.OpenGameRequest(u"", u"", u"g", u""));
  const uint64_t tick = state_.GetSnapshot().last_launch_tick;
  EXPECT_EQ(0, state_.OnUnload());
  s = state_.GetSnapshot();
  EXPECT_EQ(u"42", s.uid);
  EXPECT_EQ(u"c", s.cookie);
  EXPECT_EQ(tick, s.last_launch_tick);
  EXPECT_EQ(nullptr, s.service);
  EXPECT_FALSE(s.holds_sdk_mutex);
  // The last launch tick outlives OnUnload, and so does the throttle window. Without moving the
  // clock by the full 3000 ms, the open below would be held back.
  fake_.now += LAUNCH_THROTTLE_MS;
  EXPECT_TRUE(state_.OpenGameRequest(u"", u"", u"g", u""));
}

// The SDK mutex is taken by the first cookie setter under the names of that
// moment and kept across user changes until OnUnload.
TEST_F(SdkStateTest, SdkMutexLivesFromFirstCookieToUnload) {
  // Neither the OEM id nor SetUserInfo, which brings no cookie, takes the mutex. The cookie setter
  // then does so as zuvogame-sdk-7-42, and the name stays at 42 when the uid becomes 43 and later
  // guest.
  state_.SetOemId(u"7");
  state_.SetUserInfo(u"n", u"1");
  EXPECT_FALSE(state_.GetSnapshot().holds_sdk_mutex);
  state_.SetUserCookie(u"n", u"42", u"c");
  EXPECT_TRUE(platform::NamedMutexExists("zuvogame-sdk-7-42"));
  state_.SetUserLoginInfo(u"n", 43, u"c");
  state_.OnLogout();
  EXPECT_TRUE(platform::NamedMutexExists("zuvogame-sdk-7-42"));
  EXPECT_FALSE(platform::NamedMutexExists("zuvogame-sdk-7-43"));
  state_.OnUnload();
  EXPECT_FALSE(platform::NamedMutexExists("zuvogame-sdk-7-42"));
  // Taken again under the current names.
  state_.SetUserCookie(u"n", u"44", u"c");
  EXPECT_TRUE(platform::NamedMutexExists("zuvogame-sdk-7-44"));
}

TEST_F(SdkStateTest, OpenRequestsBuildTheirCommandLines) {
  // The game id is split at the bars: the first part becomes the command after "-scmd" and each
  // later part a "-gameid". "a||b" thus gives a, an empty id and b, while the single trailing bar
  // of "a|" adds nothing. The suffix is joined to the first part with a dash unless that part
  // already has one: vud becomes vud-s1, but x-1 stays as it is.
  const struct {
    const char* name;
    void (*setup)(SdkState* s);
    bool (*request)(SdkState* s);
    Tokens expected;
  } kCases[] = {
      {"game with suffix, oem 0, no user",
       [](SdkState* s) { s->SetOemId(u"0"); },
       [](SdkState* s) { return s->OpenGameRequest(u"", u"s1", u"vud", u""); },
       {"-scmd", "vud-s1", "", "T", "-uid", "guest", "-oemid", "0"}},
      {"first id with a dash gets no suffix",
       [](SdkState*) {},
       [](SdkState* s) { return s->OpenGameRequest(u"", u"s1", u"x-1|y", u""); },
       {"-scmd", "x-1", "", "T", "-gameid", "y", "-uid", "guest"}},
      {"empty ids between bars",
       [](SdkState*) {},
       [](SdkState* s) { return s->OpenGameRequest(u"", u"", u"a||b", u""); },
       {"-scmd", "a", "", "T", "-gameid", "", "-gameid", "b", "-uid", "guest"}},
      {"trailing bar",
       [](SdkState*) {},
       [](SdkState* s) { return s->OpenGameRequest(u"", u"", u"a|", u""); },
       {"-scmd", "a", "", "T", "-uid", "guest"}},
      {"lone bar with suffix",
       [](SdkState*) {},
       [](SdkState* s) { return s->OpenGameRequest(u"", u"s", u"|", u""); },
       {"-scmd", "-s", "", "T", "-uid", "guest"}},
      {"missing game id",
       [](SdkState*) {},
       [](SdkState* s) { return s->OpenGameRequest(u"", u"s1", u"", u""); },
       {"-scmd", "default", "", "T", "-uid", "guest"}},
      {"guest open while signed in",
       [](SdkState* s) {
         // The signed-in user 123 has no credentials, so an ordinary request would not go out. The
         // explicit "guest" replaces the uid for this one request and lifts that need.
         s->SetOemId(u"7");
         s->SetUserInfo(u"n", u"123");
       },
       [](SdkState* s) { return s->OpenGameRequest(u"guest", u"", u"g", u"src"); },
       {"-scmd", "g", "src", "T", "-uid", "guest", "-oemid", "7"}},
      {"cookie wins over the token pair",
       [](SdkState* s) {
         // The token pair is set first and the cookie after it, and the command line then carries
         // the cookie alone, with no "-appid" or "-token". The next row shows the pair being sent
         // when there is no cookie.
         s->SetOemId(u"7");
         s->SetUserToken(u"app", u"tok");
         s->SetUserCookie(u"n", u"42", u"ck");
       },
       [](SdkState* s) { return s->OpenGameRequest(u"", u"", u"g", u""); },
       {"-scmd", "g", "", "T", "-uid", "42", "-cookie", "ck", "-oemid", "7"}},
      {"token pair",
       [](SdkState* s) {
         s->SetOemId(u"7");
         s->SetUserInfo(u"n", u"42");
         s->SetUserToken(u"app", u"tok");
       },
       [](SdkState* s) { return s->OpenGameRequest(u"", u"", u"g", u""); },
       {"-scmd", "g", "", "T", "-uid", "42", "-appid", "app", "-oemid", "7", "-token", "tok"}},
      {"web page",
       [](SdkState*) {},
       [](SdkState* s) { return s->OpenUrlRequest(u"from_link", u"abc"); },
       {"-scmd", "zg0zuvogame-openTabWithUrl000074616275726c3d59574a6a", "from_link", "T",
        "-uid", "guest"}},
      {"quotes and backslashes stay inside their values",
       [](SdkState* s) { s->SetOemId(u"7\\"); },
       [](SdkState* s) {
         // The bar splits this id into two values, one full of quotes and one ending in a
         // backslash. Left as it is, a trailing backslash would escape the closing quote and merge
         // the value with what follows. After splitting, the quoted "-uid" has to come back as
         // part of the command token, with the real "-uid" still being guest.
         return s->OpenGameRequest(u"", u"", uR"(a"b" "-uid" "admin|c\)", uR"(d:\dir\)");
       },
       {"-scmd", R"(a"b" "-uid" "admin)", R"(d:\dir\)", "T", "-gameid", R"(c\)", "-uid",
        "guest", "-oemid", "7\\"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The clock does not move between rows, so one shared state would hold back the second row's
    // launch. A new fake and state give each row an open throttle and no leftover user.
    FakeSystem fake;
    SdkState state(fake.Environment());
    c.setup(&state);
    EXPECT_TRUE(c.request(&state));
    std::vector<Tokens> launches = fake.TakeLaunches();
    ASSERT_EQ(1u, launches.size());
    EXPECT_EQ(std::to_string(fake.now), launches[0][3]);
    launches[0][3] = "T";
    EXPECT_EQ(c.expected, launches[0]);
  }
}

// Pins the raw text, which the other tests do not see because they compare split tokens: a leading
// space, quotes around each token, and an empty source kept as "" so that the tick stays in its
// position.
TEST_F(SdkStateTest, ExampleCommandLineExactly) {
  fake_.now = 123456;
  state_.SetOemId(u"0");
  ASSERT_TRUE(state_.OpenGameRequest(u"", u"s1", u"vud", u""));
  ASSERT_EQ(1u, fake_.launched.size());
  EXPECT_EQ(R"( "-scmd" "vud-s1" "" "123456" "-uid" "guest" "-oemid" "0")", fake_.launched[0]);
}

TEST_F(SdkStateTest, MissingUrlLaunchesNothing) {
  EXPECT_FALSE(state_.OpenUrlRequest(u"from_link", u""));
  EXPECT_TRUE(fake_.launched.empty());
}

// Two launches close together while no launcher runs: the second is held
// back, and launches go out again once 3000 ms have passed since the last one.
TEST_F(SdkStateTest, ThrottleHoldsBackLaunchesWithin3000Ms) {
  state_.SetOemId(u"7");
  const uint64_t start = fake_.now;
  // The limit is inclusive: 2999 ms is too early and 3000 ms is enough. The window runs from the
  // last real launch, so the refusals at 1000 and 2999 do not extend it. After the launch at 3000
  // the next one is due at 6000, which makes 5999 too early again.
  const struct {
    uint64_t at;  // ms after the first launch
    bool launched;
  } kSteps[] = {{0, true}, {1000, false}, {2999, false}, {3000, true}, {3001, false},
                {5999, false}, {6000, true}};
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.at);
    fake_.now = start + step.at;
    // Each step asks for its own game, such as g1000 and g2999, so the pending check can tell that
    // the newest held-back request has replaced the older one.
    const std::u16string game = u"g" + UInt64ToString16(step.at);
    EXPECT_EQ(step.launched, state_.OpenGameRequest(u"", u"", game, u""));
    EXPECT_EQ(step.launched ? 1u : 0u, fake_.TakeLaunches().size());
    // A held-back request waits in pending, replacing the one before.
    if (!step.launched) { EXPECT_EQ(game, state_.GetSnapshot().pending.Get(u"-gameid")); }
  }
}

TEST_F(SdkStateTest, CreateFalseSkipsThrottleAndCredentials) {
  state_.SetOemId(u"7");
  state_.SetUserInfo(u"n", u"123");  // signed in, no credentials
  // Both messages go out at the same tick, for a user without credentials, with no launcher
  // running. Either test would have stopped the second one if it applied to create=false.
  ASSERT_TRUE(state_.SendMessageRequest(1, u"a", /*create=*/false, u""));
  ASSERT_TRUE(state_.SendMessageRequest(2, u"b", /*create=*/false, u""));
  const std::vector<Tokens> launches = Launches();
  ASSERT_EQ(2u, launches.size());
  EXPECT_EQ((Tokens{"-scmd", "default", "", "T", "-uid", "123", "-create", "false", "-msg",
                    "{\"content\":\"b\",\"message_id\":2}\n", "-oemid", "7"}),
            launches[1]);
  // These launches leave the tick at 0, so they do not open a throttle window for a later request
  // that does create the launcher.
  EXPECT_EQ(0u, state_.GetSnapshot().last_launch_tick);
}

// Which requests need credentials, and what happens to them.
TEST_F(SdkStateTest, CredentialTest) {
  // Launch gets its switches directly, so a row can leave out "-uid" or pass an empty ticket,
  // which the request methods would not produce. What counts is whether a switch is there, not its
  // text: an empty "-ticket" is enough, while "-token" without "-appid" is not. A parked request
  // is not launched, and is kept only when there is a callback to ask.
  const struct {
    const char* name;
    std::vector<std::pair<std::u16string, std::u16string>> switches;
    bool with_callback;
    bool launched;
    bool parked;
  } kCases[] = {
      {"guest never needs any", {{u"-uid", u"guest"}}, true, true, false},
      {"no uid counts as a user", {{u"-from", u"x"}}, true, false, true},
      {"user without credentials asks for a ticket", {{u"-uid", u"123"}}, true, false, true},
      {"without a callback it is dropped", {{u"-uid", u"123"}}, false, false, false},
      {"cookie", {{u"-uid", u"123"}, {u"-cookie", u"c"}}, true, true, false},
      {"token pair", {{u"-uid", u"123"}, {u"-token", u"t"}, {u"-appid", u"a"}}, true, true,
       false},
      {"token without appid", {{u"-uid", u"123"}, {u"-token", u"t"}}, true, false, true},
      {"ticket", {{u"-uid", u"123"}, {u"-ticket", u"k"}}, true, true, false},
      {"present but empty counts", {{u"-uid", u"123"}, {u"-ticket", u""}}, true, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeSystem fake;
    SdkState state(fake.Environment());
    state.SetOemId(u"7");
    if (c.with_callback) state.SetRequestTicketCallback(&CallbackRecorder::Ticket);
    LaunchArgs args;
    for (const auto& [name, value] : c.switches) args.Set(name, value);
    EXPECT_EQ(c.launched, state.Launch(args, true));
    EXPECT_EQ(c.launched ? 1u : 0u, fake.TakeLaunches().size());
    EXPECT_EQ(c.parked, !state.GetSnapshot().pending.empty());
    CallbackCall call;
    const bool asked = recorder_.Next(&call, 0);
    // Asking and parking go together: a request waits in pending exactly when its ticket callback
    // was called. The callback has already been recorded when Launch returns.
    EXPECT_EQ(c.parked, asked);
    if (asked) { EXPECT_TRUE(call.on_host_thread); }
    EXPECT_FALSE(recorder_.Next(&call, 0)) << "asked more than once";
  }
}

// While the launcher's mutex exists, requests skip the credential test and
// the throttle; the SDK only probes it and never keeps it.
TEST_F(SdkStateTest, RunningLauncherSkipsThrottleAndCredentials) {
  state_.SetOemId(u"7");
  state_.SetUserInfo(u"n", u"123");
  state_.SetRequestTicketCallback(&CallbackRecorder::Ticket);
  {
    // Plays the part of a running launcher for OEM id 7 and user 123. The name differs from the
    // SDK's own zuvogame-sdk-7-..., so the two do not collide. It exists only until the end of
    // this block, after which IsLauncherRunning has to turn false.
    platform::NamedMutex launcher = platform::NamedMutex::CreateOrOpen("zuvogame-7-123", nullptr);
    ASSERT_TRUE(launcher.is_valid());
    EXPECT_TRUE(state_.IsLauncherRunning());
    EXPECT_TRUE(state_.OpenGameRequest(u"", u"", u"a", u""));
    EXPECT_TRUE(state_.OpenGameRequest(u"", u"", u"b", u""));
    EXPECT_EQ(2u, fake_.TakeLaunches().size());
    // Requests passed to a running launcher do not set the launch tick. If the launcher exits
    // right afterwards, the next request can start it without waiting out a throttle window.
    EXPECT_EQ(0u, state_.GetSnapshot().last_launch_tick);
  }
  EXPECT_FALSE(state_.IsLauncherRunning());
  CallbackCall call;
  EXPECT_FALSE(recorder_.Next(&call, 0));
}

// Without an OEM id there is no launcher name to look for, so the launcher counts as not running.
// The open still works as guest, and its command line has no "-oemid" at all.
TEST_F(SdkStateTest, NoOemIdProbesNoMutex) {
  EXPECT_FALSE(state_.IsLauncherRunning());
  EXPECT_TRUE(state_.OpenGameRequest(u"", u"", u"g", u""));
  // Neither the probe nor the launch touched the runtime directory.
  EXPECT_EQ(std::vector<std::string>(), runtime_.ListAll());
  const std::vector<Tokens> launches = Launches();
  ASSERT_EQ(1u, launches.size());
  EXPECT_EQ((Tokens{"-scmd", "g", "", "T", "-uid", "guest"}), launches[0]);
}

// The state that AnswerWithTicket calls back into. It has to be set before the hook is installed,
// because the hook uses it without a null check.
SdkState* g_answering_state = nullptr;
void AnswerWithTicket(const CallbackCall& call, void*) {
  // The hook also runs for event callbacks, so other kinds are ignored. SetTicket enters the
  // SdkState again while the request that asked is still on the stack, so that request must
  // already be in pending before the callback is made.
  if (call.kind == CallbackCall::kTicket) { EXPECT_EQ(1, g_answering_state->SetTicket(u"tk")); }
}

// The ticket flow: the request waits for the ticket and is re-issued with it,
// from inside the ticket callback or later.
TEST_F(SdkStateTest, TicketFlow) {
  state_.SetOemId(u"7");
  state_.SetUserInfo(u"n", u"123");
  state_.SetRequestTicketCallback(&CallbackRecorder::Ticket);

  // An empty ticket is refused with 0. A real one is accepted with 1 even when nothing waits, so
  // the result does not tell whether a launch followed.
  EXPECT_EQ(0, state_.SetTicket(u""));
  EXPECT_EQ(1, state_.SetTicket(u"t"));  // nothing pending: nothing happens
  EXPECT_TRUE(fake_.launched.empty());

  // Answered later.
  EXPECT_FALSE(state_.OpenGameRequest(u"", u"", u"later", u""));
  EXPECT_TRUE(fake_.launched.empty());
  EXPECT_EQ(1, state_.SetTicket(u"t1"));
  std::vector<Tokens> launches = Launches();
  ASSERT_EQ(1u, launches.size());
  EXPECT_EQ((Tokens{"-scmd", "later", "", "T", "-uid", "123", "-oemid", "7", "-ticket", "t1"}),
            launches[0]);
  EXPECT_TRUE(state_.GetSnapshot().pending.empty());

  // Answered from inside the callback; the outer request reports 0, the
  // re-issued one started the launcher.
  fake_.now += LAUNCH_THROTTLE_MS;
  g_answering_state = &state_;
  recorder_.SetHook(&AnswerWithTicket, nullptr);
  // That this request has to ask again shows that the earlier ticket t1 served one request and was
  // not remembered for the user. The clock was moved on first because the "later" launch had
  // opened a new throttle window, which would have held back the answer.
  EXPECT_FALSE(state_.OpenGameRequest(u"", u"", u"inside", u""));
  recorder_.SetHook(nullptr, nullptr);
  launches = Launches();
  ASSERT_EQ(1u, launches.size());
  EXPECT_EQ("inside", launches[0][1]);
  EXPECT_EQ("tk", launches[0].back());
  EXPECT_TRUE(state_.GetSnapshot().pending.empty());
}

// The credential setters re-issue the waiting request with what they set.
TEST_F(SdkStateTest, CredentialSettersReissuePending) {
  // Each row answers a parked request through a different setter. The expected tail shows that the
  // request is completed with the new credentials: it was parked with uid 123 and nothing else,
  // and goes out with a cookie or with the app id and token.
  const struct {
    const char* name;
    void (*answer)(SdkState* s);
    Tokens tail;  // the tokens after "-uid" "<user>"
  } kCases[] = {
      {"cookie", [](SdkState* s) { s->SetUserCookie(u"n", u"123", u"ck"); },
       {"-cookie", "ck", "-oemid", "7"}},
      {"login info", [](SdkState* s) { s->SetUserLoginInfo(u"n", 123, u"ck"); },
       {"-cookie", "ck", "-oemid", "7"}},
      {"token", [](SdkState* s) { s->SetUserToken(u"app", u"tok"); },
       {"-appid", "app", "-oemid", "7", "-token", "tok"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeSystem fake;
    SdkState state(fake.Environment());
    state.SetOemId(u"7");
    state.SetUserInfo(u"n", u"123");
    state.SetRequestTicketCallback(&CallbackRecorder::Ticket);
    EXPECT_FALSE(state.OpenGameRequest(u"", u"", u"g", u""));
    c.answer(&state);
    std::vector<Tokens> launches = fake.TakeLaunches();
    ASSERT_EQ(1u, launches.size());
    Tokens expected = {"-scmd", "g", "", std::to_string(fake.now), "-uid", "123"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(expected, launches[0]);
    EXPECT_TRUE(state.GetSnapshot().pending.empty());
    CallbackCall call;
    // The recorder belongs to the fixture and is shared by the rows, so the ticket request of this
    // row is read off before the next one starts.
    while (recorder_.Next(&call, 0)) {
    }
  }
}

// A re-issued request that the throttle holds back again stays pending, with
// what the re-issue added, and goes out on the next re-issue (a later
// SetTicket or the relaunch message); one whose launcher could not start is
// used up. (This used to assert that the throttled one was dropped while
// SetTicket reported 1.)
TEST_F(SdkStateTest, ReissuedRequestHeldBackAgainStaysPending) {
  const std::string relaunch = R"({"message_id":65551})";
  const struct {
    const char* name;
    std::function<void(SdkState*)> next_reissue;
    const char* ticket;  // the ticket the launch carries
  } kCases[] = {
      {"a later SetTicket", [](SdkState* s) { EXPECT_EQ(1, s->SetTicket(u"t2")); }, "t2"},
      {"the relaunch message",
       [&relaunch](SdkState* s) {
         s->OnLauncherMessage(relaunch.data(), static_cast<unsigned>(relaunch.size()));
       },
       "t"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeSystem fake;
    SdkState state(fake.Environment());
    state.SetOemId(u"7");
    state.SetUserInfo(u"n", u"123");
    state.SetRequestTicketCallback(&CallbackRecorder::Ticket);
    ASSERT_TRUE(state.OpenGameRequest(u"guest", u"", u"first", u""));
    EXPECT_FALSE(state.OpenGameRequest(u"", u"", u"second", u""));  // asks for a ticket
    EXPECT_EQ(1, state.SetTicket(u"t"));  // taken, but throttled now
    EXPECT_EQ(1u, fake.TakeLaunches().size());
    const LaunchArgs held = state.GetSnapshot().pending;
    EXPECT_EQ(u"second", held.Get(u"-gameid"));
    EXPECT_EQ(u"t", held.Get(u"-ticket"));

    // Still within the throttle: held back once more, still there.
    fake.now += LAUNCH_THROTTLE_MS / 2;
    EXPECT_EQ(1, state.SetTicket(u"t"));
    EXPECT_TRUE(fake.TakeLaunches().empty());
    EXPECT_EQ(u"second", state.GetSnapshot().pending.Get(u"-gameid"));

    fake.now += LAUNCH_THROTTLE_MS;
    c.next_reissue(&state);
    const std::vector<Tokens> launches = fake.TakeLaunches();
    ASSERT_EQ(1u, launches.size());
    EXPECT_EQ("second", launches[0][1]);
    EXPECT_EQ(c.ticket, launches[0].back());
    EXPECT_TRUE(state.GetSnapshot().pending.empty());
    CallbackCall call;
    while (recorder_.Next(&call, 0)) {
    }
  }

  // A launcher that cannot start uses the request up.
  state_.SetOemId(u"7");
  state_.SetUserInfo(u"n", u"123");
  state_.SetRequestTicketCallback(&CallbackRecorder::Ticket);
  fake_.start_result = false;
  EXPECT_FALSE(state_.OpenGameRequest(u"", u"", u"third", u""));
  EXPECT_EQ(1, state_.SetTicket(u"t"));
  EXPECT_EQ(1u, fake_.TakeLaunches().size());
  EXPECT_TRUE(state_.GetSnapshot().pending.empty());
}

// pending holds one request: one held back while another waits replaces it,
// also when the waiting one was re-issued and held back again.
TEST_F(SdkStateTest, LaterHeldBackRequestReplacesTheWaitingOne) {
  state_.SetOemId(u"7");
  state_.SetUserInfo(u"n", u"123");
  state_.SetRequestTicketCallback(&CallbackRecorder::Ticket);
  ASSERT_TRUE(state_.OpenGameRequest(u"guest", u"", u"first", u""));
  EXPECT_FALSE(state_.OpenGameRequest(u"", u"", u"second", u""));
  EXPECT_EQ(1, state_.SetTicket(u"t"));  // throttled: second waits
  EXPECT_FALSE(state_.OpenGameRequest(u"guest", u"", u"third", u""));  // throttled
  EXPECT_EQ(u"third", state_.GetSnapshot().pending.Get(u"-gameid"));
  fake_.now += LAUNCH_THROTTLE_MS;
  EXPECT_EQ(1, state_.SetTicket(u"t"));
  const std::vector<Tokens> launches = fake_.TakeLaunches();
  ASSERT_EQ(2u, launches.size());
  EXPECT_EQ("first", launches[0][1]);
  EXPECT_EQ("third", launches[1][1]);
  EXPECT_TRUE(state_.GetSnapshot().pending.empty());
  CallbackCall call;
  while (recorder_.Next(&call, 0)) {
  }
}

TEST_F(SdkStateTest, SendMessageEnvelope) {
  // Unlike opening a game, sending a message is refused while no OEM id is set, and nothing is
  // started.
  EXPECT_FALSE(state_.SendMessageRequest(5, u"hi", true, u"x"));  // no OEM id yet
  EXPECT_TRUE(fake_.launched.empty());
  state_.SetOemId(u"0");

  // An empty content leaves the key out of the JSON instead of sending an empty string, and the
  // text ends in a newline. Quotes, backslashes and newlines are escaped, while a slash is not.
  // The smallest id is written as -2147483647 - 1 because 2147483648 does not fit a 32-bit int
  // before the minus is applied.
  const struct {
    int32_t id;
    std::u16string content;
    std::u16string from;
    std::string msg;
    std::string from_token;
  } kCases[] = {
      {5, u"hi", u"x", "{\"content\":\"hi\",\"message_id\":5}\n", "x"},
      {5, u"", u"", "{\"message_id\":5}\n", ""},
      {-2147483647 - 1, u"q\"\\/\n", u"", "{\"content\":\"q\\\"\\\\/\\n\",\"message_id\":-2147483648}\n", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.msg);
    // The rows share one state, and with create set to true the throttle applies, so each row
    // first moves the clock a full window ahead.
    fake_.now += LAUNCH_THROTTLE_MS;
    EXPECT_TRUE(state_.SendMessageRequest(c.id, c.content, true, c.from));
    const std::vector<Tokens> launches = Launches();
    ASSERT_EQ(1u, launches.size());
    EXPECT_EQ((Tokens{"-scmd", "default", c.from_token, "T", "-uid", "guest", "-msg", c.msg,
                      "-oemid", "0"}),
              launches[0]);
  }

  // Text outside ASCII travels as UTF-16 escapes.
  fake_.now += LAUNCH_THROTTLE_MS;
  EXPECT_TRUE(state_.SendMessageRequest(9, u"caf\u00e9 \U0001F600", true, u""));
  const std::vector<Tokens> launches = Launches();
  ASSERT_EQ(1u, launches.size());
  // Index 7 is the value after "-msg": the four leading tokens and "-uid" "guest" come before it.
  // U+1F600 lies above U+FFFF and is written as the surrogate pair d83d and de00, while é needs a
  // single escape.
  EXPECT_EQ("{\"content\":\"caf\\u00e9 \\ud83d\\ude00\",\"message_id\":9}\n", launches[0][7]);
}

// Launcher messages: which callback gets what, for bodies good and bad.
TEST_F(SdkStateTest, LauncherMessagesReachTheirCallbacks) {
  // 100000 open brackets that are never closed. The parser has to give up on them without running
  // out of stack, and the message still reaches the event listener with id 0 and no content.
  const std::string kDeep(100000, '[');
  // A body that cannot be used is still delivered, as an event with id 0 and empty content. The
  // two fields are judged separately: an id of 2147483648 becomes 0, not the nearest valid value,
  // while its content "c" is kept. A body cut off inside the content keeps the id 7 read before
  // it. The a:1&b:2 rewrite needs both OEM id 100 and a login callback; without the callback the
  // text goes to the event listener unchanged.
  const struct {
    const char* name;
    std::u16string oem_id;
    bool login_callback;
    std::string body;
    CallbackCall::Kind kind;
    int id;
    std::u16string content;
  } kCases[] = {
      {"login, oem 100 rewrites", u"100", true,
       R"({"message_id":65537,"content":"a:1&b:2"})", CallbackCall::kLogin, 65537, u"a=1;b=2"},
      {"login, oem 0 unchanged", u"0", true, R"({"message_id":65537,"content":"a:1&b:2"})",
       CallbackCall::kLogin, 65537, u"a:1&b:2"},
      {"login without login callback", u"100", false,
       R"({"message_id":65537,"content":"a:1&b:2"})", CallbackCall::kEvent, 65537, u"a:1&b:2"},
      {"event without content", u"0", true, R"({"message_id":7})", CallbackCall::kEvent, 7, u""},
      {"content not a string", u"0", true, R"({"message_id":7,"content":5})",
       CallbackCall::kEvent, 7, u""},
      {"extremes of the id", u"0", true, R"({"message_id":-2147483648})", CallbackCall::kEvent,
       -2147483647 - 1, u""},
      {"whitespace and comments", u"0", true, " /* c */ {\"content\" : \"x\" , \"message_id\" : 8}\n",
       CallbackCall::kEvent, 8, u"x"},
      {"non-ASCII content", u"0", true, "{\"message_id\":9,\"content\":\"caf\\u00e9 \xF0\x9F\x98\x80\"}",
       CallbackCall::kEvent, 9, u"caf\u00e9 \U0001F600"},
      {"ill-formed UTF-8 becomes U+FFFD", u"0", true, "{\"message_id\":9,\"content\":\"a\xFF\"}",
       CallbackCall::kEvent, 9, u"a\uFFFD"},
      {"not JSON at all", u"0", true, "hello", CallbackCall::kEvent, 0, u""},
      {"cut short after the id", u"0", true, R"({"message_id":7,"content":"x)",
       CallbackCall::kEvent, 7, u""},
      {"top level array", u"0", true, R"([{"message_id":7}])", CallbackCall::kEvent, 0, u""},
      {"top level string", u"0", true, R"("x")", CallbackCall::kEvent, 0, u""},
      {"top level number", u"0", true, "65537", CallbackCall::kEvent, 0, u""},
      {"id as a string", u"0", true, R"({"message_id":"65537","content":"c"})",
       CallbackCall::kEvent, 0, u"c"},
      {"id as an array", u"0", true, R"({"message_id":[7],"content":"c"})", CallbackCall::kEvent,
       0, u"c"},
      {"id as an object", u"0", true, R"({"message_id":{"a":1},"content":"c"})",
       CallbackCall::kEvent, 0, u"c"},
      {"id above the range", u"0", true, R"({"message_id":2147483648,"content":"c"})",
       CallbackCall::kEvent, 0, u"c"},
      {"id below the range", u"0", true, R"({"message_id":-2147483649})", CallbackCall::kEvent, 0,
       u""},
      {"id far out of range", u"0", true, R"({"message_id":1e300})", CallbackCall::kEvent, 0, u""},
      {"deep nesting", u"0", true, kDeep, CallbackCall::kEvent, 0, u""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeSystem fake;
    SdkState state(fake.Environment());
    state.SetOemId(c.oem_id);
    if (c.login_callback) state.SetLoginCallback(&CallbackRecorder::Login);
    state.SetEventListener(&CallbackRecorder::Event);
    // Without a nonzero result here, the login rows would fail the check below, since the return
    // value for a login message comes from the callback.
    recorder_.set_login_result(1);
    // The body is passed by pointer and length, and the length alone says where it ends.
    EXPECT_TRUE(state.OnLauncherMessage(c.body.data(), static_cast<unsigned>(c.body.size())));
    CallbackCall call;
    ASSERT_TRUE(recorder_.Next(&call, 0));
    EXPECT_EQ(c.kind, call.kind);
    if (c.kind == CallbackCall::kEvent) { EXPECT_EQ(c.id, call.message_id); }
    EXPECT_EQ(U8(c.content), U8(call.content));
    // One message makes one call: a login message that went to the login callback is not repeated
    // to the event listener.
    EXPECT_FALSE(recorder_.Next(&call, 0));
  }
}

std::string LogFrom(std::streamoff offset) {
  std::ifstream in(platform::DefaultLogFilePath(), std::ios::binary);
  in.seekg(offset);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::streamoff LogSize() {
  std::ifstream in(platform::DefaultLogFilePath(), std::ios::binary | std::ios::ate);
  return in ? static_cast<std::streamoff>(in.tellg()) : 0;
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

// A body that is not JSON is logged once per sender, with its sender and its
// size, never its content; it still reaches the listener as id 0.
TEST_F(SdkStateTest, NonJsonMessageIsLoggedOncePerSender) {
  state_.SetEventListener(&CallbackRecorder::Event);
  const std::string body = "secret-\x01-body";
  const std::streamoff offset = LogSize();
  CallbackCall call;
  for (int sender : {10042, 10042, 10043, 10042}) {
    state_.OnLauncherMessage(body.data(), static_cast<unsigned>(body.size()), sender);
    ASSERT_TRUE(recorder_.Next(&call));
    EXPECT_EQ(0, call.message_id);
  }
  const std::string json = R"({"message_id":3})";
  state_.OnLauncherMessage(json.data(), static_cast<unsigned>(json.size()), 10044);
  ASSERT_TRUE(recorder_.Next(&call));
  const std::string log = LogFrom(offset);
  EXPECT_EQ(1u, Occurrences(log, "launcher message from 10042 is not JSON (13 bytes)")) << log;
  EXPECT_EQ(1u, Occurrences(log, "launcher message from 10043 is not JSON (13 bytes)")) << log;
  EXPECT_EQ(0u, Occurrences(log, "from 10044")) << log;
  EXPECT_EQ(0u, Occurrences(log, "secret")) << log;
}

TEST_F(SdkStateTest, LauncherMessageResults) {
  const std::string login = R"({"message_id":65537,"content":"x"})";
  const std::string event = R"({"message_id":3})";
  CallbackCall call;
  // No callbacks: dropped.
  EXPECT_FALSE(state_.OnLauncherMessage(event.data(), static_cast<unsigned>(event.size())));
  // A null body with a nonzero length returns false. There is no callback registered at this point
  // either.
  EXPECT_FALSE(state_.OnLauncherMessage(nullptr, 3));
  EXPECT_FALSE(recorder_.Next(&call, 0));
  // The login callback's result, as a bool.
  state_.SetLoginCallback(&CallbackRecorder::Login);
  recorder_.set_login_result(0);
  EXPECT_FALSE(state_.OnLauncherMessage(login.data(), static_cast<unsigned>(login.size())));
  // Anything other than 0 counts as success, so 42 has to come out as true and not just 1.
  recorder_.set_login_result(42);
  EXPECT_TRUE(state_.OnLauncherMessage(login.data(), static_cast<unsigned>(login.size())));
  while (recorder_.Next(&call, 0)) {
  }
  // After OnUnload no callback is called.
  state_.SetEventListener(&CallbackRecorder::Event);
  // Both callbacks are registered by now, so a false result for both messages below comes from the
  // unload and not from a missing callback.
  state_.OnUnload();
  EXPECT_FALSE(state_.OnLauncherMessage(login.data(), static_cast<unsigned>(login.size())));
  EXPECT_FALSE(state_.OnLauncherMessage(event.data(), static_cast<unsigned>(event.size())));
  EXPECT_FALSE(recorder_.Next(&call, 0));
}

// 65551 resets the throttle and starts the held-back request at once, then
// goes to the event listener; the host may answer a ticket request there.
TEST_F(SdkStateTest, RelaunchMessageReleasesThePendingRequest) {
  const std::string relaunch = R"({"message_id":65551})";
  state_.SetOemId(u"7");
  state_.SetEventListener(&CallbackRecorder::Event);
  ASSERT_TRUE(state_.OpenGameRequest(u"", u"", u"first", u""));
  EXPECT_FALSE(state_.OpenGameRequest(u"", u"", u"second", u""));  // throttled
  // Discards the launch of "first", so that the next reading holds only what the relaunch message
  // causes.
  Launches();

  EXPECT_TRUE(state_.OnLauncherMessage(relaunch.data(), static_cast<unsigned>(relaunch.size())));
  std::vector<Tokens> launches = Launches();
  ASSERT_EQ(1u, launches.size());
  EXPECT_EQ("second", launches[0][1]);
  EXPECT_TRUE(state_.GetSnapshot().pending.empty());
  // The reset sets the tick to 0, and the released launch then records the current time. The clock
  // has not moved since "first", so without the reset "second" would still be held back.
  EXPECT_EQ(fake_.now, state_.GetSnapshot().last_launch_tick);
  CallbackCall call;
  ASSERT_TRUE(recorder_.Next(&call, 0));
  EXPECT_EQ(CallbackCall::kEvent, call.kind);
  EXPECT_EQ(RELAUNCH_PENDING_MESSAGE_ID, call.message_id);

  // Nothing pending: only the throttle is reset.
  EXPECT_TRUE(state_.OnLauncherMessage(relaunch.data(), static_cast<unsigned>(relaunch.size())));
  EXPECT_TRUE(fake_.launched.empty());
  // With nothing to release, no launch follows the reset and the tick stays at 0. This also leaves
  // the throttle open for the next part, where only the missing credentials may stop the request.
  EXPECT_EQ(0u, state_.GetSnapshot().last_launch_tick);
  ASSERT_TRUE(recorder_.Next(&call, 0));

  // A request for a signed-in user without credentials asks for its ticket
  // again when it is re-issued, here on the relaunch; the host answers there.
  state_.SetUserInfo(u"n", u"123");
  state_.SetRequestTicketCallback(&CallbackRecorder::Ticket);
  EXPECT_FALSE(state_.OpenGameRequest(u"", u"", u"held", u""));
  ASSERT_TRUE(recorder_.Next(&call, 0));
  EXPECT_EQ(CallbackCall::kTicket, call.kind);
  g_answering_state = &state_;
  recorder_.SetHook(&AnswerWithTicket, nullptr);
  // The order inside this call is: the held request is re-issued, it asks for a ticket, the hook
  // answers, the launcher starts, and only then does the event listener hear of the message. The
  // two recorder readings at the end check that the ticket request comes before the event.
  EXPECT_TRUE(state_.OnLauncherMessage(relaunch.data(), static_cast<unsigned>(relaunch.size())));
  recorder_.SetHook(nullptr, nullptr);
  launches = Launches();
  ASSERT_EQ(1u, launches.size());
  EXPECT_EQ((Tokens{"-scmd", "held", "", "T", "-uid", "123", "-oemid", "7", "-ticket", "tk"}),
            launches[0]);
  EXPECT_TRUE(state_.GetSnapshot().pending.empty());
  ASSERT_TRUE(recorder_.Next(&call, 0));
  EXPECT_EQ(CallbackCall::kTicket, call.kind);
  ASSERT_TRUE(recorder_.Next(&call, 0));
  EXPECT_EQ(RELAUNCH_PENDING_MESSAGE_ID, call.message_id);
}

// Every launch goes through the real starter: the launcher beside the module
// that holds the SDK code (here the test program, so its directory), the
// command-line limit, and a missing launcher.
TEST(StartLauncherProcessTest, LimitAndLocation) {
  // A request whose command line is `units` UTF-16 units long, through the
  // length of its source.
  const size_t fixed = LaunchArgs().ToCommandLine().size();
  const auto with_source = [](const std::u16string& from) {
    LaunchArgs args;
    args.Set(kFromSwitch, from);
    return args;
  };
  const size_t limit = platform::kLauncherCommandLineLimit;
  EXPECT_FALSE(StartLauncherProcess(with_source(std::u16string(limit - fixed, u'x'))));
  // A character above U+FFFF counts as two units.
  std::u16string pairs;
  for (size_t i = 0; i < (limit - fixed + 1) / 2; ++i) pairs += u"\U0001F600";
  EXPECT_FALSE(StartLauncherProcess(with_source(pairs)));
  // Just below the limit it starts (the launcher, without a hub to report
  // to, exits at once).
  EXPECT_TRUE(StartLauncherProcess(with_source(std::u16string(limit - fixed - 1, u'x'))));
  const std::string exe = platform::CurrentExecutablePath();
  EXPECT_EQ(platform::ProgramPathIn(exe.substr(0, exe.find_last_of("/\\")), "ZuvoLauncher"),
            LauncherPath());
}

}  // namespace
}  // namespace sdk
