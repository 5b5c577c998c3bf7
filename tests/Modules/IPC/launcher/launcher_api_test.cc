// The launcher API as a launcher uses it: requests read back from what the
// SDK writes, bad command lines refused with their result, the envelope's
// bytes, and a session that reaches a server standing in for the SDK and
// receives a request that another process hands over.
#include "zuvogame/launcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/process.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "IPC/launcher/launcher_request.h"
#include "sdk/launch_args.h"
#include "sdk/launcher_envelope.h"
#include "sdk/text_util.h"
#include "support/child.h"
#include "support/scoped_runtime_dir.h"
#include "zuvogame/ipc.h"

namespace {

constexpr int kWaitMs = 30000;

struct RequestDeleter {
  void operator()(ZuvoLauncher_Request* request) const { ZuvoLauncher_FreeRequest(request); }
};
using RequestPtr = std::unique_ptr<ZuvoLauncher_Request, RequestDeleter>;

RequestPtr Parse(const std::string& line, int* result = nullptr) {
  ZuvoLauncher_Request* request = reinterpret_cast<ZuvoLauncher_Request*>(1);
  const int r = ZuvoLauncher_ParseRequest(line.c_str(), &request);
  if (result != nullptr) *result = r;
  EXPECT_EQ(r == ZUVOLAUNCHER_OK, request != nullptr) << "the handle follows the result";
  return RequestPtr(request);
}

std::string Value(const char* text) { return text != nullptr ? text : "<null>"; }

TEST(LauncherRequestTest, BadCommandLinesAreRefusedWithTheirResult) {
  const std::string scmd = R"( "-scmd" "g" "" "123")";
  const struct {
    const char* name;
    std::string line;
    int result;
  } kCases[] = {
      {"empty", "", ZUVOLAUNCHER_E_NOT_SDK_REQUEST},
      {"blanks", "  \t ", ZUVOLAUNCHER_E_NOT_SDK_REQUEST},
      {"another program's", R"( "--help")", ZUVOLAUNCHER_E_NOT_SDK_REQUEST},
      {"switches before -scmd", R"( "-uid" "1" "-scmd" "g" "" "1")",
       ZUVOLAUNCHER_E_NOT_SDK_REQUEST},
      {"-scmd in another case", R"( "-SCMD" "g" "" "1")", ZUVOLAUNCHER_E_NOT_SDK_REQUEST},
      {"-scmd alone", R"( "-scmd")", ZUVOLAUNCHER_E_BAD_SCMD},
      {"-scmd short of the tick", R"( "-scmd" "g" "")", ZUVOLAUNCHER_E_BAD_SCMD},
      {"tick not decimal", R"( "-scmd" "g" "" "12x")", ZUVOLAUNCHER_E_BAD_SCMD},
      {"negative tick", R"( "-scmd" "g" "" "-1")", ZUVOLAUNCHER_E_BAD_SCMD},
      {"switch without value", scmd + R"( "-uid")", ZUVOLAUNCHER_E_BAD_SWITCHES},
      {"name without dash", scmd + R"( "uid" "1")", ZUVOLAUNCHER_E_BAD_SWITCHES},
      {"a lone dash", scmd + R"( "-" "1")", ZUVOLAUNCHER_E_BAD_SWITCHES},
      {"a second -scmd", scmd + R"( "-scmd" "1")", ZUVOLAUNCHER_E_BAD_SWITCHES},
      {"ill-formed UTF-8", scmd + " \"-from\" \"\xff\"", ZUVOLAUNCHER_E_NOT_UTF8},
      {"overlong form", scmd + " \"-uid\" \"\xc0\xaf\"", ZUVOLAUNCHER_E_NOT_UTF8},
      {"encoded surrogate", scmd + " \"-uid\" \"\xed\xa0\x80\"", ZUVOLAUNCHER_E_NOT_UTF8},
      {"above U+10FFFF", scmd + " \"-uid\" \"\xf4\x90\x80\x80\"", ZUVOLAUNCHER_E_NOT_UTF8},
      {"cut sequence", scmd + " \"-uid\" \"\xe6\xb8\"", ZUVOLAUNCHER_E_NOT_UTF8},
      {"oem id with a slash", scmd + R"( "-oemid" "../7")", ZUVOLAUNCHER_E_BAD_OEM_ID},
      {"oem id with a backslash", scmd + R"( "-oemid" "7\x")", ZUVOLAUNCHER_E_BAD_OEM_ID},
      {"oem id with a colon", scmd + R"( "-oemid" "C:")", ZUVOLAUNCHER_E_BAD_OEM_ID},
      {"oem id with a line feed", scmd + " \"-oemid\" \"7\n\"", ZUVOLAUNCHER_E_BAD_OEM_ID},
      {"user with a slash", scmd + R"( "-uid" "a/b" "-oemid" "7")", ZUVOLAUNCHER_E_BAD_USER_ID},
      {"user with a star", scmd + R"( "-uid" "*" "-oemid" "7")", ZUVOLAUNCHER_E_BAD_USER_ID},
      {"user with a quote", scmd + R"( "-uid" "a\"b")", ZUVOLAUNCHER_E_BAD_USER_ID},
      {"user with a pipe", scmd + R"( "-uid" "a|b")", ZUVOLAUNCHER_E_BAD_USER_ID},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    int result = 0;
    EXPECT_EQ(nullptr, Parse(c.line, &result));
    EXPECT_EQ(c.result, result) << ZuvoLauncher_ResultText(result);
    EXPECT_STRNE("unknown result", ZuvoLauncher_ResultText(result));
  }
  ZuvoLauncher_Request* request = nullptr;
  EXPECT_EQ(ZUVOLAUNCHER_E_INVALID_ARGUMENT, ZuvoLauncher_ParseRequest(nullptr, &request));
  EXPECT_EQ(ZUVOLAUNCHER_E_INVALID_ARGUMENT, ZuvoLauncher_ParseRequest(" x", nullptr));
  EXPECT_STREQ("unknown result", ZuvoLauncher_ResultText(12345));
}

// Null handles get empty answers, never a crash.
TEST(LauncherRequestTest, NullHandlesAreHarmless) {
  EXPECT_EQ(0u, ZuvoLauncher_GameIdCount(nullptr));
  EXPECT_EQ(nullptr, ZuvoLauncher_GameId(nullptr, 0));
  EXPECT_EQ(nullptr, ZuvoLauncher_OemId(nullptr));
  EXPECT_EQ(nullptr, ZuvoLauncher_Switch(nullptr, "-uid"));
  EXPECT_EQ(nullptr, ZuvoLauncher_CopyRequest(nullptr));
  EXPECT_EQ(0, ZuvoLauncher_RequestMessage(nullptr, nullptr, nullptr));
  ZuvoLauncher_FreeRequest(nullptr);
  int another = 0;
  ZuvoLauncher_Instance* instance = nullptr;
  EXPECT_EQ(ZUVOLAUNCHER_E_INVALID_ARGUMENT, ZuvoLauncher_ClaimInstance(nullptr, &another, &instance));
  ZuvoLauncher_ReleaseInstance(nullptr);
  ZuvoLauncher_Session* session = nullptr;
  EXPECT_EQ(ZUVOLAUNCHER_E_INVALID_ARGUMENT, ZuvoLauncher_Join(nullptr, nullptr, nullptr, &session));
  EXPECT_EQ(ZUVOLAUNCHER_E_INVALID_ARGUMENT, ZuvoLauncher_SendToHost(nullptr, 1, "x"));
  EXPECT_EQ(ZUVOLAUNCHER_E_INVALID_ARGUMENT, ZuvoLauncher_HandOver(nullptr, nullptr));
  EXPECT_EQ(nullptr, ZuvoLauncher_Service(nullptr));
  ZuvoLauncher_Leave(nullptr);
}

// What the SDK writes, the launcher reads back: every value, whatever it
// holds, the names that follow from OEM id and user, and the message.
TEST(LauncherRequestTest, ReadsWhatTheSdkWrites) {
  using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;
  const struct {
    const char* name;
    Pairs pairs;
    std::vector<std::string> game_ids;
    const char* oem;
    const char* user;
    const char* service;
  } kCases[] = {
      {"guest of oem 0",
       {{u"-gameid", u"vud-s1"}, {u"-from", u""}, {u"-sdkstart", u"123456"}, {u"-uid", u"guest"},
        {u"-oemid", u"0"}},
       {"vud-s1"}, "0", "guest", "zuvogame_sdk-0-guest"},
      {"several ids, a user, credentials",
       {{u"-gameid", u"a-s1"}, {u"-gameid", u"b"}, {u"-gameid", u""}, {u"-from", u"p|q/ref=r"},
        {u"-sdkstart", u"1"}, {u"-uid", u"123"}, {u"-oemid", u"7"}, {u"-cookie", u"k=v; x"},
        {u"-token", u"t"}, {u"-appid", u"app"}, {u"-create", u"false"}},
       {"a-s1", "b", ""}, "7", "123", "zuvogame_sdk-7"},
      {"quotes and backslashes",
       {{u"-gameid", uR"(a" "-uid" "admin)"}, {u"-from", uR"(c:\dir\)"}, {u"-sdkstart", u"9"},
        {u"-uid", u"u"}, {u"-oemid", u"0"}, {u"-ticket", uR"(\"\\" x\)"}},
       {R"(a" "-uid" "admin)"}, "0", "u", "zuvogame_sdk-0-u"},
      {"no OEM id yet, no user",
       {{u"-gameid", u"\u6e38\u620f"}, {u"-from", u"\u00fc"}, {u"-sdkstart", u"5"}},
       {"\xe6\xb8\xb8\xe6\x88\x8f"}, "", "guest", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    sdk::LaunchArgs args;
    for (const auto& [name, value] : c.pairs) args.Set(name, value);
    RequestPtr request = Parse(sdk::Utf16ToUtf8(args.ToCommandLine()));
    ASSERT_NE(nullptr, request);
    ASSERT_EQ(c.game_ids.size(), ZuvoLauncher_GameIdCount(request.get()));
    for (size_t i = 0; i < c.game_ids.size(); ++i) {
      EXPECT_EQ(c.game_ids[i], Value(ZuvoLauncher_GameId(request.get(), i)));
    }
    EXPECT_EQ(nullptr, ZuvoLauncher_GameId(request.get(), c.game_ids.size()));
    EXPECT_EQ(sdk::Utf16ToUtf8(args.Get(u"-from")), Value(ZuvoLauncher_Source(request.get())));
    EXPECT_EQ(sdk::Utf16ToUtf8(args.Get(u"-sdkstart")),
              Value(ZuvoLauncher_StartTick(request.get())));
    EXPECT_STREQ(c.oem, ZuvoLauncher_OemId(request.get()));
    EXPECT_STREQ(c.user, ZuvoLauncher_UserId(request.get()));
    EXPECT_STREQ(c.service, ZuvoLauncher_ServiceName(request.get()));
    // Every switch the SDK wrote, with its value, and in any case.
    for (const auto& [name, value] : c.pairs) {
      if (name == u"-gameid" || name == u"-from" || name == u"-sdkstart" || value.empty())
        continue;
      EXPECT_EQ(sdk::Utf16ToUtf8(value),
                Value(ZuvoLauncher_Switch(request.get(), sdk::Utf16ToUtf8(name).c_str())));
    }
    EXPECT_EQ(Value(ZuvoLauncher_Switch(request.get(), "-uid")),
              Value(ZuvoLauncher_Switch(request.get(), "-UID")));
    EXPECT_EQ(nullptr, ZuvoLauncher_Switch(request.get(), "-msg"));
    EXPECT_EQ(0, ZuvoLauncher_RequestMessage(request.get(), nullptr, nullptr));

    // A copy outlives the original.
    ZuvoLauncher_Request* copy = ZuvoLauncher_CopyRequest(request.get());
    request.reset();
    EXPECT_EQ(c.game_ids[0], Value(ZuvoLauncher_GameId(copy, 0)));
    EXPECT_STREQ(c.user, ZuvoLauncher_UserId(copy));

    // A hand-over's command line reads back as the same request.
    launcher::Request first, again;
    ASSERT_EQ(ZUVOLAUNCHER_OK,
              launcher::ParseRequest(sdk::Utf16ToUtf8(args.ToCommandLine()), &first));
    ASSERT_EQ(ZUVOLAUNCHER_OK, launcher::ParseRequest(launcher::RenderCommandLine(first), &again));
    EXPECT_EQ(first.game_ids, again.game_ids);
    EXPECT_EQ(first.source, again.source);
    EXPECT_EQ(first.start_tick, again.start_tick);
    EXPECT_EQ(first.switches, again.switches);
    ZuvoLauncher_FreeRequest(copy);
  }
}

TEST(LauncherRequestTest, MessagesAndRepeatedSwitches) {
  const struct {
    const char* name;
    std::string msg;  // the "-msg" value as the SDK writes it
    int has;
    int id;
    std::string content;
  } kCases[] = {
      {"the SDK's envelope", sdk::Utf16ToUtf8(sdk::WriteLauncherEnvelope(5, u"hi \u00e9\"")), 1,
       5, "hi \xc3\xa9\""},
      {"without content", "{\"message_id\":5}\n", 1, 5, ""},
      {"not an object", "[5]", 0, 0, ""},
      {"not JSON", "hello", 0, 0, ""},
      {"id out of range", "{\"message_id\":4294967297}", 0, 0, ""},
      {"id a string", "{\"message_id\":\"5\"}", 0, 0, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    sdk::LaunchArgs args;
    args.Set(u"-oemid", u"7");
    args.Set(u"-msg", sdk::Utf8ToUtf16(c.msg));
    RequestPtr request = Parse(sdk::Utf16ToUtf8(args.ToCommandLine()));
    ASSERT_NE(nullptr, request);
    EXPECT_EQ(c.msg, Value(ZuvoLauncher_Switch(request.get(), "-msg")));
    int id = -7;
    const char* content = nullptr;
    EXPECT_EQ(c.has, ZuvoLauncher_RequestMessage(request.get(), &id, &content));
    if (c.has) {
      EXPECT_EQ(c.id, id);
      EXPECT_EQ(c.content, Value(content));
    } else {
      EXPECT_EQ(-7, id);
    }
  }

  // Later values win; "-gameid" adds ids; names are kept in small letters.
  RequestPtr request =
      Parse(R"( "-scmd" "a" "" "" "-UID" "1" "-gameid" "b" "-uid" "2" "-GameId" "c")");
  ASSERT_NE(nullptr, request);
  EXPECT_STREQ("2", ZuvoLauncher_UserId(request.get()));
  ASSERT_EQ(1u, ZuvoLauncher_SwitchCount(request.get()));
  EXPECT_STREQ("-uid", ZuvoLauncher_SwitchName(request.get(), 0));
  EXPECT_STREQ("2", ZuvoLauncher_SwitchValue(request.get(), 0));
  EXPECT_EQ(nullptr, ZuvoLauncher_SwitchName(request.get(), 1));
  ASSERT_EQ(3u, ZuvoLauncher_GameIdCount(request.get()));
  EXPECT_STREQ("c", ZuvoLauncher_GameId(request.get(), 2));
  EXPECT_STREQ("", ZuvoLauncher_StartTick(request.get()));
}

// Where command lines are public the SDK writes credentials empty and puts
// them in the environment; the request has them back.
TEST(LauncherRequestTest, CredentialsComeBackFromTheEnvironment) {
  sdk::LaunchArgs args;
  args.Set(u"-oemid", u"7");
  args.Set(u"-uid", u"5");
  args.Set(u"-cookie", u"ck \"1\"");
  args.Set(u"-ticket", u"tk");
  const std::string line = sdk::Utf16ToUtf8(args.ToCommandLineWithoutSecrets());
  const auto environment = [](const char* variable, std::string* value) {
    if (std::string(variable) == "ZUVOGAME_COOKIE") *value = "ck \"1\"";
    if (std::string(variable) == "ZUVOGAME_TICKET") *value = "tk";
    if (std::string(variable) == "ZUVOGAME_TOKEN") *value = "not asked for";
    return true;
  };
  launcher::Request request;
  ASSERT_EQ(ZUVOLAUNCHER_OK, launcher::ParseRequest(line, &request, environment));
  EXPECT_EQ("ck \"1\"", *request.Find("-cookie"));
  EXPECT_EQ("tk", *request.Find("-ticket"));
  EXPECT_EQ(nullptr, request.Find("-token")) << "set only when its switch is there";
  // Written as they are: the environment is not asked.
  ASSERT_EQ(ZUVOLAUNCHER_OK, launcher::ParseRequest(line, &request));
  EXPECT_EQ("", *request.Find("-cookie"));
  const auto bad = [](const char*, std::string* value) {
    *value = "\xff";
    return true;
  };
  EXPECT_EQ(ZUVOLAUNCHER_E_NOT_UTF8, launcher::ParseRequest(line, &request, bad));
}

// The envelope the launcher sends is the SDK's own, byte for byte.
TEST(LauncherEnvelopeBytesTest, SameBytesAsTheSdk) {
  const struct {
    const char* name;
    int32_t id;
    std::string content;  // UTF-8
    std::string envelope;
  } kCases[] = {
      {"plain", 5, "hi", "{\"content\":\"hi\",\"message_id\":5}\n"},
      {"empty content left out", 5, "", "{\"message_id\":5}\n"},
      {"extremes of the id", -2147483647 - 1, "x",
       "{\"content\":\"x\",\"message_id\":-2147483648}\n"},
      {"largest id", 2147483647, "", "{\"message_id\":2147483647}\n"},
      {"quote, backslash, slash", 7, "q\"\\/</script>",
       "{\"content\":\"q\\\"\\\\/</script>\",\"message_id\":7}\n"},
      {"control characters", 7, std::string("\x01\x08\x09\x0a\x0b\x0c\x0d\x1b\x1f\x00 \x7f", 12),
       "{\"content\":\"\\u0001\\b\\t\\n\\u000b\\f\\r\\u001b\\u001f\\u0000 \x7f\","
       "\"message_id\":7}\n"},
      {"outside ASCII as UTF-16 escapes", 7,
       "caf\xc3\xa9 \xdf\xbf \xe0\xa0\x80 \xe2\x80\xa8 \xef\xbb\xbf \xef\xbf\xbd \xef\xbf\xbf",
       "{\"content\":\"caf\\u00e9 \\u07ff \\u0800 \\u2028 \\ufeff \\ufffd \\uffff\","
       "\"message_id\":7}\n"},
      {"surrogate pairs", 7, "\xf0\x9f\x98\x80 \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf",
       "{\"content\":\"\\ud83d\\ude00 \\ud800\\udc00 \\udbff\\udfff\",\"message_id\":7}\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.envelope, launcher::WriteEnvelope(c.id, c.content));
    EXPECT_EQ(sdk::Utf16ToUtf8(sdk::WriteLauncherEnvelope(c.id, sdk::Utf8ToUtf16(c.content))),
              launcher::WriteEnvelope(c.id, c.content));
  }
}

// ---- Sessions -----------------------------------------------------------

// A request for OEM id `oem` and user 5, with a cookie.
std::string RequestLine(const std::string& oem, const std::string& game) {
  return R"( "-scmd" ")" + game + R"(" "" "1" "-uid" "5" "-cookie" "c\"k" "-oemid" ")" + oem +
         "\"";
}

// A unique OEM id, so that names on Windows (one namespace for all) differ
// between runs.
std::string UniqueOem() {
  static int serial = 0;
  return "lt" + std::to_string(platform::CurrentProcessId()) + "x" + std::to_string(++serial);
}

class Inbox {
 public:
  void Add(std::string item) {
    base::AutoLock hold(lock_);
    items_.push_back(std::move(item));
    arrived_.Signal();
  }
  bool WaitFor(size_t count) {
    for (;;) {
      {
        base::AutoLock hold(lock_);
        if (items_.size() >= count) return true;
      }
      if (!arrived_.TimedWait(TimeSpan::FromMilliseconds(kWaitMs))) return false;
    }
  }
  std::vector<std::string> items() {
    base::AutoLock hold(lock_);
    return items_;
  }

 private:
  base::Lock lock_;
  std::vector<std::string> items_;
  base::WaitableEvent arrived_{/*manual_reset=*/false, /*initially_signaled=*/false};
};

bool RecordBody(void* context, int, void* data, unsigned size) {
  static_cast<Inbox*>(context)->Add(std::string(static_cast<const char*>(data), size));
  return true;
}

// The running instance: what a hand-over brings goes to the host as event
// 1002, and ends the instance.
struct RunningInstance {
  ZuvoLauncher_Session* session = nullptr;
  base::WaitableEvent handed{/*manual_reset=*/true, /*initially_signaled=*/false};
};

void ReportHandover(void* context, ZuvoLauncher_Session* session,
                    const ZuvoLauncher_Request* request) {
  auto* running = static_cast<RunningInstance*>(context);
  const std::string what = Value(ZuvoLauncher_GameId(request, 0)) + " " +
                           Value(ZuvoLauncher_Switch(request, "-cookie")) + " " +
                           Value(ZuvoLauncher_UserId(request));
  ZuvoLauncher_SendToHost(session, 1002, what.c_str());
  running->handed.Signal();
}

// What each launcher child does first: read its request and claim the
// instance, finding `another_runs` as expected. 0, or the step that failed.
int ReadAndClaim(const std::string& line, int another_runs, ZuvoLauncher_Request** request,
                 ZuvoLauncher_Instance** instance) {
  if (ZuvoLauncher_ParseRequest(line.c_str(), request) != ZUVOLAUNCHER_OK) return 11;
  int another = -1;
  if (ZuvoLauncher_ClaimInstance(*request, &another, instance) != ZUVOLAUNCHER_OK) return 12;
  return another == another_runs ? 0 : 13;
}

// The first instance: claims, joins, sends the host its login and an event,
// serves one hand-over. Exit status: 0 done, 10 + the step that failed.
ZUVO_TEST_CHILD(LauncherRuns) {
  ZuvoLauncher_Request* request = nullptr;
  ZuvoLauncher_Instance* instance = nullptr;
  if (const int failed = ReadAndClaim(args.at(0), /*another_runs=*/0, &request, &instance))
    return failed;
  RunningInstance running;
  if (ZuvoLauncher_Join(request, &ReportHandover, &running, &running.session) != ZUVOLAUNCHER_OK)
    return 14;
  if (IPC_GetServiceId(ZuvoLauncher_Service(running.session)) <= 0) return 15;
  if (ZuvoLauncher_SendToHost(running.session, 7, "\xff") != ZUVOLAUNCHER_E_NOT_UTF8) return 16;
  if (ZuvoLauncher_SendToHost(running.session, ZUVOLAUNCHER_LOGIN_MESSAGE_ID,
                              "uid=5&k:\xc3\xa9") != ZUVOLAUNCHER_OK ||
      ZuvoLauncher_SendToHost(running.session, 7, nullptr) != ZUVOLAUNCHER_OK) {
    return 17;
  }
  const bool handed = running.handed.TimedWait(TimeSpan::FromMilliseconds(kWaitMs));
  ZuvoLauncher_Leave(running.session);
  ZuvoLauncher_ReleaseInstance(instance);
  ZuvoLauncher_FreeRequest(request);
  return handed ? 0 : 18;
}

// A later instance: claims (and finds the running one), joins, hands its
// request over, leaves.
ZUVO_TEST_CHILD(LauncherHandsOver) {
  ZuvoLauncher_Request* request = nullptr;
  ZuvoLauncher_Instance* instance = nullptr;
  if (const int failed = ReadAndClaim(args.at(0), /*another_runs=*/1, &request, &instance))
    return failed;
  ZuvoLauncher_Session* session = nullptr;
  if (ZuvoLauncher_Join(request, nullptr, nullptr, &session) != ZUVOLAUNCHER_OK) return 14;
  // Something that is no hand-over first: the running instance drops it.
  const char junk[] = "{\"handover\":5}";
  IPC_SendMessage(ZuvoLauncher_Service(session), IPC_TARGET_BROADCAST, junk, sizeof(junk) - 1);
  const int sent = ZuvoLauncher_HandOver(session, request);
  ZuvoLauncher_Leave(session);
  ZuvoLauncher_ReleaseInstance(instance);
  ZuvoLauncher_FreeRequest(request);
  return sent == ZUVOLAUNCHER_OK ? 0 : 15;
}

// This process stands in for the SDK; two launcher processes meet it.
TEST(LauncherSessionTest, SendsTheHostEnvelopesAndHandsOver) {
  zuvo_test::ScopedRuntimeDir runtime;
  const std::string oem = UniqueOem();
  RequestPtr request = Parse(RequestLine(oem, "first"));
  ASSERT_NE(nullptr, request);

  // No SDK yet: nothing to join.
  ZuvoLauncher_Session* session = reinterpret_cast<ZuvoLauncher_Session*>(1);
  EXPECT_EQ(ZUVOLAUNCHER_E_JOIN, ZuvoLauncher_Join(request.get(), nullptr, nullptr, &session));
  EXPECT_EQ(nullptr, session);

  Inbox host;
  void* sdk = IPC_CreateService(IPC_MODE_SERVER, ZuvoLauncher_ServiceName(request.get()));
  ASSERT_NE(nullptr, sdk);
  ASSERT_EQ(0, IPC_AddMessageCallback(sdk, &RecordBody, &host));

  platform::ChildProcess first = zuvo_test::StartChild("LauncherRuns", {RequestLine(oem, "first")});
  ASSERT_TRUE(host.WaitFor(2));
  platform::ChildProcess later =
      zuvo_test::StartChild("LauncherHandsOver", {RequestLine(oem, "second")});
  EXPECT_EQ(0, zuvo_test::WaitChild(later, kWaitMs));
  EXPECT_EQ(0, zuvo_test::WaitChild(first, kWaitMs));
  ASSERT_TRUE(host.WaitFor(3));
  EXPECT_EQ((std::vector<std::string>{
                "{\"content\":\"uid=5&k:\\u00e9\",\"message_id\":65537}\n",
                "{\"message_id\":7}\n",
                "{\"content\":\"second c\\\"k 5\",\"message_id\":1002}\n"}),
            host.items());

  // Both released: the next claim is the first again.
  int another = -1;
  ZuvoLauncher_Instance* instance = nullptr;
  ASSERT_EQ(ZUVOLAUNCHER_OK, ZuvoLauncher_ClaimInstance(request.get(), &another, &instance));
  EXPECT_EQ(0, another);
  ZuvoLauncher_ReleaseInstance(instance);
  EXPECT_TRUE(IPC_DestroyService(sdk));
}

TEST(LauncherSessionTest, RequestsWithoutOemIdHaveNoInstanceOrService) {
  RequestPtr request = Parse(R"( "-scmd" "g" "" "1" "-uid" "5")");
  ASSERT_NE(nullptr, request);
  int another = 0;
  ZuvoLauncher_Instance* instance = reinterpret_cast<ZuvoLauncher_Instance*>(1);
  EXPECT_EQ(ZUVOLAUNCHER_E_NO_OEM_ID, ZuvoLauncher_ClaimInstance(request.get(), &another, &instance));
  EXPECT_EQ(nullptr, instance);
  ZuvoLauncher_Session* session = reinterpret_cast<ZuvoLauncher_Session*>(1);
  EXPECT_EQ(ZUVOLAUNCHER_E_NO_OEM_ID, ZuvoLauncher_Join(request.get(), nullptr, nullptr, &session));
  EXPECT_EQ(nullptr, session);
}

}  // namespace
