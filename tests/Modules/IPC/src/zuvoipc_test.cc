// The zuvoipc tool: its command line, `serve` and `send` against each other,
// The zuvoipc tool: its command line, `serve` and `send` against each other,
// `send --to` towards a client, `list` and `--version` (posix/ has `serve`
// ending on SIGINT and SIGTERM).
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Modules/IPC/chrome/src/ipc/ipc_test_support.h"
#include "Platform/pipe_list.h"
#include "Platform/process.h"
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
  ASSERT_TRUE(serve.Start(ZUVO_ZUVOIPC, {"serve", name, "--count", "5", "--output", output}));
  MessageLog log;
  // Joined once the tool serves; a client of its own for --to.
  ScopedService client(JoinWithRetry(name));
  ASSERT_NE(nullptr, client);
  ASSERT_EQ(0, IPC_AddMessageCallback(client, &RecordMessage, &log));

  EXPECT_EQ(0, RunTool({"send", name, "--to", std::to_string(IPC_GetServiceId(client)),
                        "just for you"}));
  EXPECT_EQ(0, RunTool({"send", name, "hello", "two words"}));
  EXPECT_EQ(0, RunTool({"send", name, "--", "--dashes"}));
  // Text with a control character, and bytes that are not UTF-8 (arguments
  // are UTF-8 on every platform; Windows carries no other bytes on a
  // command line, so the tool's own client sends those).
  EXPECT_EQ(0, RunTool({"send", name, "\x01\xc3\xa9\\"}));
  ASSERT_EQ(IPC_SEND_ACCEPTED, IPC_SendMessage(client, IPC_TARGET_HOST, "\xc3\x28", 2));
  // Five messages reached the server host: it stops by itself.
  EXPECT_EQ(0, zuvo_test::WaitChild(serve, kWaitMs));

  std::vector<std::string> lines;
  std::vector<std::string> all = Lines(output);
  for (const std::string& line : all) {
    if (SenderOf(line) != -1) lines.push_back(line);
  }
  ASSERT_EQ(5u, lines.size());
  const char* const bodies[] = {"5 bytes: hello", "9 bytes: two words", "8 bytes: --dashes",
                                "4 bytes: \\x01\xc3\xa9\\\\", "2 bytes: hex c328"};
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_GT(SenderOf(lines[i]), IPC_TARGET_HOST);
    EXPECT_EQ(bodies[i], Body(lines[i]));
    // Its sender's join came before it.
    const auto message = std::find(all.begin(), all.end(), lines[i]);
    EXPECT_NE(message, std::find(all.begin(), message,
                                 "joined: " + std::to_string(SenderOf(lines[i]))));
  }
  // One send, one client: the first two came from one id, the others not;
  // each tool's client left after its last message.
  EXPECT_EQ(SenderOf(lines[0]), SenderOf(lines[1]));
  EXPECT_NE(SenderOf(lines[1]), SenderOf(lines[2]));
  EXPECT_NE(SenderOf(lines[2]), SenderOf(lines[3]));
  for (size_t i : {1u, 2u}) {
    const auto message = std::find(all.begin(), all.end(), lines[i]);
    EXPECT_NE(all.end(),
              std::find(message, all.end(), "left: " + std::to_string(SenderOf(lines[i]))));
  }

  ASSERT_TRUE(log.WaitForCount(1));
  EXPECT_EQ("just for you", log.messages()[0].bytes);
  EXPECT_GT(log.messages()[0].sender, IPC_TARGET_HOST);
}

TEST_F(ServiceTest, ZuvoipcServeOnANameServedElsewhere) {
  const std::string name = UniqueName("tool-taken");
  ScopedService server(IPC_CreateService(IPC_MODE_SERVER, name.c_str()));
  ASSERT_NE(nullptr, server);
  EXPECT_EQ(1, RunTool({"serve", name}));

  // With --standby it waits, and serves once the name is free.
  const std::string output = runtime_dir_.path() + "/standby.out";
  platform::ChildProcess serve;
  ASSERT_TRUE(serve.Start(ZUVO_ZUVOIPC, {"serve", name, "--standby", "--count", "1", "--output",
                                         output}));
  int status = -1;
  EXPECT_FALSE(serve.Wait(300, &status)) << "it waits; exit status " << status;
  EXPECT_TRUE(server.Destroy());
  // Serving once its next try finds the name free.
  ScopedService probe(JoinWithRetry(name));
  ASSERT_NE(nullptr, probe);
  probe.Destroy();
  EXPECT_EQ(0, RunTool({"send", name, "after the standby"}));
  EXPECT_EQ(0, zuvo_test::WaitChild(serve, kWaitMs));
  const std::vector<std::string> lines = Lines(output);
  bool found = false;
  for (const std::string& line : lines) found |= Body(line) == "17 bytes: after the standby";
  EXPECT_TRUE(found);
}

// Lines of the shared log that name the service `name` (quoted) and hold
// `text`.
int LogLinesWith(const std::string& name, const std::string& text) {
  std::istringstream log(ipc_test::ReadLogFile());
  int count = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.find("\"" + name + "\"") != std::string::npos && line.find(text) != std::string::npos)
      ++count;
  }
  return count;
}

// At ZUVOGAME_LOG_LEVEL=info each step of a service's life leaves a line; a
// join that gives up leaves one at any level, with its time and why.
TEST_F(ServiceTest, ZuvoipcLogsAServiceLifeAndAJoinThatGivesUp) {
  const std::string name = UniqueName("logged");
  const std::string absent = UniqueName("logged-absent");
  std::string saved_level;
  const bool had_level = platform::GetEnvironmentValue("ZUVOGAME_LOG_LEVEL", &saved_level);
  ASSERT_TRUE(platform::SetEnvironmentValue("ZUVOGAME_LOG_LEVEL", "info"));
  platform::ChildProcess serve;
  const bool started = serve.Start(
      ZUVO_ZUVOIPC, {"serve", name, "--count", "1", "--output", runtime_dir_.path() + "/serve.out"});
  // Joined once the tool serves.
  ScopedService probe(started ? JoinWithRetry(name) : nullptr);
  const int sent = probe ? RunTool({"send", name, "hi"}) : -1;
  EXPECT_EQ(1, RunTool({"send", absent, "nobody hears this"}));
  platform::SetEnvironmentValue("ZUVOGAME_LOG_LEVEL", had_level ? saved_level.c_str() : nullptr);
  ASSERT_TRUE(started);
  EXPECT_EQ(0, sent);
  EXPECT_EQ(0, zuvo_test::WaitChild(serve, kWaitMs));

  EXPECT_EQ(1, LogLinesWith(name, "created as a server"));
  EXPECT_EQ(1, LogLinesWith(name, "serving"));
  EXPECT_LE(1, LogLinesWith(name, " joined"));
  EXPECT_LE(1, LogLinesWith(name, "joined its server (id "));
  EXPECT_LE(1, LogLinesWith(name, ") destroyed"));
  EXPECT_EQ(1, LogLinesWith(absent, "the join gave up after 3 tries in "));
  EXPECT_EQ(1, LogLinesWith(absent, "nobody serves it"));
  EXPECT_EQ(0, LogLinesWith(name, "gave up"));
}

#ifndef _WIN32
// Runs zuvoipc with `args` and the shell redirections `redirect`; the exit
// status.
int RunToolRedirected(const std::string& redirect, const std::vector<std::string>& args) {
  std::string command = "exec \"$0\" \"$@\" " + redirect;
  std::vector<std::string> shell_args = {"-c", command, ZUVO_ZUVOIPC};
  shell_args.insert(shell_args.end(), args.begin(), args.end());
  platform::ChildProcess tool;
  if (!tool.Start("/bin/sh", shell_args)) return -1;
  return zuvo_test::WaitChild(tool, kWaitMs);
}

// Runs zuvoipc with `args`, its standard output in `*out`; the exit status.
int RunToolForOutput(const std::string& out_path, const std::vector<std::string>& args,
                     std::vector<std::string>* out) {
  const int status = RunToolRedirected(">'" + out_path + "'", args);
  *out = Lines(out_path);
  return status;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(ServiceTest, ZuvoipcSendsStandardInputAndSaysWhyItFailed) {
  const std::string name = UniqueName("tool-stdin");
  MessageLog log;
  ScopedService server(IPC_CreateService(IPC_MODE_SERVER, name.c_str()));
  ASSERT_NE(nullptr, server);
  ASSERT_EQ(0, IPC_AddMessageCallback(server, &RecordMessage, &log));
  const std::string in = runtime_dir_.path() + "/tool.in";
  const std::string err = runtime_dir_.path() + "/tool.err";
  const std::string bytes("line one\nline two\r\n\x00\xff\x1a end", 26);
  std::ofstream(in, std::ios::binary) << bytes;
  EXPECT_EQ(0, RunToolRedirected("<'" + in + "'", {"send", name, "-"}));
  ASSERT_TRUE(log.WaitForCount(1));
  EXPECT_EQ(bytes, log.messages()[0].bytes) << "one message, every byte as it was";

  std::ofstream(in, std::ios::binary).flush();  // empty
  const std::string absent = UniqueName("tool-absent");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;      // on standard error
    const char* not_says;  // nor this
  } cases[] = {
      {{"send", name, "-"}, 1, "standard input is empty", "usage:"},
      {{"send", name, "-", "more"}, 2, "usage: zuvoipc send", "zuvoipc serve"},
      {{"send", absent, "text"}, 1, "nobody serves", "usage:"},
      {{"serve"}, 2, "usage: zuvoipc serve", "zuvoipc send"},
      {{"serve", name}, 1, name + " is served by another process", "usage:"},
      {{"list", "x"}, 2, "usage: zuvoipc list", "zuvoipc send"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    EXPECT_EQ(c.status, RunToolRedirected("<'" + in + "' 2>'" + err + "'", c.args));
    const std::string said = ReadFile(err);
    EXPECT_NE(std::string::npos, said.find(c.says)) << said;
    EXPECT_EQ(std::string::npos, said.find(c.not_says)) << said;
  }
  EXPECT_EQ(1u, log.messages().size());
}

TEST_F(ServiceTest, ZuvoipcListAndVersion) {
  const std::string out = runtime_dir_.path() + "/tool.out";
  std::vector<std::string> lines;
  struct Case {
    std::vector<std::string> args;
    int status;
  } usage[] = {{{"list", "--help"}, 0}, {{"list", "extra"}, 2}, {{"--version"}, 0}};
  for (const Case& c : usage) EXPECT_EQ(c.status, RunToolForOutput(out, c.args, &lines));
  ASSERT_EQ(1u, lines.size());
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("zuvoipc [0-9]+\\.[0-9]+\\.[0-9]+")))
      << lines[0];

  ASSERT_EQ(0, RunToolForOutput(out, {"list"}, &lines));
  EXPECT_EQ(std::vector<std::string>{}, lines) << "nothing runs";

  std::vector<std::string> names = {UniqueName("list"),
                                    UniqueName("list " + std::string(70, 'l'))};
  std::sort(names.begin(), names.end());
  auto servers = std::make_unique<std::vector<std::unique_ptr<ScopedService>>>();
  for (const std::string& name : names) {
    servers->push_back(
        std::make_unique<ScopedService>(IPC_CreateService(IPC_MODE_SERVER, name.c_str())));
    ASSERT_NE(nullptr, static_cast<void*>(*servers->back())) << name;
  }
  ASSERT_EQ(0, RunToolForOutput(out, {"list"}, &lines));
  EXPECT_EQ(names, lines);

  // A client joined to another process's server has a channel of its own
  // there: a live pipe, yet no service.
  const std::string served = UniqueName("list-served");
  platform::ChildProcess serve;
  ASSERT_TRUE(serve.Start(ZUVO_ZUVOIPC, {"serve", served}));
  ScopedService client(JoinWithRetry(served));
  ASSERT_NE(nullptr, static_cast<void*>(client));
  std::vector<std::string> pipes;
  uint32_t error = 0;
  ASSERT_TRUE(platform::ListLivePipeNames(&pipes, &error));
  EXPECT_TRUE(std::any_of(pipes.begin(), pipes.end(), [](const std::string& pipe) {
    return std::regex_match(pipe, std::regex("chrome\\.[0-9]+\\.[0-9]+\\.[0-9]*"));
  })) << "the client's channel";
  ASSERT_EQ(0, RunToolForOutput(out, {"list"}, &lines));
  // The served name's host channel is opened again after each join (its name
  // listens meanwhile, yet only for 500 ms); the others are there for sure.
  lines.erase(std::remove(lines.begin(), lines.end(), served), lines.end());
  EXPECT_EQ(names, lines);
  client.Destroy();
  serve.Kill(15);
  EXPECT_EQ(0, zuvo_test::WaitChild(serve, kWaitMs));

  servers.reset();
  ASSERT_EQ(0, RunToolForOutput(out, {"list"}, &lines));
  EXPECT_EQ(std::vector<std::string>{}, lines) << "all stopped";
}
#endif  // _WIN32

}  // namespace
}  // namespace ipc_service_test

#endif  // ZUVO_ZUVOIPC
