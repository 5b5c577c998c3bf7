// Thread names as Linux keeps them (the kernel's comm); Windows names threads
// for an attached debugger only.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/synchronization/waitable_event.h"
#include "base/threading/platform_thread.h"

namespace {

class NameRecorder : public base::PlatformThread::Delegate {
 public:
  void ThreadMain() override {
    const uint32_t id = base::PlatformThread::CurrentId();
    base::PlatformThread::SetName("RecorderThread");
    std::ifstream comm("/proc/self/task/" + std::to_string(id) + "/comm");
    std::getline(comm, name);
  }
  std::string name;
};

TEST(PlatformThreadNameTest, SetNameNamesTheCallingThread) {
  NameRecorder recorder;
  base::PlatformThreadHandle handle;
  ASSERT_TRUE(base::PlatformThread::Create(0, &recorder, &handle));
  base::PlatformThread::Join(handle);
  EXPECT_EQ("RecorderThread", recorder.name);
}

}  // namespace
