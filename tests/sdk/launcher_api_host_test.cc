// Launchers on the public launcher API, started by the SDK as a host meets
// it: the bundled sample and a plain C launcher each lie as ZuvoLauncher
// beside a copy of the SDK library. Each joins and delivers its login message
// to the host's callback; the sample also serves a request handed over by a
// later instance through the SDK's service.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Platform/process.h"
#include "sdk/support/isolation.h"
#include "sdk/support/sdk_host.h"

namespace zuvo_test {
namespace {

std::string BundleLibrary(const std::string& bundle) {
  const std::string exe = platform::CurrentExecutablePath();
  return exe.substr(0, exe.find_last_of("/\\") + 1) + bundle + "/" ZUVO_SDK_LIBRARY_NAME;
}

class LauncherApiHostTest : public testing::Test {
 protected:
  // Loads the SDK beside the launcher of `bundle`, signs user 5 in with a
  // cookie, and opens a game.
  void OpenGameWith(const std::string& bundle) {
    runtime_ = std::make_unique<PrivateRuntimeDir>();
    std::string error;
    ASSERT_TRUE(api_.Load(BundleLibrary(bundle), &error)) << error;
    recorder_ = std::make_unique<CallbackRecorder>();
    recorder_->Install(api_);
    ASSERT_EQ(1, api_.SetOemId(u"7"));
    ASSERT_EQ(1, api_.SetUserLoginInfo(u"n", 5, 0, u"ck-secret", 0, 0));
    ASSERT_EQ(1, api_.OpenGame(u"g", u"s1", 0, 0));
  }

  void TearDown() override {
    if (!InIsolatedProcess() || api_.OnUnload == nullptr) return;
    api_.OnUnload();
    recorder_.reset();
  }

  CallbackCall NextCall() {
    CallbackCall call;
    EXPECT_TRUE(recorder_->Next(&call)) << "no callback arrived";
    return call;
  }

  std::unique_ptr<PrivateRuntimeDir> runtime_;
  SdkApi api_;
  std::unique_ptr<CallbackRecorder> recorder_;
};

TEST_F(LauncherApiHostTest, PlainLauncherDeliversItsLogin) {
  ZUVO_RUN_ISOLATED();
  OpenGameWith(ZUVO_PLAIN_LAUNCHER_BUNDLE);
  const CallbackCall call = NextCall();
  EXPECT_EQ(CallbackCall::kLogin, call.kind);
  // The cookie came back to the launcher, wherever it travelled.
  EXPECT_EQ(u"plain uid=5 cookie=ck-secret game=g-s1", call.content);
  EXPECT_FALSE(call.on_host_thread);
}

TEST_F(LauncherApiHostTest, SampleLauncherDeliversItsLoginAndServesHandovers) {
  ZUVO_RUN_ISOLATED();
  OpenGameWith(ZUVO_SAMPLE_LAUNCHER_BUNDLE);
  CallbackCall call = NextCall();
  EXPECT_EQ(CallbackCall::kLogin, call.kind);
  EXPECT_EQ(u"uid=5&from:sample", call.content);
  call = NextCall();
  EXPECT_EQ(CallbackCall::kEvent, call.kind);
  EXPECT_EQ(1001, call.message_id);
  EXPECT_NE(std::u16string::npos, call.content.find(u"open game g-s1")) << U8(call.content);
  EXPECT_NE(std::u16string::npos, call.content.find(u"credentials: cookie")) << U8(call.content);

  // The sample runs: the next request starts a second instance at once (no
  // throttle), which hands it over to the first one.
  ASSERT_EQ(1, api_.OpenGame(u"h", u"", 0, 0));
  call = NextCall();
  EXPECT_EQ(CallbackCall::kEvent, call.kind);
  EXPECT_EQ(1002, call.message_id);
  EXPECT_NE(std::u16string::npos, call.content.find(u"now showing open game h")) << U8(call.content);
  // A message whose content is "exit" ends it.
  ASSERT_EQ(1, api_.SendMsgToZuvoGame(3, u"exit", 1, nullptr));
  call = NextCall();
  EXPECT_EQ(CallbackCall::kEvent, call.kind);
  EXPECT_EQ(1009, call.message_id);
  EXPECT_EQ(u"bye", call.content);
}

}  // namespace
}  // namespace zuvo_test
