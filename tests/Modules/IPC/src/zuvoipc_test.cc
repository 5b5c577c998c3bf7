// The zuvoipc tool: its command line, `serve` and `send` against each other,
// and `send --to` towards a client (posix/ has `serve` ending on signals).
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc_service_test_util.h"
#include "support/child.h"
#include "zuvogame/ipc.h"

#ifdef ZUVO_ZUVOIPC

namespace ipc_service_test {
namespace {

int RunTool(const std::vector<std::string>& args) {
  platform::ChildProcess tool;
  if (!tool.Start(ZUVO_ZUVOIPC, args)) return -1;
  return zuvo_test::WaitChild(tool, kWaitMs);
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "from ID: ..." -> ID, or -1.
int SenderOf(const std::string& line) {
  if (line.compare(0, 5, "from ") != 0) return -1;
  return std::atoi(line.c_str() + 5);
}

std::string Body(const std::string& line) {
  const size_t colon = line.find(": ");
  return colon == std::string::npos ? std::string() : line.substr(colon + 2);
}

TEST_F(ServiceTest, ZuvoipcCommandLine) {
  const std::string absent = UniqueName("absent");
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{}, 2},
      {{"--help"}, 0},
      {{"serve", "--help"}, 0},
      {{"send", "--help"}, 0},
      {{"frobnicate"}, 2},
      {{"serve"}, 2},
      {{"serve", "a", "b"}, 2},
      {{"serve", "a", "--count", "0"}, 2},
      {{"serve", "a", "--bogus"}, 2},
      {{"send", "a"}, 2},
      {{"send", "a", "--to"}, 2},
      {{"send", "a", "--to", "ten", "x"}, 2},
      {{"send", "a", ""}, 2},
      {{"send", absent, "nobody serves this"}, 1},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& arg : c.args) joined += " '" + arg + "'";
    SCOPED_TRACE("zuvoipc" + joined);
    EXPECT_EQ(c.status, RunTool(c.args));
  }
}

TEST_F(ServiceTest, ZuvoipcServeAndSend) {
  const std::string name = UniqueName("tool");
  const std::string output = runtime_dir_.path() + "/serve.out";
  platform::ChildProcess serve;
  ASSERT_TRUE(serve.Start(ZUVO_ZUVOIPC, {"serve", name, "--count", "4", "--output", output}));
  MessageLog log;
  // Joined once the tool serves; a client of its own for --to.
  ScopedService client(JoinWithRetry(name));
  ASSERT_NE(nullptr, client);
  ASSERT_EQ(0, IPC_AddMessageCallback(client, &RecordMessage, &log));

  EXPECT_EQ(0, RunTool({"send", name, "--to", std::to_string(IPC_GetServiceId(client)),
                        "just for you"}));
  EXPECT_EQ(0, RunTool({"send", name, "hello", "two words"}));
  EXPECT_EQ(0, RunTool({"send", name, "--", "--dashes"}));
  // Not text: a control character and a non-ASCII one (arguments are UTF-8
  // on every platform; Windows carries no other bytes on a command line).
  EXPECT_EQ(0, RunTool({"send", name, "\x01\xc3\xa9"}));
  // Four messages reached the server host: it stops by itself.
  EXPECT_EQ(0, zuvo_test::WaitChild(serve, kWaitMs));

  const std::vector<std::string> lines = Lines(output);
  ASSERT_EQ(4u, lines.size());
  const char* const bodies[] = {"5 bytes: hello", "9 bytes: two words", "8 bytes: --dashes",
                                "3 bytes: hex 01c3a9"};
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_GT(SenderOf(lines[i]), IPC_TARGET_HOST);
    EXPECT_EQ(bodies[i], Body(lines[i]));
  }
  // One send, one client: the first two came from one id, the others not.
  EXPECT_EQ(SenderOf(lines[0]), SenderOf(lines[1]));
  EXPECT_NE(SenderOf(lines[1]), SenderOf(lines[2]));
  EXPECT_NE(SenderOf(lines[2]), SenderOf(lines[3]));

  ASSERT_TRUE(log.WaitForCount(1));
  EXPECT_EQ("just for you", log.messages()[0].bytes);
  EXPECT_GT(log.messages()[0].sender, IPC_TARGET_HOST);
}

}  // namespace
}  // namespace ipc_service_test

#endif  // ZUVO_ZUVOIPC
