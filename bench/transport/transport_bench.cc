// Transport speed between two processes. Each side runs a channel proxy
// whose channel lives on its own IO thread, with the listener on another
// thread (the process's main thread):
//   - one-way throughput of 64-byte and 4 KiB payloads (messages/s, MB/s):
//     the sender posts a batch, the peer counts it and answers once;
//   - ping-pong round trips of one message (p50, p99), which cross four
//     hand-offs between threads and two pipe transfers.
// In the same run the same measurements over a plain blocking Unix stream
// socket (4-byte length prefix, one write per message; plain_socket.h), and,
// to see what one write per message costs on its own, the platform pipe
// written directly by one thread, one overlapped write at a time, to the
// same channel peer. The run ends with the ratios.
//
// The program re-executes itself as the peer: "--peer-ipc=<channel id>" or
// "--peer-plain=<socket path>".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/completion_port.h"
#include "Platform/named_pipe.h"
#include "Platform/process.h"
#include "Platform/process_info.h"
#include "Platform/win_error.h"
#include "base/message_loop.h"
#include "base/message_loop_proxy.h"
#include "base/threading/thread.h"
#include "ipc/ipc_channel.h"
#include "ipc/ipc_channel_proxy.h"
#include "ipc/ipc_message.h"
#include "plain_socket.h"

namespace {

using Clock = std::chrono::steady_clock;

// Message types of the peer protocol.
constexpr uint32_t kData = 1;
constexpr uint32_t kExpect = 2;  // int32 count follows
constexpr uint32_t kPing = 3;
constexpr uint32_t kPong = 4;
constexpr uint32_t kDone = 5;

// Both flags end in '=' and the value follows directly, so main finds it by skipping the flag's
// length.
constexpr char kPeerIpcFlag[] = "--peer-ipc=";
constexpr char kPeerPlainFlag[] = "--peer-plain=";

// Messages per batch: 64-byte payloads go 20000 at a time (1.28 MB), 4096-byte ones 5000 at a time
// (20.48 MB).
int BatchFor(int64_t size) { return size <= 64 ? 20000 : 5000; }

// Figures for the closing summary, by name.
std::map<std::string, double>& Results() {
  // The library may run a benchmark function several times while it settles the iteration count;
  // each run overwrites its names here, so the summary shows the last one.
  static std::map<std::string, double> results;
  return results;
}

// The caller owns the result: the channel benchmarks hand it over to ChannelProxy::Send, the raw
// pipe benchmark keeps it in a unique_ptr.
IPC::Message* MakeMessage(uint32_t type, const std::string& payload) {
  IPC::Message* message = new IPC::Message(1, type, IPC::Message::PRIORITY_NORMAL);
  message->WriteBytes(payload.data(), static_cast<int>(payload.size()));
  return message;
}

IPC::Message* MakeExpect(int count) {
  IPC::Message* message = new IPC::Message(1, kExpect, IPC::Message::PRIORITY_NORMAL);
  message->WriteInt(count);
  return message;
}

// Records the round-trip samples' percentiles as counters and results.
void ReportLatency(benchmark::State& state, std::vector<double>* samples_us,
                   const std::string& name) {
  // Without samples no result is stored, and PrintRatio then leaves out the lines that need it.
  if (samples_us->empty()) return;
  std::sort(samples_us->begin(), samples_us->end());
  auto at = [&](double q) {
    // Takes an existing sample, rounding the position down: with 200 samples, 0.50 gives index 99
    // and 0.99 gives index 197. The size is at least 1 here, so the subtraction cannot wrap.
    size_t i = static_cast<size_t>(q * static_cast<double>(samples_us->size() - 1));
    return (*samples_us)[i];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  Results()[name + ".p50_us"] = at(0.50);
  Results()[name + ".p99_us"] = at(0.99);
}

void ReportThroughput(benchmark::State& state, int64_t messages, int64_t size,
                      double seconds, const std::string& name) {
  state.SetItemsProcessed(messages);
  state.SetBytesProcessed(messages * size);
  // The rates divide by the elapsed time. As an example, 100000 messages of 64 bytes in 0.5 s are
  // 200000 messages/s and 12.8 MB/s, with a megabyte taken as 1e6 bytes.
  if (seconds <= 0) return;
  const double rate = static_cast<double>(messages) / seconds;
  state.counters["msgs_per_s"] = rate;
  state.counters["MB_per_s"] = rate * static_cast<double>(size) / 1e6;
  Results()[name + ".msgs_per_s"] = rate;
  Results()[name + ".MB_per_s"] = rate * static_cast<double>(size) / 1e6;
}

// The process id keeps simultaneous runs apart. The parent builds the name once and passes it on
// the command line, since the child would get a different id.
std::string UniqueName(const char* what) {
  return std::string("zuvo-bench.") + what + "." +
         std::to_string(platform::CurrentProcessId());
}

//------------------------------------------------------------------------------
// The channel peer (child process).

class PeerListener : public IPC::Channel::Listener {
 public:
  bool OnMessageReceived(const IPC::Message& message) override {
    switch (message.type()) {
      case kExpect: {
        PickleIterator iter(message);
        // Cleared first so that the count of an earlier batch cannot survive a read that fails.
        expected_ = 0;
        iter.ReadInt(&expected_);
        count_ = 0;
        break;
      }
      case kData:
        // Equality rather than >= gives one answer per batch; the sender waits for it, so its
        // clock covers delivery of the whole batch and not just the posting.
        if (++count_ == expected_) proxy_->Send(MakeMessage(kDone, std::string()));
        break;
      case kPing:
        // The payload is copied into a new message because only the type differs on the way back:
        // kPong, which wakes the waiting side.
        proxy_->Send(
            MakeMessage(kPong, std::string(message.payload(), message.payload_size())));
        break;
    }
    return true;
  }
  // The channel breaks when the measuring process goes away; leaving the loop then lets RunIpcPeer
  // clean up and return.
  void OnChannelError() override { MessageLoop::current()->Quit(); }

  IPC::ChannelProxy* proxy_ = nullptr;

 private:
  int expected_ = 0;
  int count_ = 0;
};

// The proxy's channel works on the IO thread, while the listener is called on this thread as its
// loop runs. The call returns only after OnChannelError has quit that loop.
int RunIpcPeer(const std::string& channel_id) {
  MessageLoop loop;
  base::Thread io("IO");
  base::Thread::StartOptions options;
  options.message_loop_type = MessageLoop::IO;
  if (!io.StartWithOptions(options)) return 1;
  {
    // The inner scope destroys the proxy, and after it the listener it points to, while the IO
    // thread is still running; the thread is stopped only afterwards.
    PeerListener listener;
    scoped_refptr<base::SingleThreadTaskRunner> io_runner =
        io.message_loop()->message_loop_proxy();
    IPC::ChannelProxy proxy(channel_id, IPC::Channel::MODE_CLIENT, &listener,
                            io_runner.get());
    // The proxy needs the listener at construction, so the way back is set here, before the loop
    // can deliver a message that has to be answered.
    listener.proxy_ = &proxy;
    loop.Run();
  }
  io.Stop();
  return 0;
}

//------------------------------------------------------------------------------
// The channel side of the measuring process.

class BenchListener : public IPC::Channel::Listener {
 public:
  // Records what came and always leaves the loop. RunUntil decides whether that was the awaited
  // event and runs the loop again if not.
  bool OnMessageReceived(const IPC::Message& message) override {
    if (message.type() == kDone) done = true;
    if (message.type() == kPong) pong = true;
    MessageLoop::current()->QuitNow();
    return true;
  }
  void OnChannelConnected(int32_t) override {
    connected = true;
    MessageLoop::current()->QuitNow();
  }
  void OnChannelError() override {
    error = true;
    MessageLoop::current()->QuitNow();
  }

  bool connected = false;
  bool done = false;
  bool pong = false;
  // Never cleared, unlike the flags that RunUntil waits on: after one channel error, later waits
  // fail at once.
  bool error = false;
};

// The measuring end of the channel, shared by the channel benchmarks so that the peer is started
// and connected only once.
class ChannelSide {
 public:
  // Made on first use, on the thread whose MessageLoop will run the listener. A failed setup is
  // remembered too: ok_ stays false and later calls return null without another try. The object is
  // never deleted.
  static ChannelSide* Get() {
    static ChannelSide* side = new ChannelSide();
    return side->ok_ ? side : nullptr;
  }

  // Runs the main thread's loop until *flag is set; false on a channel error.
  bool RunUntil(bool* flag) {
    while (!*flag && !listener_.error) MessageLoop::current()->Run();
    *flag = false;
    // The flag was cleared above so that the next wait needs a new message. An error wins even if
    // the awaited message also arrived.
    return !listener_.error;
  }

  IPC::ChannelProxy* proxy() { return proxy_.get(); }
  BenchListener* listener() { return &listener_; }

 private:
  // Starts the IO thread, then the server proxy, then the peer with the same id, and waits for the
  // connection so that no benchmark times the setup. An early return leaves ok_ false.
  ChannelSide() : io_("IO") {
    base::Thread::StartOptions options;
    options.message_loop_type = MessageLoop::IO;
    if (!io_.StartWithOptions(options)) return;
    const std::string id = UniqueName("channel");
    scoped_refptr<base::SingleThreadTaskRunner> io_runner =
        io_.message_loop()->message_loop_proxy();
    proxy_.reset(new IPC::ChannelProxy(id, IPC::Channel::MODE_SERVER, &listener_,
                                       io_runner.get()));
    if (!peer_.Start(platform::CurrentExecutablePath(), {kPeerIpcFlag + id})) return;
    ok_ = RunUntil(&listener_.connected);
  }

  BenchListener listener_;
  base::Thread io_;
  std::unique_ptr<IPC::ChannelProxy> proxy_;
  platform::ChildProcess peer_;
  bool ok_ = false;
};

// Measures batches from the first post to the peer's kDone. The clock around the loop feeds the
// closing summary, which has no access to the library's own timing.
void BM_ChannelOneWay(benchmark::State& state) {
  ChannelSide* side = ChannelSide::Get();
  if (!side) return state.SkipWithError("no channel peer");
  const int64_t size = state.range(0);
  const int batch = BatchFor(size);
  const std::string payload(static_cast<size_t>(size), 'x');
  int64_t messages = 0;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    // The count goes first because it resets the peer's counter; data sent ahead of it would be
    // lost from the batch and kDone would not come.
    side->proxy()->Send(MakeExpect(batch));
    for (int i = 0; i < batch; ++i) side->proxy()->Send(MakeMessage(kData, payload));
    if (!side->RunUntil(&side->listener()->done))
      return state.SkipWithError("channel error");
    // Only the data messages count, not the request or the answer.
    messages += batch;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ReportThroughput(state, messages, size, seconds,
                   "channel.oneway." + std::to_string(size));
}
BENCHMARK(BM_ChannelOneWay)->Arg(64)->Arg(4096)->UseRealTime()->MinTime(2.0);

// One ping is in flight at a time, so any kPong belongs to the current sample and needs no
// sequence number.
void BM_ChannelRoundTrip(benchmark::State& state) {
  ChannelSide* side = ChannelSide::Get();
  if (!side) return state.SkipWithError("no channel peer");
  const std::string payload(static_cast<size_t>(state.range(0)), 'p');
  std::vector<double> samples;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    side->proxy()->Send(MakeMessage(kPing, payload));
    if (!side->RunUntil(&side->listener()->pong))
      return state.SkipWithError("channel error");
    samples.push_back(
        std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  ReportLatency(state, &samples, "channel.roundtrip." + std::to_string(state.range(0)));
}
BENCHMARK(BM_ChannelRoundTrip)->Arg(64)->UseRealTime()->MinTime(2.0);

//------------------------------------------------------------------------------
// The platform pipe written directly, one overlapped write at a time, by the
// measuring thread itself (no proxy, no thread hop on the sending side).

class RawPipeSide {
 public:
  // Same pattern as ChannelSide::Get: one attempt, kept for the whole process, null if it failed.
  static RawPipeSide* Get() {
    static RawPipeSide* side = new RawPipeSide();
    return side->ok_ ? side : nullptr;
  }

  // Writes the wire bytes of `message` and waits for the write's completion.
  bool Write(const IPC::Message& message) {
    // The operation record lives on the stack, so the function must not return before the
    // completion has been taken from the port.
    platform::Overlapped op = {};
    // A false return with kErrorIoPending means the write is under way, not failed. The wait below
    // follows in both cases, as an immediate success also queues a packet. With one operation
    // outstanding at a time, that packet can only be its own.
    if (!pipe_->Write(message.data(), static_cast<uint32_t>(message.size()), &op) &&
        platform::GetLastIoError() != platform::kErrorIoPending)
      return false;
    platform::CompletionPacket packet;
    return port_.Wait(platform::kWaitForever, &packet) && packet.error == 0;
  }

  // Reads until a message of `type` has come.
  bool ReadUntil(uint32_t type) {
    // Uses up the whole messages already buffered before reading more. Other types are dropped,
    // and bytes after the wanted message stay in buffered_ for the next call.
    for (;;) {
      while (buffered_.size() >= IPC::Message::kHeaderSize) {
        const char* end =
            IPC::Message::FindNext(buffered_.data(), buffered_.data() + buffered_.size());
        // Only part of a message is here. With the 16-byte header, 20 buffered bytes that begin
        // with an empty kDone give that message and leave 4 for the next read to complete.
        if (!end) break;
        IPC::Message message(buffered_.data(), static_cast<int>(end - buffered_.data()));
        // Taken before the erase, so that the message is not used once the bytes it was built from
        // are gone.
        const uint32_t got = message.type();
        buffered_.erase(0, static_cast<size_t>(end - buffered_.data()));
        if (got == type) return true;
      }
      // Both the record and the chunk must outlive the read, which is why each pass waits for its
      // completion before they go out of scope.
      platform::Overlapped op = {};
      char chunk[4096];
      if (!pipe_->Read(chunk, sizeof(chunk), &op) &&
          platform::GetLastIoError() != platform::kErrorIoPending)
        return false;
      platform::CompletionPacket packet;
      // Zero bytes count as the end of the pipe, so the loop does not go on reading without
      // progress.
      if (!port_.Wait(platform::kWaitForever, &packet) || packet.error != 0 ||
          packet.bytes == 0)
        return false;
      buffered_.append(chunk, packet.bytes);
    }
  }

 private:
  RawPipeSide() {
    const std::string id = UniqueName("rawpipe");
    // The prefix makes the full pipe name that the peer's channel opens when it is given the bare
    // id. The port is associated before the first overlapped operation, whose completion would
    // otherwise go unseen.
    pipe_ = platform::NamedPipe::CreateServer("\\\\.\\pipe\\chrome." + id);
    if (!pipe_ || !port_.Associate(pipe_.get(), 1)) return;
    if (!peer_.Start(platform::CurrentExecutablePath(), {kPeerIpcFlag + id})) return;
    platform::Overlapped op = {};
    // The peer may connect before or after this call. Pending means waiting for it;
    // kErrorPipeConnected means it is already there and there is nothing to wait for.
    if (!pipe_->Connect(&op)) {
      uint32_t error = platform::GetLastIoError();
      platform::CompletionPacket packet;
      if (error == platform::kErrorIoPending) {
        if (!port_.Wait(platform::kWaitForever, &packet) || packet.error != 0) return;
      } else if (error != platform::kErrorPipeConnected) {
        return;
      }
    }
    // There is no IPC::Channel on this side, so the greeting that a channel sends first, carrying
    // its process id, is built by hand for the peer's channel.
    IPC::Message hello(IPC::MSG_ROUTING_NONE, IPC::HELLO_MESSAGE_TYPE,
                       IPC::Message::PRIORITY_NORMAL);
    hello.WriteInt(static_cast<int>(platform::CurrentProcessId()));
    ok_ = Write(hello);
  }

  platform::CompletionPort port_;
  std::unique_ptr<platform::NamedPipe> pipe_;
  platform::ChildProcess peer_;
  std::string buffered_;
  bool ok_ = false;
};

// The peer is the same RunIpcPeer as in BM_ChannelOneWay, so the difference between the two lies
// on the sending side.
void BM_RawPipeWriterOneWay(benchmark::State& state) {
  RawPipeSide* side = RawPipeSide::Get();
  if (!side) return state.SkipWithError("no raw pipe peer");
  const int64_t size = state.range(0);
  const int batch = BatchFor(size);
  const std::string payload(static_cast<size_t>(size), 'x');
  int64_t messages = 0;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    std::unique_ptr<IPC::Message> expect(MakeExpect(batch));
    bool ok = side->Write(*expect);
    for (int i = 0; ok && i < batch; ++i) {
      // Owned here because Write only borrows the message; its bytes must last until Write has
      // seen the completion.
      std::unique_ptr<IPC::Message> message(MakeMessage(kData, payload));
      ok = side->Write(*message);
    }
    if (!ok || !side->ReadUntil(kDone)) return state.SkipWithError("pipe error");
    messages += batch;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ReportThroughput(state, messages, size, seconds,
                   "rawpipe.oneway." + std::to_string(size));
}
BENCHMARK(BM_RawPipeWriterOneWay)->Arg(64)->UseRealTime()->MinTime(2.0);

//------------------------------------------------------------------------------
// The plain socket.

class PlainSide {
 public:
  static PlainSide* Get() {
    static PlainSide* side = new PlainSide();
    return side->ok_ ? side : nullptr;
  }
  plain_socket::Connection* connection() { return connection_.get(); }

 private:
  // Needs XDG_RUNTIME_DIR, which main sets before any benchmark runs. The socket is listening
  // before the peer starts, so the peer's single connection attempt finds it.
  PlainSide() {
    const std::string path =
        std::string(getenv("XDG_RUNTIME_DIR")) + "/" + UniqueName("plain") + ".sock";
    connection_ = plain_socket::Connection::Listen(path);
    if (!connection_) return;
    if (!peer_.Start(platform::CurrentExecutablePath(), {kPeerPlainFlag + path})) return;
    ok_ = connection_->Accept();
  }

  std::unique_ptr<plain_socket::Connection> connection_;
  platform::ChildProcess peer_;
  bool ok_ = false;
};

void BM_PlainOneWay(benchmark::State& state) {
  PlainSide* side = PlainSide::Get();
  if (!side) return state.SkipWithError("no plain peer");
  const int64_t size = state.range(0);
  const int batch = BatchFor(size);
  std::string data(static_cast<size_t>(size), 'x');
  // The kind byte is part of the payload, so a 64-byte message stays 64 bytes; size must be at
  // least 1.
  data[0] = plain_socket::kData;
  std::string expect(1, plain_socket::kExpect);
  // Little-endian, as RunPeer reads it: 20000 is 0x4E20 and goes out as 20 4E 00 00, making a
  // 5-byte request with the kind byte.
  for (int i = 0; i < 4; ++i) expect.push_back(static_cast<char>(batch >> (8 * i)));
  std::string answer;
  int64_t messages = 0;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    bool ok = side->connection()->WriteMessage(expect.data(),
                                               static_cast<uint32_t>(expect.size()));
    for (int i = 0; ok && i < batch; ++i)
      ok = side->connection()->WriteMessage(data.data(),
                                            static_cast<uint32_t>(data.size()));
    // The peer writes nothing during a batch but its kDone, so the next whole message is the
    // answer and its content is not examined.
    if (!ok || !side->connection()->ReadMessage(&answer))
      return state.SkipWithError("socket error");
    messages += batch;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ReportThroughput(state, messages, size, seconds,
                   "plain.oneway." + std::to_string(size));
}
BENCHMARK(BM_PlainOneWay)->Arg(64)->Arg(4096)->UseRealTime()->MinTime(2.0);

// Ping and echo run on the calling thread with blocking calls, so a sample holds no hand-off to
// another thread in this process.
void BM_PlainRoundTrip(benchmark::State& state) {
  PlainSide* side = PlainSide::Get();
  if (!side) return state.SkipWithError("no plain peer");
  std::string ping(static_cast<size_t>(state.range(0)), 'p');
  ping[0] = plain_socket::kPing;
  std::string answer;
  std::vector<double> samples;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    if (!side->connection()->WriteMessage(ping.data(),
                                          static_cast<uint32_t>(ping.size())) ||
        !side->connection()->ReadMessage(&answer))
      return state.SkipWithError("socket error");
    samples.push_back(
        std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  ReportLatency(state, &samples, "plain.roundtrip." + std::to_string(state.range(0)));
}
BENCHMARK(BM_PlainRoundTrip)->Arg(64)->UseRealTime()->MinTime(2.0);

void PrintRatio(const char* what, const std::string& numerator,
                const std::string& denominator, const char* goal) {
  auto& r = Results();
  // A benchmark that was filtered out or failed has no figures, and its ratio is skipped. The
  // count checks come first because operator[] would insert a missing name as 0.
  if (!r.count(numerator) || !r.count(denominator) || r[denominator] == 0) return;
  std::printf("  %-44s %10.3f   (%.1f vs %.1f)%s\n", what, r[numerator] / r[denominator],
              r[numerator], r[denominator], goal);
}

// The names must match those built in the benchmarks, or the line silently disappears. For
// messages/s a higher ratio favours the numerator, for round trips a lower one. The goals are only
// printed, not enforced.
void PrintSummary() {
  std::printf(
      "\nRatios, channel over plain socket (payload bytes; the channel adds a "
      "16-byte header, the socket a 4-byte prefix):\n");
  PrintRatio("one-way 64 B, messages/s", "channel.oneway.64.msgs_per_s",
             "plain.oneway.64.msgs_per_s", "   goal >= 0.4");
  PrintRatio("one-way 4 KiB, messages/s", "channel.oneway.4096.msgs_per_s",
             "plain.oneway.4096.msgs_per_s", "");
  PrintRatio("round trip 64 B, p50", "channel.roundtrip.64.p50_us",
             "plain.roundtrip.64.p50_us", "   goal <= 5");
  PrintRatio("round trip 64 B, p99", "channel.roundtrip.64.p99_us",
             "plain.roundtrip.64.p99_us", "");
  // This ratio and the next split the first one: their product is channel over plain, so 0.5 here
  // and 1.2 below would mean 0.6 overall.
  PrintRatio("one-way 64 B, direct pipe writer / plain", "rawpipe.oneway.64.msgs_per_s",
             "plain.oneway.64.msgs_per_s", "");
  PrintRatio("one-way 64 B, channel / direct pipe writer", "channel.oneway.64.msgs_per_s",
             "rawpipe.oneway.64.msgs_per_s", "");
}

}  // namespace

int main(int argc, char** argv) {
  // The peer roles are handled before the benchmark library sees the arguments, as it would reject
  // these flags. The -1 drops the terminating null: "--peer-ipc=" has 11 characters.
  if (argc >= 2 && std::strncmp(argv[1], kPeerIpcFlag, sizeof(kPeerIpcFlag) - 1) == 0)
    return RunIpcPeer(argv[1] + sizeof(kPeerIpcFlag) - 1);
  if (argc >= 2 && std::strncmp(argv[1], kPeerPlainFlag, sizeof(kPeerPlainFlag) - 1) == 0)
    return plain_socket::RunPeer(argv[1] + sizeof(kPeerPlainFlag) - 1);

  // Pipes and sockets live in a private folder, removed at the end; the
  // peers inherit it.
  char runtime_dir[] = "/tmp/zuvo-bench-XXXXXX";
  if (!mkdtemp(runtime_dir)) return 1;
  // Must precede the first use of any side: PlainSide reads the variable, and the child processes
  // take it over when they start.
  setenv("XDG_RUNTIME_DIR", runtime_dir, 1);

  // The measuring thread is the channel's listener thread.
  MessageLoop loop;
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so whatever is left is a mistake on the command
  // line.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  // The sides and their IO threads stay until the process ends, which closes
  // the pipes and so ends the peers.
  std::fflush(stdout);
  // The overload with an error code does not throw, so a failed removal cannot keep the process
  // from ending.
  std::error_code ignored;
  std::filesystem::remove_all(runtime_dir, ignored);
  platform::TerminateProcessNow(0);
}
