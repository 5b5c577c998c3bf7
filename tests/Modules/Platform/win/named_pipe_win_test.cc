// Named pipes on Win32, what is Windows' own: the pipe is the OS's pipe of
// its name with the channel's flags and sizes, only its user may open it,
// it rejects remote clients but not local ones, a busy instance refuses a
// second client, and writes without a packet are WriteFile calls whose
// completion the OS does not queue.
#include "Platform/named_pipe.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Modules/Platform/named_pipe_test_support.h"
#include "Modules/Platform/win/win_test_support.h"
#include "Platform/win_error.h"
#include "support/child.h"

namespace platform {
namespace {

using pipe_test::NamedPipeTest;
using pipe_test::NextPacket;
using pipe_test::Op;
using pipe_test::PipeName;
using pipe_test::ReadExactly;
using pipe_test::Started;
using pipe_test::WriteAll;
using zuvo_test::Wide;

// A client as another program would open it, with the channel's flags;
// sends one byte and expects one back.
ZUVO_TEST_CHILD(RawLocalClient) {
  HANDLE pipe = CreateFileW(Wide(args.at(0)).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                            nullptr, OPEN_EXISTING, 0x40110000, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return 10;
  OVERLAPPED o = {};
  o.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD n = 0;
  bool sent = (WriteFile(pipe, "p", 1, nullptr, &o) || GetLastError() == ERROR_IO_PENDING) &&
              GetOverlappedResult(pipe, &o, &n, TRUE) && n == 1;
  char c = 0;
  bool got = sent && (ReadFile(pipe, &c, 1, nullptr, &o) || GetLastError() == ERROR_IO_PENDING) &&
             GetOverlappedResult(pipe, &o, &n, TRUE) && n == 1 && c == 'q';
  CloseHandle(o.hEvent);
  CloseHandle(pipe);
  return !sent ? 11 : got ? 0 : 12;
}

// The user the process runs as.
std::vector<BYTE> ProcessUser() {
  std::vector<BYTE> user;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return user;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  user.resize(size);
  if (!GetTokenInformation(token, TokenUser, user.data(), size, &size)) user.clear();
  CloseHandle(token);
  return user;
}

TEST_F(NamedPipeTest, PipeIsTheWin32PipeOfItsNameWithTheChannelsShape) {
  const std::string name = PipeName("chrome.4660.0." + std::to_string(GetCurrentProcessId()));
  std::unique_ptr<NamedPipe> server = Server(name);
  ASSERT_TRUE(server);

  // First instance only, and one instance: the OS refuses another server of
  // the name, whatever it asks for.
  HANDLE second = CreateNamedPipeW(Wide(name).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                   PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
  EXPECT_EQ(second, INVALID_HANDLE_VALUE);
  if (second != INVALID_HANDLE_VALUE) CloseHandle(second);

  HANDLE raw = CreateFileW(Wide(name).c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL,
                           0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(raw, INVALID_HANDLE_VALUE) << GetLastError();
  Op connect;
  EXPECT_FALSE(server->Connect(&connect.overlapped));
  EXPECT_EQ(GetLastIoError(), kErrorPipeConnected);

  DWORD flags = 0, out_size = 0, in_size = 0, instances = 0;
  ASSERT_TRUE(GetNamedPipeInfo(raw, &flags, &out_size, &in_size, &instances));
  EXPECT_EQ(flags & PIPE_TYPE_MESSAGE, 0u) << "byte mode";
  EXPECT_EQ(out_size, kPipeBufferSize);
  EXPECT_EQ(in_size, kPipeBufferSize);
  EXPECT_EQ(instances, 1u);

  // Only the creating user may open it: one ACE, allowing that user.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(raw, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr) << "a null DACL lets everyone in";
  ASSERT_EQ(dacl->AceCount, 1u);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  std::vector<BYTE> user = ProcessUser();
  ASSERT_FALSE(user.empty());
  EXPECT_TRUE(EqualSid(&allowed->SidStart, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid));
  LocalFree(descriptor);

  // Bytes from the OS's client reach the NamedPipe.
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(raw, "w", 1, &written, nullptr));
  char c = 0;
  Op read;
  EXPECT_TRUE(Started(server->Read(&c, 1, &read.overlapped)));
  CompletionPacket packet;
  ASSERT_TRUE(NextPacket(port_, &packet));
  EXPECT_EQ(packet.overlapped, &read.overlapped);
  EXPECT_EQ(c, 'w');
  CloseHandle(raw);
}

// Remote clients are refused; a client of another process on this machine,
// opening the name as the channel does, still connects and talks.
TEST_F(NamedPipeTest, LocalClientOfAnotherProcessConnectsToARemoteRejectingPipe) {
  const std::string name = PipeName("chrome.zuvogame_sdk-" + std::to_string(GetCurrentProcessId()));
  std::unique_ptr<NamedPipe> server = Server(name);
  ASSERT_TRUE(server);
  Op connect;
  EXPECT_FALSE(server->Connect(&connect.overlapped));
  ASSERT_EQ(GetLastIoError(), kErrorIoPending);
  platform::ChildProcess child = zuvo_test::StartChild("RawLocalClient", {name});
  CompletionPacket packet;
  ASSERT_TRUE(NextPacket(port_, &packet));
  EXPECT_EQ(packet.overlapped, &connect.overlapped);
  EXPECT_EQ(packet.error, 0u);
  std::vector<char> got;
  ASSERT_TRUE(ReadExactly(port_, *server, 1, &got));
  EXPECT_EQ(got[0], 'p');
  ASSERT_TRUE(WriteAll(port_, *server, std::vector<char>{'q'}));
  EXPECT_EQ(zuvo_test::WaitChild(child), 0);
}

// One client per instance: a second one is refused while the first is
// served, and a closed instance is gone for every process at once.
TEST_F(NamedPipeTest, SecondClientOfAServedInstanceIsBusy) {
  std::unique_ptr<NamedPipe> server;
  std::unique_ptr<NamedPipe> client;
  ConnectedPair(&server, &client);
  EXPECT_EQ(NamedPipe::OpenClient(name_), nullptr);
  EXPECT_EQ(GetLastIoError(), kErrorPipeBusy);
  server.reset();
  EXPECT_EQ(NamedPipe::OpenClient(name_), nullptr);
  EXPECT_EQ(GetLastIoError(), kErrorFileNotFound);
  platform::ChildProcess child = zuvo_test::StartChild("TryCreateServer", {name_});
  EXPECT_EQ(zuvo_test::WaitChild(child), 1) << "the name is free for another process";
}

// Writes without a packet: none for a write done at once nor for one that
// waits for the reader (its bytes copied, its caller's buffer free at once),
// in the pipe's order with the port's writes made after them; refused while
// one still waits, on a pipe without a port and on a server without client.
TEST_F(NamedPipeTest, WriteNowQueuesNoPacketAndKeepsThePipesOrder) {
  ASSERT_TRUE(NamedPipe::SupportsWriteNow());
  std::unique_ptr<NamedPipe> server;
  std::unique_ptr<NamedPipe> client;
  ConnectedPair(&server, &client);
  const std::vector<char> small = pipe_test::Pattern(100, 3);
  std::thread writer([&] { EXPECT_TRUE(client->WriteNow(small.data(), 100)); });
  writer.join();
  EXPECT_TRUE(Quiet()) << "no packet for a write done at once";
  std::vector<char> got;
  ASSERT_TRUE(ReadExactly(port_, *server, small.size(), &got));
  EXPECT_TRUE(got == small);

  // Far more than the pipe holds: it waits for the reader.
  std::vector<char> first = pipe_test::Pattern(1 << 20, 5);
  ASSERT_TRUE(client->WriteNow(first.data(), static_cast<uint32_t>(first.size())));
  const std::vector<char> expected_first = first;
  std::fill(first.begin(), first.end(), 'x');  // the pipe wrote from its own copy
  EXPECT_FALSE(client->WriteNow("z", 1)) << "the last one still waits";
  const std::vector<char> second = pipe_test::Pattern(1000, 9);
  Op write;
  ASSERT_TRUE(Started(
      client->Write(second.data(), static_cast<uint32_t>(second.size()), &write.overlapped)));
  std::vector<char> expected = expected_first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_TRUE(pipe_test::ReadBehindWrite(port_, *server, expected, &write.overlapped,
                                         static_cast<uint32_t>(second.size())));
  EXPECT_TRUE(Quiet());
  EXPECT_TRUE(client->WriteNow("z", 1)) << "nothing waits any more";
  ASSERT_TRUE(ReadExactly(port_, *server, 1, &got));
  EXPECT_EQ(got[0], 'z');

  std::unique_ptr<NamedPipe> lonely = Server(name_ + "2");
  ASSERT_TRUE(lonely);
  EXPECT_FALSE(lonely->WriteNow("y", 1)) << "a server without a client";
  std::unique_ptr<NamedPipe> loose = NamedPipe::OpenClient(name_ + "2");
  ASSERT_TRUE(loose);
  EXPECT_FALSE(loose->WriteNow("y", 1)) << "a pipe without a port";
}

// A pipe closed while a write without a packet waits for the reader ends it
// (the OS no longer reads the pipe's copy) and the peer sees the pipe end.
TEST_F(NamedPipeTest, ClosingEndsAWriteNowThatWaits) {
  std::unique_ptr<NamedPipe> server;
  std::unique_ptr<NamedPipe> client;
  ConnectedPair(&server, &client);
  const std::vector<char> big = pipe_test::Pattern(1 << 20, 7);
  ASSERT_TRUE(client->WriteNow(big.data(), static_cast<uint32_t>(big.size())));
  client.reset();
  EXPECT_TRUE(Quiet()) << "no packet for the ended write";
  char buffer[65536];
  for (;;) {
    Op read;
    if (!server->Read(buffer, sizeof(buffer), &read.overlapped) &&
        GetLastIoError() != kErrorIoPending) {
      EXPECT_EQ(GetLastIoError(), kErrorBrokenPipe);
      break;
    }
    CompletionPacket packet;
    ASSERT_TRUE(NextPacket(port_, &packet));
    ASSERT_EQ(packet.overlapped, &read.overlapped);
    if (packet.error != 0) {
      EXPECT_EQ(packet.error, kErrorBrokenPipe);
      break;
    }
  }
}

TEST_F(NamedPipeTest, NamesOutsideThePipeFolderAreRefused) {
  const struct {
    const char* what;
    std::string name;
    uint32_t create_error;  // 0: creation works
  } kCases[] = {
      {"prefix in another case", "\\\\.\\PIPE\\" + tail_, 0},
      {"no pipe prefix", tail_, kErrorInvalidName},
      {"empty name", PipeName(""), kErrorInvalidName},
      {"a file path", "C:\\" + tail_, kErrorInvalidName},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<NamedPipe> server = NamedPipe::CreateServer(c.name);
    EXPECT_EQ(server != nullptr, c.create_error == 0);
    if (!server) {
      EXPECT_EQ(GetLastIoError(), c.create_error);
      EXPECT_EQ(NamedPipe::OpenClient(c.name), nullptr);
      EXPECT_EQ(GetLastIoError(), c.create_error);
      continue;
    }
    EXPECT_NE(NamedPipe::OpenClient(PipeName(tail_)), nullptr) << "names ignore case";
  }
}

}  // namespace
}  // namespace platform
