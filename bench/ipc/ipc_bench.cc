// The whole IPC service path between two processes, next to the same work
// over a plain blocking Unix stream socket (one write per message) and, when
// built with it, over ZeroMQ's ipc transport:
//   - throughput: a client sends 64-byte and 4 KiB messages to the server,
//     whose callback counts them (a batch ends with a "sync" the server
//     acknowledges);
//   - round trip: the server's callback answers each message to its sender;
//     p50, p99 and p99.9 of the client's measured round trips;
//   - join: time from IPC_CreateService (client) to joined;
//   - idle: context switches of a server process with 10 joined clients
//     over 10 s (every thread of it, from /proc).
// The peer of each measurement is this program again, started with --role.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Platform/process.h"
#include "Platform/signals.h"
#include "Platform/stream_socket.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/platform_thread.h"
#include "base/time.h"
#include "zuvogame/ipc.h"

#ifdef ZUVO_BENCH_HAVE_ZMQ
#include <zmq.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBatch = 10000;           // messages per throughput iteration
// Also the fixed iteration count of the round-trip benchmarks, so the sample vectors they reserve
// with it never grow inside the timed loop.
constexpr int kRoundTrips = 20000;      // samples per latency run
constexpr int kIdleClients = 10;
constexpr int kIdleSeconds = 10;
// An array rather than a pointer, so that sizeof gives the length with the terminating NUL;
// senders and OnCounted use sizeof - 1, which is 4 bytes here and 3 for kAck.
constexpr char kSync[] = "sync";
constexpr char kAck[] = "ack";

// ---------------------------------------------------------------------------
// Shared bits

std::string g_runtime_dir;  // private XDG_RUNTIME_DIR of this run
int g_name_counter = 0;

// The process id keeps simultaneous runs apart and the counter keeps the names of one run apart:
// the first name for tag "join" in process 1234 is "bench-join-1234-1".
std::string NewName(const char* tag) {
  return std::string("bench-") + tag + "-" + std::to_string(platform::CurrentProcessId()) + "-" +
         std::to_string(++g_name_counter);
}

// Passes exactly two arguments, the form main checks for (argc == 3) before it hands over to
// RunRole. A failed start is only printed; the returned child is then not running, and StopChild
// skips it.
platform::ChildProcess StartRole(const std::string& role, const std::string& arg) {
  platform::ChildProcess child;
  if (!child.Start(platform::CurrentExecutablePath(), {"--role=" + role, arg}))
    std::fprintf(stderr, "ipc_bench: cannot start role %s\n", role.c_str());
  return child;
}

// For roles that run until told to stop. The wait has no timeout, so on return the child has ended
// and a following benchmark does not share the machine with it.
void StopChild(platform::ChildProcess* child) {
  if (!child->running()) return;
  child->Kill(15);
  int status = 0;
  child->Wait(-1, &status);
}

// A freshly started server role needs time before its name can be joined, so failed attempts are
// repeated for up to 30 seconds. The do-while makes at least one attempt; null means that the
// deadline passed.
void* JoinWithRetry(const std::string& name) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
  do {
    if (void* handle = IPC_CreateService(IPC_MODE_CLIENT, name.c_str())) return handle;
  } while (Clock::now() < deadline);
  return nullptr;
}

// Expects ascending samples and picks the nearest rank without interpolating. With 20000 samples,
// p = 0.99 gives 0.99 * 19999 + 0.5 = 19799.51, so index 19799. An empty vector gives 0, which
// also keeps size() - 1 from wrapping.
double Percentile(std::vector<double>* sorted, double p) {
  if (sorted->empty()) return 0;
  size_t index = static_cast<size_t>(p * static_cast<double>(sorted->size() - 1) + 0.5);
  return (*sorted)[std::min(index, sorted->size() - 1)];
}

// Sorts the caller's samples in place, which Percentile depends on, so their order in time is lost
// afterwards.
void ReportLatency(benchmark::State& state, std::vector<double>* samples_us) {
  std::sort(samples_us->begin(), samples_us->end());
  state.counters["p50_us"] = Percentile(samples_us, 0.50);
  state.counters["p99_us"] = Percentile(samples_us, 0.99);
  state.counters["p999_us"] = Percentile(samples_us, 0.999);
}

// What the client side of the service path waits for: replies from the
// server, counted on EVENT.
struct ClientInbox {
  base::Lock lock;
  // A running total that is never reset: callers wait for the next higher total, not for a number
  // of new replies.
  int replies = 0;  // guarded by lock
  base::WaitableEvent arrived{false, false};

  // The auto-reset event can merge several signals into one, so a wake-up says only that something
  // arrived and the total is checked again under the lock. A reply that lands between the check
  // and Wait leaves the event set, so that Wait returns at once. The count is not consumed, and
  // waiting for a total already reached returns immediately.
  void WaitFor(int count) {
    for (;;) {
      {
        base::AutoLock hold(lock);
        if (replies >= count) return;
      }
      arrived.Wait();
    }
  }
};

// Counts every message whatever it holds, so acknowledgements, echoes and the "joined" broadcasts
// all work with the same inbox. The sender and the data are ignored.
bool OnClientMessage(void* context, int, void*, unsigned int) {
  ClientInbox* inbox = static_cast<ClientInbox*>(context);
  {
    base::AutoLock hold(inbox->lock);
    ++inbox->replies;
  }
  // Signalled after the count is raised, or the waiter could wake, see the old total and sleep
  // again; and outside the lock, so that the woken thread does not run straight into it.
  inbox->arrived.Signal();
  return true;
}

// A client joined to a server role of this program.
class IpcClient {
 public:
  // The callback is added only after the join. No reply is missed by that, because the server
  // roles answer only what this client sends, and Send needs the finished object.
  explicit IpcClient(const std::string& role) : name_(NewName(role.c_str())) {
    server_ = StartRole(role, name_);
    service_ = JoinWithRetry(name_);
    if (service_) IPC_AddMessageCallback(service_, &OnClientMessage, &inbox_);
  }
  // The service goes first, while inbox_, to which its callback holds a pointer, still exists; the
  // server is stopped after its client has left.
  ~IpcClient() {
    if (service_) IPC_DestroyService(service_);
    StopChild(&server_);
  }

  bool ok() const { return service_ != nullptr; }
  // Waits for room when the queue is full, so that no message of a batch
  // (its sync above all) is lost.
  bool Send(const void* data, unsigned size) {
    // Only a full queue is retried, with a flush between attempts; any other result ends the loop,
    // and true means that the message was accepted for sending, not that the server has handled
    // it.
    for (;;) {
      const int result = IPC_SendMessage(service_, IPC_TARGET_HOST, data, size);
      if (result != IPC_SEND_QUEUE_FULL) return result == IPC_SEND_ACCEPTED;
      IPC_FlushService(service_, 1);
    }
  }
  ClientInbox& inbox() { return inbox_; }

 private:
  const std::string name_;
  platform::ChildProcess server_;
  void* service_ = nullptr;
  ClientInbox inbox_;
};

// ---------------------------------------------------------------------------
// Server roles (run in the child)

struct CountState {
  void* service = nullptr;
  uint64_t count = 0;
};

// The size is compared first, so memcmp reads no more than the message holds. Payloads are runs of
// 'x' of 64 or 4096 bytes and cannot be mistaken for the 4-byte sync, which is answered to its
// sender alone and not counted.
bool OnCounted(void* context, int sender, void* data, unsigned int size) {
  CountState* state = static_cast<CountState*>(context);
  if (size == sizeof(kSync) - 1 && std::memcmp(data, kSync, size) == 0)
    IPC_SendMessage(state->service, sender, kAck, sizeof(kAck) - 1);
  else
    ++state->count;
  return true;
}

// The context is the address of the service handle, not the handle itself, hence the extra
// dereference.
bool OnEcho(void* context, int sender, void* data, unsigned int size) {
  IPC_SendMessage(*static_cast<void**>(context), sender, data, size);
  return true;
}

// The callbacks get pointers into this stack frame: state.service is filled in before a callback
// is added, since both callbacks reply through it, and the service is destroyed before the frame
// goes away.
int RunIpcServer(const std::string& name, bool echo) {
  platform::TerminationSignalWaiter waiter;
  CountState state;
  state.service = IPC_CreateService(IPC_MODE_SERVER, name.c_str());
  if (!state.service) return 1;
  if (echo)
    IPC_AddMessageCallback(state.service, &OnEcho, &state.service);
  else
    IPC_AddMessageCallback(state.service, &OnCounted, &state);
  waiter.Wait();
  IPC_DestroyService(state.service);
  return 0;
}

// Broadcasts one "joined" message, by which BM_IdleServerWakeups knows that this client is in, and
// then sends nothing more until it is terminated.
int RunIdleClient(const std::string& name) {
  platform::TerminationSignalWaiter waiter;
  void* service = JoinWithRetry(name);
  if (!service) return 1;
  IPC_SendMessage(service, IPC_TARGET_BROADCAST, "joined", 6);
  waiter.Wait();
  IPC_DestroyService(service);
  return 0;
}

// Socket frames: a 4-byte length, then the bytes; length 0 is a sync. The
// benchmark listens and the server role connects to it, so that nobody has
// to wait for the other to be ready.
int RunSocketServer(const std::string& path, bool echo) {
  // The benchmark is already listening when it starts this role, so a single attempt is enough
  // here.
  std::unique_ptr<platform::StreamSocket> peer = platform::StreamSocket::Connect(path);
  if (!peer) return 1;
  // Room for the 4-byte length in front of the largest accepted payload, so that an echo goes out
  // as one write of header and bytes together.
  std::vector<char> buffer(4 + 65536);
  for (;;) {
    uint32_t length = 0;
    // Failing to read a new length is the normal end: SocketPeer closes its socket and this
    // process exits with 0. A failure inside a frame, or a length above 65536, exits with 1.
    if (!peer->ReadAll(&length, sizeof(length))) return 0;
    if (length > 65536 || !peer->ReadAll(buffer.data() + 4, length)) return 1;
    if (echo) {
      std::memcpy(buffer.data(), &length, 4);
      if (!peer->WriteAll(buffer.data(), 4 + length)) return 1;
    } else if (length == 0) {
      if (!peer->WriteAll(kAck, 3)) return 1;
    }
  }
}

#ifdef ZUVO_BENCH_HAVE_ZMQ
// The same protocol as the socket role, but ZeroMQ keeps message boundaries, so no length prefix
// is needed and an empty message serves as the sync.
int RunZmqServer(const std::string& endpoint, bool echo) {
  void* context = zmq_ctx_new();
  void* socket = zmq_socket(context, ZMQ_PAIR);
  if (zmq_bind(socket, endpoint.c_str()) != 0) return 1;
  std::vector<char> buffer(65536);
  for (;;) {
    int size = zmq_recv(socket, buffer.data(), buffer.size(), 0);
    if (size < 0) break;
    if (echo) {
      zmq_send(socket, buffer.data(), static_cast<size_t>(size), 0);
    } else if (size == 0) {
      zmq_send(socket, kAck, 3, 0);
    }
  }
  zmq_close(socket);
  zmq_ctx_term(context);
  return 0;
}
#endif

// ---------------------------------------------------------------------------
// Throughput

void BM_IpcThroughput(benchmark::State& state) {
  const std::string payload(static_cast<size_t>(state.range(0)), 'x');
  IpcClient client("ipc-count");
  if (!client.ok()) {
    state.SkipWithError("cannot join the server");
    return;
  }
  int acks = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i)
      client.Send(payload.data(), static_cast<unsigned>(payload.size()));
    client.Send(kSync, sizeof(kSync) - 1);
    // The inbox total keeps growing, so iteration n waits for n acknowledgements: the third one
    // waits for a total of 3.
    client.inbox().WaitFor(++acks);
  }
  // Syncs are left out of both figures. 30 iterations of 64-byte messages give 300000 items and
  // 19200000 bytes.
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * static_cast<int64_t>(payload.size()));
}

// A connection from a socket server role of this program.
struct SocketPeer {
  // Listens before starting the child, so that the path exists when the child connects. If
  // listening fails, no child is started and socket stays null, which the benchmarks check for.
  explicit SocketPeer(const std::string& role) {
    const std::string path = g_runtime_dir + "/" + NewName("sock");
    listener = platform::StreamSocket::Listen(path);
    if (!listener) return;
    server = StartRole(role, path);
    socket = listener->Accept();
  }
  // The order matters: the child blocks reading the next length until this end closes, so waiting
  // for it before the reset would never return.
  ~SocketPeer() {
    socket.reset();  // the server ends at end of stream
    int status = 0;
    if (server.running()) server.Wait(-1, &status);
  }
  std::unique_ptr<platform::StreamSocket> listener;
  platform::ChildProcess server;
  std::unique_ptr<platform::StreamSocket> socket;
};

void BM_SocketThroughput(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  SocketPeer peer("sock-count");
  if (!peer.socket) {
    state.SkipWithError("no connection");
    return;
  }
  std::vector<char> frame(4 + size, 'x');
  const uint32_t length = static_cast<uint32_t>(size);
  // Header and payload share one buffer, so a 64-byte message is a single write of 68 bytes. The
  // length is in the machine's own byte order, which suffices as both ends run on the same host.
  std::memcpy(frame.data(), &length, 4);
  const uint32_t sync = 0;
  char ack[3];
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) peer.socket->WriteAll(frame.data(), frame.size());
    peer.socket->WriteAll(&sync, 4);
    peer.socket->ReadAll(ack, 3);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * static_cast<int64_t>(size));
}

// ---------------------------------------------------------------------------
// Round trips

void BM_IpcRoundTrip(benchmark::State& state) {
  const std::string payload(static_cast<size_t>(state.range(0)), 'x');
  IpcClient client("ipc-echo");
  if (!client.ok()) {
    state.SkipWithError("cannot join the server");
    return;
  }
  std::vector<double> samples;
  samples.reserve(kRoundTrips);
  int replies = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    client.Send(payload.data(), static_cast<unsigned>(payload.size()));
    client.inbox().WaitFor(++replies);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    samples.push_back(us);
    // Google Benchmark takes manual times in seconds: a round trip of 25 us is reported as
    // 0.000025. Storing the sample comes after the clock was read and is not part of it.
    state.SetIterationTime(us / 1e6);
  }
  ReportLatency(state, &samples);
}

void BM_SocketRoundTrip(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  SocketPeer peer("sock-echo");
  if (!peer.socket) {
    state.SkipWithError("no connection");
    return;
  }
  std::vector<char> frame(4 + size, 'x');
  const uint32_t length = static_cast<uint32_t>(size);
  std::memcpy(frame.data(), &length, 4);
  std::vector<char> reply(frame.size());
  std::vector<double> samples;
  samples.reserve(kRoundTrips);
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    // The echo repeats the whole frame, header included, so the reply buffer has the same size as
    // the frame.
    peer.socket->WriteAll(frame.data(), frame.size());
    peer.socket->ReadAll(reply.data(), reply.size());
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    samples.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  ReportLatency(state, &samples);
}

#ifdef ZUVO_BENCH_HAVE_ZMQ
struct ZmqClient {
  explicit ZmqClient(const std::string& role) {
    endpoint = "ipc://" + g_runtime_dir + "/" + NewName("zmq");
    server = StartRole(role, endpoint);
    context = zmq_ctx_new();
    socket = zmq_socket(context, ZMQ_PAIR);
    // A ZeroMQ connect may come before the peer's bind; the library keeps trying in the
    // background, so this needs no retry loop for the child's start-up.
    zmq_connect(socket, endpoint.c_str());
  }
  ~ZmqClient() {
    // zmq_ctx_term blocks while a socket of the context is open, so the socket is closed first.
    zmq_close(socket);
    zmq_ctx_term(context);
    StopChild(&server);
  }
  std::string endpoint;
  platform::ChildProcess server;
  void* context;
  void* socket;
};

void BM_ZmqThroughput(benchmark::State& state) {
  const std::string payload(static_cast<size_t>(state.range(0)), 'x');
  ZmqClient client("zmq-count");
  char ack[3];
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) zmq_send(client.socket, payload.data(), payload.size(), 0);
    // The empty message is the sync; payloads are never empty with the registered sizes, so the
    // server acknowledges exactly once per batch.
    zmq_send(client.socket, "", 0, 0);
    zmq_recv(client.socket, ack, sizeof(ack), 0);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * static_cast<int64_t>(payload.size()));
}

void BM_ZmqRoundTrip(benchmark::State& state) {
  const std::string payload(static_cast<size_t>(state.range(0)), 'x');
  ZmqClient client("zmq-echo");
  std::vector<char> reply(payload.size() + 1);
  std::vector<double> samples;
  samples.reserve(kRoundTrips);
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    zmq_send(client.socket, payload.data(), payload.size(), 0);
    zmq_recv(client.socket, reply.data(), reply.size(), 0);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    samples.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  ReportLatency(state, &samples);
}
#endif

// ---------------------------------------------------------------------------
// Join time and idle wake-ups

void BM_IpcJoin(benchmark::State& state) {
  const std::string name = NewName("join");
  platform::ChildProcess server = StartRole("ipc-count", name);
  // Keeps this process's IPC threads up between joins, so that each sample
  // is the join alone.
  void* keeper = IPC_CreateService(IPC_MODE_SERVER, NewName("keeper").c_str());
  // Only proves that the server is up. With the start-up wait spent here, the timed joins below
  // can each be a single attempt.
  void* first = JoinWithRetry(name);
  if (!keeper || !first) {
    state.SkipWithError("cannot join the server");
    StopChild(&server);
    return;
  }
  IPC_DestroyService(first);
  std::vector<double> samples;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    void* client = IPC_CreateService(IPC_MODE_CLIENT, name.c_str());
    // The clock is read before the client is destroyed, so leaving the service is not part of the
    // sample.
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    state.SetIterationTime(us / 1e6);
    samples.push_back(us);
    if (!client) {
      state.SkipWithError("a join failed");
      break;
    }
    IPC_DestroyService(client);
  }
  ReportLatency(state, &samples);
  IPC_DestroyService(keeper);
  StopChild(&server);
}

// Voluntary plus involuntary context switches of every thread of `pid`.
uint64_t ContextSwitches(int pid) {
  uint64_t total = 0;
  std::error_code error;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  // With the error_code overload, a process whose task directory cannot be opened yields an empty
  // range, and so a total of 0, instead of an exception.
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      // rfind with position 0 matches only at the start of the line; a plain find would also see
      // "voluntary" inside "nonvoluntary". The number follows the colon, and strtoull skips the
      // blank space before it.
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
    }
  }
  return total;
}

void BM_IdleServerWakeups(benchmark::State& state) {
  const std::string name = NewName("idle");
  platform::ChildProcess server = StartRole("ipc-count", name);
  // Joined as a client too, to hear the others say they have joined.
  ClientInbox inbox;
  void* watcher = JoinWithRetry(name);
  if (!watcher) {
    state.SkipWithError("cannot join the server");
    StopChild(&server);
    return;
  }
  // Added before any idle client is started, so that none of their "joined" messages can arrive
  // uncounted.
  IPC_AddMessageCallback(watcher, &OnClientMessage, &inbox);
  std::vector<platform::ChildProcess> clients;
  for (int i = 0; i < kIdleClients; ++i) clients.push_back(StartRole("ipc-idle-client", name));
  // Returns once ten messages are in, one from each idle client. Only then does the watcher leave,
  // so that the server is left with just those ten.
  inbox.WaitFor(kIdleClients);
  IPC_DestroyService(watcher);
  for (auto _ : state) {
    // Let the watcher's leave settle, then count.
    base::PlatformThread::Sleep(TimeSpan::FromMilliseconds(1000));
    // The counters are cumulative since each thread began, so readings from before and after the
    // sleep are subtracted. The server is read first here and last below, so its interval also
    // spans the reading of the clients.
    const uint64_t server_before = ContextSwitches(server.pid());
    uint64_t clients_before = 0;
    for (auto& c : clients) clients_before += ContextSwitches(c.pid());
    const Clock::time_point start = Clock::now();
    base::PlatformThread::Sleep(TimeSpan::FromMilliseconds(kIdleSeconds * 1000));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    uint64_t clients_after = 0;
    for (auto& c : clients) clients_after += ContextSwitches(c.pid());
    state.counters["server_switches"] =
        static_cast<double>(ContextSwitches(server.pid()) - server_before);
    state.counters["client_switches"] = static_cast<double>(clients_after - clients_before);
  }
  for (auto& c : clients) StopChild(&c);
  StopChild(&server);
}

BENCHMARK(BM_IpcThroughput)->Arg(64)->Arg(4096)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SocketThroughput)->Arg(64)->Arg(4096)->Iterations(30)->Unit(benchmark::kMillisecond);
// UseManualTime makes the reported time the one handed to SetIterationTime, that is the measured
// round trip without the loop's bookkeeping.
BENCHMARK(BM_IpcRoundTrip)->Arg(64)->Arg(4096)->Iterations(kRoundTrips)->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SocketRoundTrip)->Arg(64)->Arg(4096)->Iterations(kRoundTrips)->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
#ifdef ZUVO_BENCH_HAVE_ZMQ
BENCHMARK(BM_ZmqThroughput)->Arg(64)->Arg(4096)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZmqRoundTrip)->Arg(64)->Arg(4096)->Iterations(kRoundTrips)->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
#endif
BENCHMARK(BM_IpcJoin)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);
// A single iteration, as each one sleeps for 11 seconds: 1 to settle and 10 measured.
BENCHMARK(BM_IdleServerWakeups)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int RunRole(const std::string& role, const std::string& arg) {
  if (role == "ipc-count") return RunIpcServer(arg, false);
  if (role == "ipc-echo") return RunIpcServer(arg, true);
  if (role == "ipc-idle-client") return RunIdleClient(arg);
  if (role == "sock-count") return RunSocketServer(arg, false);
  if (role == "sock-echo") return RunSocketServer(arg, true);
#ifdef ZUVO_BENCH_HAVE_ZMQ
  if (role == "zmq-count") return RunZmqServer(arg, false);
  if (role == "zmq-echo") return RunZmqServer(arg, true);
#endif
  // An unknown role, including a zmq one in a build without ZeroMQ, ends the child at once with
  // this exit code.
  return 127;
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before the benchmark library sees the arguments: a child only plays its role, and it
  // neither creates a runtime directory nor runs benchmarks. The 7 is the length of "--role=".
  if (argc == 3 && std::strncmp(argv[1], "--role=", 7) == 0) return RunRole(argv[1] + 7, argv[2]);

  std::string pattern = (std::filesystem::temp_directory_path() / "ipc-bench-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable copy that ends in NUL.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) return 1;
  g_runtime_dir = buffer.data();
  // Set before any benchmark starts a role, so that the children inherit the same directory as
  // this process.
  setenv("XDG_RUNTIME_DIR", g_runtime_dir.c_str(), 1);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A failed clean-up is ignored and does not change the exit code of a finished run.
  std::error_code ignored;
  std::filesystem::remove_all(g_runtime_dir, ignored);
  return 0;
}
