// Windows named mutexes: kernel mutexes in the Global\ namespace, as the
// launcher and other processes find them.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Modules/Platform/win/win_test_support.h"
#include "Platform/named_mutex.h"
#include "Platform/process.h"
#include "Platform/win_error.h"
#include "support/child.h"

namespace {

std::string Name(const std::string& tag) {
  return "zuvo-win-" + tag + "-" + std::to_string(GetCurrentProcessId());
}

// Creates or opens mutex args[0], reports 'n' (new), 'e' (existed) or 'f'
// (failed) on channel args[1] in folder args[2], then waits to be killed.
ZUVO_TEST_CHILD(HoldWinMutex) {
  platform::NamedMutex mutex = platform::NamedMutex::CreateOrOpen(args.at(0), nullptr);
  const char* report = !mutex.is_valid() ? "f" : mutex.already_existed() ? "e" : "n";
  if (!zuvo_test::ReportChannel::Report(args.at(1), args.at(2),
                                        "report-" + std::to_string(GetCurrentProcessId()),
                                        report))
    return 2;
  Sleep(INFINITE);
  return 0;
}

TEST(WinNamedMutexTest, LivesInTheGlobalNamespaceUnderItsOwnName) {
  const std::string name = Name("global");
  const std::wstring global = L"Global\\" + zuvo_test::Wide(name);
  platform::NamedMutex mutex = platform::NamedMutex::CreateOrOpen(name, nullptr);
  ASSERT_TRUE(mutex.is_valid());

  HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, global.c_str());
  ASSERT_NE(nullptr, opened) << "a peer opening Global\\" << name << " finds it";
  // Not owned: anyone may take and give it back.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(opened, 0));
  ReleaseMutex(opened);
  CloseHandle(opened);

  // A mutex a peer made under the full name is the same one.
  const std::string peer_name = Name("peer");
  HANDLE peer =
      CreateMutexW(nullptr, FALSE, (L"Global\\" + zuvo_test::Wide(peer_name)).c_str());
  ASSERT_NE(nullptr, peer);
  EXPECT_TRUE(platform::NamedMutexExists(peer_name));
  uint32_t error = 0;
  platform::NamedMutex ours = platform::NamedMutex::CreateOrOpen(peer_name, &error);
  EXPECT_TRUE(ours.already_existed());
  EXPECT_EQ(platform::kErrorAlreadyExists, error);
  CloseHandle(peer);
}

// Asking leaves no handle behind: a launcher starting right after the query
// must see itself as the first.
TEST(WinNamedMutexTest, ExistsQueryLeavesNoHandle) {
  const std::string name = Name("probe");
  EXPECT_FALSE(platform::NamedMutexExists(name));
  HANDLE created =
      CreateMutexW(nullptr, FALSE, (L"Global\\" + zuvo_test::Wide(name)).c_str());
  ASSERT_NE(nullptr, created);
  EXPECT_NE(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
  EXPECT_TRUE(platform::NamedMutexExists(name));
  CloseHandle(created);
  EXPECT_FALSE(platform::NamedMutexExists(name)) << "the query held nothing open";
}

// A name that another kind of object holds is an error, not a mutex.
TEST(WinNamedMutexTest, AnotherObjectUnderTheNameIsAnError) {
  const std::string name = Name("event");
  HANDLE event =
      CreateEventW(nullptr, TRUE, FALSE, (L"Global\\" + zuvo_test::Wide(name)).c_str());
  ASSERT_NE(nullptr, event);
  uint32_t error = 0;
  EXPECT_FALSE(platform::NamedMutex::CreateOrOpen(name, &error).is_valid());
  EXPECT_NE(platform::kErrorSuccess, error);
  EXPECT_FALSE(platform::NamedMutexExists(name, &error));
  EXPECT_NE(platform::kErrorSuccess, error);
  CloseHandle(event);
}

TEST(WinNamedMutexTest, KilledHoldersReleaseAndRacingCreatorsAgree) {
  constexpr size_t kCreators = 4;
  zuvo_test::ReportChannel channel;
  const std::string name = Name("race");
  std::vector<platform::ChildProcess> creators;
  for (size_t i = 0; i < kCreators; ++i)
    creators.push_back(
        zuvo_test::StartChild("HoldWinMutex", {name, channel.name(), channel.dir()}));
  for (size_t i = 0; i < kCreators; ++i) ASSERT_TRUE(channel.WaitForReport());
  std::string reports;
  for (platform::ChildProcess& creator : creators)
    reports += zuvo_test::ReadWholeFile(channel.dir() + "\\report-" +
                                        std::to_string(creator.pid()));
  ASSERT_EQ(kCreators, reports.size()) << reports;
  EXPECT_EQ(1, std::count(reports.begin(), reports.end(), 'n')) << reports;
  EXPECT_EQ(static_cast<long>(kCreators - 1),
            std::count(reports.begin(), reports.end(), 'e'))
      << reports;
  EXPECT_TRUE(platform::NamedMutexExists(name));
  for (platform::ChildProcess& creator : creators) {
    creator.Kill();
    EXPECT_EQ(128 + 9, zuvo_test::WaitChild(creator));
  }
  EXPECT_FALSE(platform::NamedMutexExists(name));
}

}  // namespace
