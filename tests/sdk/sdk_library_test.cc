// The SDK as a host meets it: libzuvogame_sdk.so loaded with dlopen from a
// folder where the test launcher lies as ZuvoLauncher, real launcher
// processes, the real IPC service, callbacks on the EVENT thread. Each test
// runs in a process of its own, since the library's state lives as long as
// the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/dynamic_library.h"
#include "Platform/launcher_process.h"
#include "Platform/log_file.h"
#include "Platform/named_mutex.h"
#include "Platform/module_path.h"
#include "Platform/process.h"
#include "sdk/support/command_line.h"
#include "sdk/support/framed_pipe.h"
#include "sdk/support/isolation.h"
#include "sdk/support/launcher_hub.h"
#include "support/process_census.h"
#include "sdk/support/sdk_host.h"
#include "support/child.h"

namespace zuvo_test {
namespace {

using Tokens = std::vector<std::string>;

// The launcher's tokens with the start tick checked and replaced by "T".
Tokens Normalized(const LaunchRecord& record) {
  Tokens tokens = record.tokens;
  if (tokens.size() > 3) {
    EXPECT_FALSE(tokens[3].empty());
    for (char c : tokens[3]) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c))) << tokens[3];
    tokens[3] = "T";
  }
  return tokens;
}

class SdkLibraryTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!InIsolatedProcess()) return;
    runtime_ = std::make_unique<PrivateRuntimeDir>();
    hub_ = std::make_unique<LauncherHub>();
    ASSERT_TRUE(hub_->Start());
    std::string error;
    ASSERT_TRUE(api_.Load(SdkBundleLibrary(), &error)) << error;
    recorder_ = std::make_unique<CallbackRecorder>();
    recorder_->Install(api_);
  }

  void TearDown() override {
    if (!InIsolatedProcess() || api_.OnUnload == nullptr) return;
    api_.OnUnload();
    recorder_.reset();
    hub_.reset();  // every launcher exits
  }

  LauncherHub::Link* Launched() {
    LauncherHub::Link* link = hub_->Accept();
    EXPECT_NE(nullptr, link) << "no launcher reported to the hub";
    return link;
  }

  std::string Command(LauncherHub::Link* link, const std::string& command) {
    return hub_->Command(link, command);
  }

  void Send(LauncherHub::Link* link, const std::string& body) {
    EXPECT_EQ("sent 0", hub_->Command(link, "send " + body)) << body;
  }

  CallbackCall NextCall() {
    CallbackCall call;
    EXPECT_TRUE(recorder_->Next(&call)) << "no callback arrived";
    return call;
  }

  // Sends an event from `link` and checks that the listener gets it: the
  // link's service is joined to the SDK's current one.
  void ExpectEventArrives(LauncherHub::Link* link, int id) {
    Send(link, "{\"message_id\":" + std::to_string(id) + "}");
    const CallbackCall call = NextCall();
    EXPECT_EQ(CallbackCall::kEvent, call.kind);
    EXPECT_EQ(id, call.message_id);
    EXPECT_FALSE(call.on_host_thread);
  }

  std::unique_ptr<PrivateRuntimeDir> runtime_;
  std::unique_ptr<LauncherHub> hub_;
  SdkApi api_;
  std::unique_ptr<CallbackRecorder> recorder_;
};

TEST(SdkLibraryExportsTest, ExactlyThe23Exports) {
  std::vector<std::string> names;
  std::string error;
  ASSERT_TRUE(platform::ListExportedSymbols(SdkBundleLibrary(), &names, &error)) << error;
  std::vector<std::string> expected = SdkExportNames();
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, names);
}

TEST(SdkLibraryExportsTest, HeaderIsPlainC) {
  // Built as C11 with -pedantic-errors and linked against the library.
  platform::ChildProcess probe;
  ASSERT_TRUE(probe.Start(ZUVO_SDK_C_PROBE, {}));
  EXPECT_EQ(0, WaitChild(probe));
}

TEST_F(SdkLibraryTest, ResultsWithoutState) {
  ZUVO_RUN_ISOLATED();
  // Neither needs the state; the first calls of a process.
  EXPECT_EQ(0, api_.QueryCanUnload());
  EXPECT_EQ(1, api_.OnExit());
  EXPECT_EQ(1, api_.OnLoad());

  EXPECT_EQ(0, api_.SetOemId(nullptr));
  EXPECT_EQ(0, api_.SetOemId(u""));
  EXPECT_EQ(0, api_.SetClientInfo(nullptr, 5));
  EXPECT_EQ(0, api_.SetUserInfo(nullptr, u"1"));
  EXPECT_EQ(0, api_.SetUserInfo(u"n", u""));
  EXPECT_EQ(0, api_.SetUserCookie(u"n", u"42", u""));
  EXPECT_EQ(0, api_.SetUserCookie(u"n", nullptr, u"c"));
  EXPECT_EQ(0, api_.SetUserLoginInfo(nullptr, 1, 0, u"c", 0, 0));
  EXPECT_EQ(0, api_.SetUserLoginInfo(u"n", 1, 0, nullptr, 0, 0));
  EXPECT_EQ(0, api_.SetUserToken(nullptr, u"t"));
  EXPECT_EQ(0, api_.SetUserToken(u"a", u""));
  EXPECT_EQ(0, api_.SetTicket(nullptr));
  EXPECT_EQ(1, api_.SetTicket(u"t"));  // nothing is waiting for it
  EXPECT_EQ(0, api_.OpenUrl(nullptr));
  EXPECT_EQ(0, api_.OpenUrlEx(u"", u"f"));
  EXPECT_EQ(0, api_.OpenUrlEx2(nullptr, u"f", u"p", u"q", u"r", u"s"));
  EXPECT_EQ(0, api_.SendMsgToZuvoGame(5, u"hi", 1, u"x"));  // no OEM id yet
  EXPECT_EQ(1, api_.SetLoginCallback(nullptr));
  EXPECT_EQ(1, api_.SetEventListener(nullptr));
  EXPECT_EQ(1, api_.SetRequestTicketCallback(nullptr));
  EXPECT_EQ(1, api_.OnLogout());
  EXPECT_EQ(0, api_.OnUnload());
  EXPECT_EQ(0, api_.OnUnload());
}

// Which service the SDK runs, seen by a launcher that tries to join names.
TEST_F(SdkLibraryTest, ServiceNamesFollowOemIdAndUser) {
  ZUVO_RUN_ISOLATED();
  // Before any OEM id: the request goes out without "-oemid".
  ASSERT_EQ(1, api_.OpenGameGuest(u"probe", u"", 0, 0, u""));
  LauncherHub::Link* launcher = Launched();
  ASSERT_NE(nullptr, launcher);
  EXPECT_EQ((Tokens{"-scmd", "probe", "", "T", "-uid", "guest"}), Normalized(launcher->record));
  EXPECT_EQ("join-failed", Command(launcher, "join zuvogame_sdk-7"));

  ASSERT_EQ(1, api_.SetClientInfo(u"7", 1234));
  ASSERT_EQ("joined", Command(launcher, "join zuvogame_sdk-7").substr(0, 6));
  ExpectEventArrives(launcher, 1);

  // "0" keeps the service of the earlier OEM id until a user is set.
  ASSERT_EQ(1, api_.SetOemId(u"0"));
  ExpectEventArrives(launcher, 2);
  ASSERT_EQ(1, api_.SetUserInfo(u"n", u"123"));
  EXPECT_EQ("left 1", Command(launcher, "leave"));
  EXPECT_EQ("join-failed", Command(launcher, "join zuvogame_sdk-7"));
  ASSERT_EQ("joined", Command(launcher, "join zuvogame_sdk-0-123").substr(0, 6));
  ExpectEventArrives(launcher, 3);

  // The same name again keeps the service and the launcher's connection.
  ASSERT_EQ(1, api_.SetUserCookie(u"n", u"123", u"c"));
  ASSERT_EQ(1, api_.SetUserLoginInfo(u"n", 123, 0, u"c2", 0, 0));
  ExpectEventArrives(launcher, 4);

  ASSERT_EQ(1, api_.OnLogout());
  EXPECT_EQ("left 1", Command(launcher, "leave"));
  EXPECT_EQ("join-failed", Command(launcher, "join zuvogame_sdk-0-123"));
  ASSERT_EQ("joined", Command(launcher, "join zuvogame_sdk-0-guest").substr(0, 6));
  ExpectEventArrives(launcher, 5);

  // Under another OEM id a logout keeps the service.
  ASSERT_EQ(1, api_.SetOemId(u"9"));
  EXPECT_EQ("left 1", Command(launcher, "leave"));
  ASSERT_EQ("joined", Command(launcher, "join zuvogame_sdk-9").substr(0, 6));
  ASSERT_EQ(1, api_.SetUserInfo(u"n", u"5"));
  ASSERT_EQ(1, api_.OnLogout());
  ExpectEventArrives(launcher, 6);

  // OnUnload ends it; requests still go out with the stored identity (a
  // running launcher keeps the throttle out of the way).
  EXPECT_EQ(0, api_.OnUnload());
  EXPECT_EQ("held 0", Command(launcher, "hold zuvogame-9-guest"));
  EXPECT_EQ("left 1", Command(launcher, "leave"));
  EXPECT_EQ("join-failed", Command(launcher, "join zuvogame_sdk-9"));
  ASSERT_EQ(1, api_.OpenGameGuest(u"after", u"", 0, 0, u""));
  LauncherHub::Link* after = Launched();
  ASSERT_NE(nullptr, after);
  EXPECT_EQ((Tokens{"-scmd", "after", "", "T", "-uid", "guest", "-oemid", "9"}),
            Normalized(after->record));
}

// What each open and message export puts on the command line, as the
// launcher reads it. A held launcher mutex keeps the throttle out of the way.
TEST_F(SdkLibraryTest, CommandLinesAsTheLauncherReadsThem) {
  ZUVO_RUN_ISOLATED();
  TempFolder records("records");
  const std::string record_file = records.path() + "/launches.txt";
  platform::SetEnvironmentValue(kLauncherRecordEnv, record_file.c_str());

  ASSERT_EQ(1, api_.SetOemId(u"0"));
  platform::NamedMutex guest_running = platform::NamedMutex::CreateOrOpen("zuvogame-0-guest", nullptr);
  ASSERT_TRUE(guest_running.is_valid());

  using Call = int (*)(const SdkApi& api);
  const struct {
    const char* name;
    Call call;
    Tokens expected;
  } kCases[] = {
      {"game with suffix", [](const SdkApi& a) { return a.OpenGame(u"vud", u"s1", 0, 0); },
       {"-scmd", "vud-s1", "", "T", "-uid", "guest", "-oemid", "0"}},
      {"several ids, suffix only on a first id without dash",
       [](const SdkApi& a) { return a.OpenGameEx(u"x-1|y", u"s1", 0, 0, u"src"); },
       {"-scmd", "x-1", "src", "T", "-gameid", "y", "-uid", "guest", "-oemid", "0"}},
      {"empty ids between bars",
       [](const SdkApi& a) { return a.OpenGame(u"a||b", u"", 0, 0); },
       {"-scmd", "a", "", "T", "-gameid", "", "-gameid", "b", "-uid", "guest", "-oemid", "0"}},
      {"trailing bar", [](const SdkApi& a) { return a.OpenGame(u"a|", nullptr, 0, 0); },
       {"-scmd", "a", "", "T", "-uid", "guest", "-oemid", "0"}},
      {"lone bar", [](const SdkApi& a) { return a.OpenGame(u"|", u"s1", 0, 0); },
       {"-scmd", "-s1", "", "T", "-uid", "guest", "-oemid", "0"}},
      {"no game id", [](const SdkApi& a) { return a.OpenGame(nullptr, u"s1", 0, 0); },
       {"-scmd", "default", "", "T", "-uid", "guest", "-oemid", "0"}},
      {"composed source",
       [](const SdkApi& a) {
         return a.OpenGameEx2(u"g", u"", 0, 0, u"f", u"p", u"q", u"r", nullptr);
       },
       {"-scmd", "g", "p|q/ref=r", "T", "-uid", "guest", "-oemid", "0"}},
      {"source from ref alone",
       [](const SdkApi& a) {
         return a.OpenGameEx2(u"g", u"", 0, 0, nullptr, nullptr, nullptr, u"r", u"s");
       },
       {"-scmd", "g", "r|s", "T", "-uid", "guest", "-oemid", "0"}},
      {"guest game", [](const SdkApi& a) { return a.OpenGameGuest(u"g", u"", 0, 0, u"f"); },
       {"-scmd", "g", "f", "T", "-uid", "guest", "-oemid", "0"}},
      {"web page", [](const SdkApi& a) { return a.OpenUrl(u"abc"); },
       {"-scmd", "zg0zuvogame-openTabWithUrl000074616275726c3d59574a6a", "from_link", "T",
        "-uid", "guest", "-oemid", "0"}},
      {"web page with composed source",
       [](const SdkApi& a) { return a.OpenUrlEx2(u"abc", u"f", nullptr, u"q", u"r", u""); },
       {"-scmd", "zg0zuvogame-openTabWithUrl000074616275726c3d59574a6a", "f/ref=r", "T",
        "-uid", "guest", "-oemid", "0"}},
      {"message", [](const SdkApi& a) { return a.SendMsgToZuvoGame(5, u"hi", 1, u"x"); },
       {"-scmd", "default", "x", "T", "-uid", "guest", "-msg",
        "{\"content\":\"hi\",\"message_id\":5}\n", "-oemid", "0"}},
      {"message without content",
       [](const SdkApi& a) { return a.SendMsgToZuvoGame(5, u"", 1, nullptr); },
       {"-scmd", "default", "", "T", "-uid", "guest", "-msg", "{\"message_id\":5}\n", "-oemid",
        "0"}},
      {"only the low byte of create counts",
       [](const SdkApi& a) { return a.SendMsgToZuvoGame(6, nullptr, 0x100, nullptr); },
       {"-scmd", "default", "", "T", "-uid", "guest", "-create", "false", "-msg",
        "{\"message_id\":6}\n", "-oemid", "0"}},
      {"create 0x101 is true",
       [](const SdkApi& a) { return a.SendMsgToZuvoGame(6, nullptr, 0x101, nullptr); },
       {"-scmd", "default", "", "T", "-uid", "guest", "-msg", "{\"message_id\":6}\n", "-oemid",
        "0"}},
      {"quotes and trailing backslashes stay in their values",
       [](const SdkApi& a) {
         return a.OpenGameEx(uR"(a" "-uid" "admin|b\)", u"", 0, 0, uR"(c:\dir\)");
       },
       {"-scmd", R"(a" "-uid" "admin)", R"(c:\dir\)", "T", "-gameid", R"(b\)", "-uid", "guest",
        "-oemid", "0"}},
      {"text outside ASCII", [](const SdkApi& a) { return a.OpenGameEx(u"\u6e38\u620f", u"", 0, 0, u"\u00fc"); },
       {"-scmd", "\xe6\xb8\xb8\xe6\x88\x8f", "\xc3\xbc", "T", "-uid", "guest", "-oemid", "0"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(1, c.call(api_));
    LauncherHub::Link* launcher = Launched();
    ASSERT_NE(nullptr, launcher);
    const LaunchRecord& record = launcher->record;
    ASSERT_EQ(2u, record.argv.size());
    EXPECT_EQ(platform::ProgramPathIn(SdkBundleDir(), "ZuvoLauncher"), record.argv[0]);
    EXPECT_EQ(' ', record.argv[1][0]);
    EXPECT_EQ(c.expected, Normalized(record));
    EXPECT_TRUE(hub_->Dismiss(launcher));
  }

  // The launcher records each command line as it got it.
  std::ifstream in(record_file);
  std::string first;
  ASSERT_TRUE(std::getline(in, first));
  EXPECT_EQ(0u, first.find(R"( "-scmd" "vud-s1" "" ")")) << first;

  // Signed in with a cookie and a token pair: only the cookie goes out.
  ASSERT_EQ(1, api_.SetUserToken(u"app", u"tok"));
  ASSERT_EQ(1, api_.SetUserLoginInfo(u"n", 42, 0, u"ck", 0, 0));
  platform::NamedMutex user_running = platform::NamedMutex::CreateOrOpen("zuvogame-0-42", nullptr);
  ASSERT_EQ(1, api_.OpenGame(u"g", u"", 0, 0));
  LauncherHub::Link* launcher = Launched();
  ASSERT_NE(nullptr, launcher);
  EXPECT_EQ((Tokens{"-scmd", "g", "", "T", "-uid", "42", "-cookie", "ck", "-oemid", "0"}),
            Normalized(launcher->record));
  // The SDK's own mutex for that user now exists.
  EXPECT_TRUE(platform::NamedMutexExists("zuvogame-sdk-0-42"));

  // A command line of 32768 UTF-16 units or more is not started.
  EXPECT_EQ(0, api_.OpenGameEx(u"g", u"", 0, 0, std::u16string(40000, u'f').c_str()));
}

// The throttle, "-create false", and a running launcher (the test launcher
// holding its mutex), which skips both the throttle and the credential test.
TEST_F(SdkLibraryTest, ThrottleAndRunningLauncher) {
  ZUVO_RUN_ISOLATED();
  ASSERT_EQ(1, api_.SetOemId(u"7"));
  ASSERT_EQ(1, api_.OpenGameGuest(u"a", u"", 0, 0, u""));
  LauncherHub::Link* first = Launched();
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(0, api_.OpenGameGuest(u"b", u"", 0, 0, u""));  // held back

  // Not created: neither throttled nor held back.
  ASSERT_EQ(1, api_.SendMsgToZuvoGame(3, u"m", 0, nullptr));
  LauncherHub::Link* message = Launched();
  ASSERT_NE(nullptr, message);
  EXPECT_EQ("false", message->record.Switch("-create"));
  EXPECT_EQ("{\"content\":\"m\",\"message_id\":3}\n", message->record.Switch("-msg"));

  EXPECT_EQ("held 0", Command(first, "hold"));
  for (const char16_t* game : {u"c", u"d"}) {
    ASSERT_EQ(1, api_.OpenGameGuest(game, u"", 0, 0, u""));
    LauncherHub::Link* next = Launched();
    ASSERT_NE(nullptr, next);
    EXPECT_EQ(U8(game), next->record.GameIds()[0]);
  }

  // A signed-in user without credentials: asked for a ticket while no
  // launcher runs for that user...
  ASSERT_EQ(1, api_.SetUserInfo(u"n", u"123"));
  EXPECT_EQ(0, api_.OpenGame(u"e", u"", 0, 0));
  CallbackCall call = NextCall();
  EXPECT_EQ(CallbackCall::kTicket, call.kind);
  EXPECT_TRUE(call.on_host_thread);
  // ...not once one runs.
  EXPECT_EQ("held 0", Command(first, "hold zuvogame-7-123"));
  ASSERT_EQ(1, api_.OpenGame(u"f", u"", 0, 0));
  LauncherHub::Link* user = Launched();
  ASSERT_NE(nullptr, user);
  EXPECT_EQ((Tokens{"-scmd", "f", "", "T", "-uid", "123", "-oemid", "7"}), Normalized(user->record));
  EXPECT_FALSE(recorder_->Next(&call, 0));
}

// The road of an open request, end to end.
TEST_F(SdkLibraryTest, RoadOfAnOpenRequest) {
  ZUVO_RUN_ISOLATED();
  ASSERT_EQ(1, api_.SetOemId(u"7"));
  ASSERT_EQ(1, api_.SetUserLoginInfo(u"name", 123, 0, u"ck", 0, 0));
  EXPECT_TRUE(platform::NamedMutexExists("zuvogame-sdk-7-123"));

  ASSERT_EQ(1, api_.OpenGame(u"g", u"s1", 0, 0));
  LauncherHub::Link* launcher = Launched();
  ASSERT_NE(nullptr, launcher);
  EXPECT_EQ((Tokens{"-scmd", "g-s1", "", "T", "-uid", "123", "-cookie", "ck", "-oemid", "7"}),
            Normalized(launcher->record));
  ASSERT_EQ("joined", Command(launcher, "join").substr(0, 6));

  Send(launcher, R"({"message_id":65537,"content":"session=1&x:2"})");
  CallbackCall call = NextCall();
  EXPECT_EQ(CallbackCall::kLogin, call.kind);
  EXPECT_EQ(u"session=1&x:2", call.content);
  EXPECT_FALSE(call.on_host_thread);

  // The next open follows within 3000 ms: held back until the launcher says so.
  EXPECT_EQ(0, api_.OpenGame(u"h", u"", 0, 0));
  Send(launcher, R"({"message_id":65551})");
  LauncherHub::Link* second = Launched();
  ASSERT_NE(nullptr, second);
  EXPECT_EQ((Tokens{"-scmd", "h", "", "T", "-uid", "123", "-cookie", "ck", "-oemid", "7"}),
            Normalized(second->record));
  call = NextCall();
  EXPECT_EQ(CallbackCall::kEvent, call.kind);
  EXPECT_EQ(ZUVOGAME_RELAUNCH_PENDING_MESSAGE_ID, call.message_id);
  EXPECT_EQ(u"", call.content);
}

struct TicketAnswer {
  const SdkApi* api;
  const char16_t* ticket;  // null: do not answer
};

void AnswerTicket(const CallbackCall& call, void* context) {
  auto* answer = static_cast<TicketAnswer*>(context);
  if (call.kind == CallbackCall::kTicket && answer->ticket != nullptr) {
    EXPECT_EQ(1, answer->api->SetTicket(answer->ticket));
  }
}

// SetTicket from inside the ticket request, on the host's thread and on EVENT.
TEST_F(SdkLibraryTest, TicketFromInsideTheRequest) {
  ZUVO_RUN_ISOLATED();
  TicketAnswer answer{&api_, u"t1"};
  recorder_->SetHook(&AnswerTicket, &answer);
  ASSERT_EQ(1, api_.SetOemId(u"7"));
  ASSERT_EQ(1, api_.SetUserInfo(u"n", u"123"));

  EXPECT_EQ(0, api_.OpenGame(u"g1", u"", 0, 0));
  CallbackCall call = NextCall();
  EXPECT_EQ(CallbackCall::kTicket, call.kind);
  EXPECT_TRUE(call.on_host_thread);
  LauncherHub::Link* launcher = Launched();
  ASSERT_NE(nullptr, launcher);
  EXPECT_EQ((Tokens{"-scmd", "g1", "", "T", "-uid", "123", "-oemid", "7", "-ticket", "t1"}),
            Normalized(launcher->record));
  ASSERT_EQ("joined", Command(launcher, "join").substr(0, 6));

  // Unanswered, the request waits; the launcher's 65551 re-issues it on
  // EVENT, which asks again, and this time the host answers there.
  answer.ticket = nullptr;
  EXPECT_EQ(0, api_.OpenGame(u"g2", u"", 0, 0));
  EXPECT_EQ(CallbackCall::kTicket, NextCall().kind);
  answer.ticket = u"t2";
  Send(launcher, R"({"message_id":65551})");
  call = NextCall();
  EXPECT_EQ(CallbackCall::kTicket, call.kind);
  EXPECT_FALSE(call.on_host_thread);
  LauncherHub::Link* second = Launched();
  ASSERT_NE(nullptr, second);
  EXPECT_EQ((Tokens{"-scmd", "g2", "", "T", "-uid", "123", "-oemid", "7", "-ticket", "t2"}),
            Normalized(second->record));
  EXPECT_EQ(ZUVOGAME_RELAUNCH_PENDING_MESSAGE_ID, NextCall().message_id);
}

// Launcher messages over the real service: which callback gets what, bodies
// good and bad; none brings the process down.
TEST_F(SdkLibraryTest, LauncherMessagesThroughTheService) {
  ZUVO_RUN_ISOLATED();
  ASSERT_EQ(1, api_.SetOemId(u"0"));
  ASSERT_EQ(1, api_.SetUserInfo(u"n", u"1"));
  ASSERT_EQ(1, api_.OpenGameGuest(u"g", u"", 0, 0, u""));
  LauncherHub::Link* launcher = Launched();
  ASSERT_NE(nullptr, launcher);
  ASSERT_EQ("joined", Command(launcher, "join zuvogame_sdk-0-1").substr(0, 6));

  const struct {
    const char* name;
    std::string body;
    CallbackCall::Kind kind;
    int id;
    std::u16string content;
  } kCases[] = {
      {"login, unchanged under oem 0", R"({"message_id":65537,"content":"a:1&b:2"})",
       CallbackCall::kLogin, 65537, u"a:1&b:2"},
      {"event", R"({"message_id":7,"content":"x"})", CallbackCall::kEvent, 7, u"x"},
      {"no content", R"({"message_id":7})", CallbackCall::kEvent, 7, u""},
      {"content not a string", R"({"message_id":7,"content":5})", CallbackCall::kEvent, 7, u""},
      {"not JSON", "not json at all", CallbackCall::kEvent, 0, u""},
      {"binary", std::string("\0\xff\x01{", 4), CallbackCall::kEvent, 0, u""},
      {"top level array", "[65537]", CallbackCall::kEvent, 0, u""},
      {"id as a string", R"({"message_id":"7","content":"c"})", CallbackCall::kEvent, 0, u"c"},
      {"id out of range", R"({"message_id":4294967297,"content":"c"})", CallbackCall::kEvent, 0,
       u"c"},
      {"deep nesting", std::string(50000, '['), CallbackCall::kEvent, 0, u""},
      {"large content", "{\"message_id\":8,\"content\":\"" + std::string(200000, 'z') + "\"}",
       CallbackCall::kEvent, 8, std::u16string(200000, u'z')},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Send(launcher, c.body);
    const CallbackCall call = NextCall();
    EXPECT_EQ(c.kind, call.kind);
    EXPECT_EQ(c.id, call.message_id);
    EXPECT_EQ(c.content.size(), call.content.size());
    EXPECT_TRUE(c.content == call.content);
    EXPECT_FALSE(call.on_host_thread);
  }

  // Without a login callback, login content goes to the listener.
  ASSERT_EQ(1, api_.SetLoginCallback(nullptr));
  Send(launcher, R"({"message_id":65537,"content":"a:1&b:2"})");
  CallbackCall call = NextCall();
  EXPECT_EQ(CallbackCall::kEvent, call.kind);
  EXPECT_EQ(65537, call.message_id);
  EXPECT_EQ(u"a:1&b:2", call.content);

  // After OnUnload no callback is called. The launcher learns of the
  // disconnection asynchronously, so its send may still be accepted locally.
  EXPECT_EQ(0, api_.OnUnload());
  Command(launcher, "send {\"message_id\":9}");
  EXPECT_FALSE(recorder_->Next(&call, 0));
}

TEST_F(SdkLibraryTest, LoginContentRewrittenForOem100) {
  ZUVO_RUN_ISOLATED();
  ASSERT_EQ(1, api_.SetOemId(u"100"));
  ASSERT_EQ(1, api_.OpenGameGuest(u"g", u"", 0, 0, u""));
  LauncherHub::Link* launcher = Launched();
  ASSERT_NE(nullptr, launcher);
  ASSERT_EQ("joined", Command(launcher, "join zuvogame_sdk-100").substr(0, 6));
  Send(launcher, R"({"message_id":65537,"content":"a:1&b:2"})");
  CallbackCall call = NextCall();
  EXPECT_EQ(CallbackCall::kLogin, call.kind);
  EXPECT_EQ(u"a=1;b=2", call.content);
  // The listener always gets the content unchanged.
  ASSERT_EQ(1, api_.SetLoginCallback(nullptr));
  Send(launcher, R"({"message_id":65537,"content":"a:1&b:2"})");
  call = NextCall();
  EXPECT_EQ(CallbackCall::kEvent, call.kind);
  EXPECT_EQ(u"a:1&b:2", call.content);
}

// Exports called from inside callbacks on EVENT: signing in (which re-creates
// the service from EVENT), logging out and unloading. None deadlocks, and
// later messages reach the new service's callbacks.
struct Reentry {
  const SdkApi* api;
};

void CallExportsFromCallbacks(const CallbackCall& call, void* context) {
  const SdkApi& api = *static_cast<Reentry*>(context)->api;
  if (call.kind == CallbackCall::kLogin) {
    EXPECT_EQ(1, api.SetUserLoginInfo(u"n", 2, 0, u"ck", 0, 0));
  } else if (call.kind == CallbackCall::kEvent && call.message_id == 100) {
    EXPECT_EQ(1, api.OnLogout());
  } else if (call.kind == CallbackCall::kEvent && call.message_id == 101) {
    EXPECT_EQ(0, api.OnUnload());
  } else if (call.kind == CallbackCall::kEvent && call.message_id == 102) {
    // Racing the host thread, which unloads and signs in meanwhile.
    api.SetUserInfo(u"n", u"event");
    api.OpenGameGuest(u"from-event", u"", 0, 0, u"");
  }
}

TEST_F(SdkLibraryTest, ExportsFromInsideCallbacks) {
  ZUVO_RUN_ISOLATED();
  Reentry reentry{&api_};
  recorder_->SetHook(&CallExportsFromCallbacks, &reentry);
  ASSERT_EQ(1, api_.SetOemId(u"0"));
  ASSERT_EQ(1, api_.SetUserInfo(u"n", u"1"));
  ASSERT_EQ(1, api_.OpenGameGuest(u"g", u"", 0, 0, u""));
  LauncherHub::Link* launcher = Launched();
  ASSERT_NE(nullptr, launcher);
  ASSERT_EQ("joined", Command(launcher, "join zuvogame_sdk-0-1").substr(0, 6));

  // The login is answered by signing in: the service becomes zuvogame_sdk-0-2.
  Send(launcher, R"({"message_id":65537,"content":"c"})");
  EXPECT_EQ(CallbackCall::kLogin, NextCall().kind);
  EXPECT_EQ("left 1", Command(launcher, "leave"));
  EXPECT_EQ("join-failed", Command(launcher, "join zuvogame_sdk-0-1"));
  ASSERT_EQ("joined", Command(launcher, "join zuvogame_sdk-0-2").substr(0, 6));
  ExpectEventArrives(launcher, 7);

  // Logging out from a callback: zuvogame_sdk-0-guest.
  ExpectEventArrives(launcher, 100);
  EXPECT_EQ("left 1", Command(launcher, "leave"));
  ASSERT_EQ("joined", Command(launcher, "join zuvogame_sdk-0-guest").substr(0, 6));
  ExpectEventArrives(launcher, 8);

  // Unloading from a callback: the last service goes (its threads stop after
  // the callback); a later sign-in from the host starts everything again.
  ExpectEventArrives(launcher, 101);
  EXPECT_EQ("left 1", Command(launcher, "leave"));
  EXPECT_EQ("join-failed", Command(launcher, "join zuvogame_sdk-0-guest"));
  recorder_->Install(api_);
  ASSERT_EQ(1, api_.SetUserInfo(u"n", u"3"));
  ASSERT_EQ("joined", Command(launcher, "join zuvogame_sdk-0-3").substr(0, 6));
  ExpectEventArrives(launcher, 9);

  // The host thread unloads and signs in while EVENT calls exports.
  Send(launcher, R"({"message_id":102})");
  EXPECT_EQ(0, api_.OnUnload());
  recorder_->Install(api_);
  ASSERT_EQ(1, api_.SetUserInfo(u"n", u"final"));
  CallbackCall call;
  while (recorder_->Next(&call, 0)) {
  }
  EXPECT_EQ("left 1", Command(launcher, "leave"));
  ASSERT_EQ("joined", Command(launcher, "join zuvogame_sdk-0-final").substr(0, 6));
  ExpectEventArrives(launcher, 10);
}

// The credentials of each kind reach the launcher. Where command lines are
// public (Linux) their values stay off it: the pair keeps an empty value, the
// value is in the launcher's environment, and a credential variable that the
// host happens to have does not reach a launcher whose request lacks it.
TEST_F(SdkLibraryTest, CredentialsReachTheLauncherOffItsCommandLine) {
  ZUVO_RUN_ISOLATED();
  const bool apart = platform::LauncherSecretsInEnvironment();
  const struct {
    const char* variable;
    const char* name;
  } kCredentials[] = {{"ZUVOGAME_COOKIE", "-cookie"},
                      {"ZUVOGAME_TOKEN", "-token"},
                      {"ZUVOGAME_TICKET", "-ticket"}};
  for (const auto& credential : kCredentials) {
    platform::SetEnvironmentValue(credential.variable, "left over from the host");
  }
  TicketAnswer answer{&api_, u"tk \"secret\""};
  recorder_->SetHook(&AnswerTicket, &answer);
  ASSERT_EQ(1, api_.SetOemId(u"7"));
  // Launchers that run for the users with credentials keep the throttle out
  // of the way; the third user has none and is asked for a ticket.
  platform::NamedMutex running_41 = platform::NamedMutex::CreateOrOpen("zuvogame-7-41", nullptr);
  platform::NamedMutex running_42 = platform::NamedMutex::CreateOrOpen("zuvogame-7-42", nullptr);

  const struct {
    const char* name;
    int (*sign_in_and_open)(const SdkApi& api);
    const char* credential;  // the switch that carries it
    std::string value;
  } kCases[] = {
      {"cookie",
       [](const SdkApi& a) {
         a.SetUserCookie(u"n", u"41", u"ck=secret; x=\"1\"");
         return a.OpenGame(u"g", u"", 0, 0);
       },
       "-cookie", "ck=secret; x=\"1\""},
      {"token",
       [](const SdkApi& a) {
         a.SetUserInfo(u"n", u"42");
         a.SetUserToken(u"app", u"tok-secret\\");
         return a.OpenGame(u"g", u"", 0, 0);
       },
       "-token", "tok-secret\\"},
      {"ticket",
       [](const SdkApi& a) {
         a.SetUserInfo(u"n", u"43");
         a.OpenGame(u"g", u"", 0, 0);  // parked; answered with SetTicket
         return 1;
       },
       "-ticket", "tk \"secret\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    api_.OnLogout();
    ASSERT_EQ(1, c.sign_in_and_open(api_));
    LauncherHub::Link* launcher = Launched();
    ASSERT_NE(nullptr, launcher);
    const LaunchRecord& record = launcher->record;
    EXPECT_EQ(c.value, record.Switch(c.credential));
    ASSERT_EQ(2u, record.argv.size());
    const std::vector<std::string> written = SplitCommandLine(record.argv[1]);
    const auto pair = std::find(written.begin(), written.end(), c.credential);
    ASSERT_NE(written.end(), pair);
    ASSERT_NE(written.end(), pair + 1);
    EXPECT_EQ(apart ? std::string() : c.value, *(pair + 1));
    for (const auto& credential : kCredentials) {
      const bool carried = credential.name == std::string(c.credential);
      EXPECT_EQ(apart && carried ? "env 1 " + c.value
                                 : apart ? std::string("env 0") : "env 1 left over from the host",
                Command(launcher, std::string("env ") + credential.variable))
          << credential.variable;
    }
    if (apart) {
      // What every local user can read.
      std::ifstream in("/proc/" + std::to_string(record.pid) + "/cmdline", std::ios::binary);
      const std::string cmdline((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
      EXPECT_NE(std::string::npos, cmdline.find(c.credential)) << cmdline;
      EXPECT_EQ(std::string::npos, cmdline.find("secret")) << cmdline;
    }
    EXPECT_TRUE(hub_->Dismiss(launcher));
  }
}

// Names of mutexes and services come from host input; the platform's
// encoding keeps their files inside the runtime directory.
TEST_F(SdkLibraryTest, HostInputStaysInsideTheRuntimeDirectory) {
  ZUVO_RUN_ISOLATED();
  const struct {
    std::u16string oem;
    std::u16string user;
  } kCases[] = {
      {u"../x", u"a/b"},
      {u"..", u"../../etc"},
      {u"\u00fc\u65e5", u"\u7528\u6237"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(U8(c.oem) + " " + U8(c.user));
    ASSERT_EQ(1, api_.SetOemId(c.oem.c_str()));
    ASSERT_EQ(1, api_.SetUserCookie(u"n", c.user.c_str(), u"ck"));
    const std::string sdk_mutex = "zuvogame-sdk-" + U8(c.oem) + "-" + U8(c.user);
    if (&c == &kCases[0]) {
      EXPECT_TRUE(platform::NamedMutexExists(sdk_mutex));
    }

    // Not created: passes the throttle that the previous case's launches set.
    ASSERT_EQ(1, api_.SendMsgToZuvoGame(1, u"", 0, u""));
    LauncherHub::Link* launcher = Launched();
    ASSERT_NE(nullptr, launcher);
    EXPECT_EQ(U8(c.oem), launcher->record.Switch("-oemid"));
    EXPECT_EQ(U8(c.user), launcher->record.Switch("-uid"));
    // The launcher's mutex under the same names is seen: no throttle.
    EXPECT_EQ("held 0", Command(launcher, "hold"));
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(1, api_.OpenGame(u"again", u"", 0, 0));
      EXPECT_TRUE(hub_->Dismiss(Launched()));
    }
    // And the service under the OEM id is reachable.
    ASSERT_EQ("joined", Command(launcher, "join").substr(0, 6));
    ExpectEventArrives(launcher, 11);
    EXPECT_TRUE(hub_->Dismiss(launcher));
  }
  // Every file the names made lies inside the runtime directory, under its
  // encoded name (where mutexes are files at all).
  const std::vector<std::string> files = runtime_->ListAll();
  for (const std::string& file : files) EXPECT_EQ(0u, file.find("zuvogame")) << file;
  const std::string encoded = MutexFileInRuntimeDir("zuvogame-sdk-../x-a/b");
  if (!encoded.empty()) {
    EXPECT_NE(files.end(), std::find(files.begin(), files.end(), encoded)) << encoded;
  }
}

// At ZUVOGAME_LOG_LEVEL=info each launch leaves one line with the launcher's
// path and the game, never a credential.
TEST_F(SdkLibraryTest, InfoLevelLogsEachLaunchWithoutCredentials) {
  ZUVO_RUN_ISOLATED();
#ifdef _WIN32
  _putenv_s("ZUVOGAME_LOG_LEVEL", "info");
#else
  setenv("ZUVOGAME_LOG_LEVEL", "info", 1);
#endif
  const std::string log_path = platform::DefaultLogFilePath();
  std::ifstream before(log_path, std::ios::binary | std::ios::ate);
  const std::streamoff offset = before ? static_cast<std::streamoff>(before.tellg()) : 0;
  ASSERT_EQ(1, api_.SetOemId(u"7"));
  ASSERT_EQ(1, api_.SetUserCookie(u"n", u"5", u"cookie-secret"));
  ASSERT_EQ(1, api_.OpenGame(u"game-42", u"", 0, 0));
  LauncherHub::Link* launcher = Launched();
  ASSERT_NE(nullptr, launcher);
  std::ifstream in(log_path, std::ios::binary);
  in.seekg(offset);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string line =
      "launcher " + launcher->record.argv[0] + " started for game game-42";
  EXPECT_NE(std::string::npos, log.find(line)) << log;
  EXPECT_EQ(std::string::npos, log.find("cookie-secret")) << log;
}

// Where the SDK looks for the launcher: beside the library, or beside the
// host executable when the library has another name; a file that cannot run
// fails the launch.
TEST_F(SdkLibraryTest, LauncherLocation) {
  ZUVO_RUN_ISOLATED();
  TempFolder folder("lib");
  const struct {
    const char* name;
    const char* library;
    const char* launcher;  // what lies beside it as ZuvoLauncher; null: nothing
    bool started;
    bool beside_executable;
  } kCases[] = {
      {"no launcher beside the library", "zuvogame_sdk", nullptr, false, false},
      {"a launcher that is not a program", "zuvogame_sdk", "text", false, false},
      {"another module name: beside the executable", "host_plugin", nullptr, true, true},
  };
  int index = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string dir = folder.path() + "/" + std::to_string(++index);
    std::filesystem::create_directory(dir);
    std::filesystem::copy_file(SdkBundleLibrary(), dir + "/" + LibraryFileName(c.library));
    if (c.launcher != nullptr)
      std::ofstream(platform::ProgramPathIn(dir, "ZuvoLauncher")) << c.launcher;
    SdkApi copy;
    std::string error;
    ASSERT_TRUE(copy.Load(dir + "/" + LibraryFileName(c.library), &error)) << error;
    EXPECT_EQ(c.started ? 1 : 0, copy.OpenGameGuest(u"g", u"", 0, 0, u""));
    if (c.beside_executable) {
      LauncherHub::Link* launcher = Launched();
      ASSERT_NE(nullptr, launcher);
      const std::string exe = platform::CurrentExecutablePath();
      EXPECT_EQ(platform::ProgramPathIn(exe.substr(0, exe.find_last_of("/\\")), "ZuvoLauncher"),
                launcher->record.argv[0]);
    }
  }
}

// A host that ends while the service runs and a launcher is connected, and
// one that unloads the library meanwhile.
ZUVO_TEST_CHILD(SdkHostEnds) {
  const std::string mode = args.at(0);
  const int status = std::atoi(args.at(1).c_str());
  LauncherHub hub;
  SdkApi api;
  std::string error;
  if (!hub.Start() || !api.Load(SdkBundleLibrary(), &error)) return 101;
  // Like a host's callback code, it stays valid until the process is gone.
  CallbackRecorder& recorder = *new CallbackRecorder;
  recorder.Install(api);
  if (api.SetOemId(u"7") != 1 || api.OpenGameGuest(u"g", u"", 0, 0, u"") != 1) return 102;
  LauncherHub::Link* launcher = hub.Accept();
  if (launcher == nullptr || hub.Command(launcher, "join").rfind("joined", 0) != 0) return 103;
  CallbackCall call;
  if (hub.Command(launcher, "send {\"message_id\":1}") != "sent 0" || !recorder.Next(&call))
    return 104;
  if (mode == "dlclose") {
    if (!api.library.Close()) return 105;
    // The library stays loaded while its threads run: EVENT still runs its
    // code for this message.
    if (!ModuleIsLoaded(ZUVO_SDK_LIBRARY_NAME)) return 107;
    if (hub.Command(launcher, "send {\"message_id\":2}") != "sent 0" || !recorder.Next(&call) ||
        call.message_id != 2) {
      return 106;
    }
  }
  // Messages keep arriving while the host ends.
  hub.Command(launcher, "send {\"message_id\":3}");
  if (mode == "exit") std::exit(status);
  return status;
}

TEST(SdkHostExitTest, HostEndsCleanlyWithItsOwnStatus) {
  PrivateRuntimeDir runtime;
  const struct {
    const char* mode;
    int status;
  } kCases[] = {{"return", 7}, {"exit", 9}, {"dlclose", 5}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode);
    platform::ChildProcess child = StartChild("SdkHostEnds", {c.mode, std::to_string(c.status)});
    EXPECT_EQ(c.status, WaitChild(child, 60000));
  }
}

// A host that loads the library, signs in, opens a game (the launcher joins
// the service), unloads and frees it, over and over: each load starts from
// fresh state, and nothing is left behind once it is freed (the library is
// unloaded, and the process has as many threads and handles as before).
TEST(SdkUnloadTest, EachLoadStartsFreshAndEachFreeUnloadsIt) {
  ZUVO_SKIP_UNLOAD_UNDER_LEAK_CHECK();
  ZUVO_RUN_ISOLATED();
  PrivateRuntimeDir runtime;
  CallbackRecorder recorder;
  ProcessCensus first;
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      LauncherHub hub;
      ASSERT_TRUE(hub.Start());
      SdkApi api;
      std::string error;
      ASSERT_TRUE(api.Load(SdkBundleLibrary(), &error)) << error;
      ASSERT_TRUE(ModuleIsLoaded(ZUVO_SDK_LIBRARY_NAME));
      recorder.Install(api);
      // No OEM id yet: nothing of the last round's state is left.
      EXPECT_EQ(0, api.SendMsgToZuvoGame(1, u"", 0, u""));
      ASSERT_EQ(1, api.SetOemId(u"7"));
      ASSERT_EQ(1, api.SetUserCookie(u"n", u"5", u"ck"));
      // Within 3 s of the last round's launch: a fresh throttle lets it go.
      ASSERT_EQ(1, api.OpenGame(u"g", u"", 0, 0));
      LauncherHub::Link* launcher = hub.Accept();
      ASSERT_NE(nullptr, launcher);
      ASSERT_EQ("joined", hub.Command(launcher, "join").substr(0, 6));
      ASSERT_EQ("sent 0", hub.Command(launcher, "send {\"message_id\":3}"));
      CallbackCall call;
      ASSERT_TRUE(recorder.Next(&call));
      EXPECT_EQ(3, call.message_id);
      EXPECT_EQ(0, api.OnUnload());
      EXPECT_TRUE(hub.Dismiss(launcher));
      ASSERT_TRUE(api.library.Close());
      EXPECT_FALSE(ModuleIsLoaded(ZUVO_SDK_LIBRARY_NAME)) << "still loaded after the free";
    }
    const ProcessCensus now = TakeProcessCensus();
    if (round == 0) {
      first = now;
    } else {
      EXPECT_EQ(first.threads, now.threads);
      EXPECT_EQ(first.handles, now.handles);
      if (!(first == now)) break;
    }
  }
}

}  // namespace
}  // namespace zuvo_test
