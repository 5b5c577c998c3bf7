// Sustained streams and round trips between two processes, the IPC service
// path next to other local transports, all in one run:
//   - stream: a client sends N-byte messages back to back for a few seconds
//     without ever waiting for the server (a refused send, IPC_SEND_QUEUE_FULL,
//     is retried after a millisecond); the server counts in its callback from
//     the first arrival to the last. Rate = messages / (last - first). Both
//     processes report their peak resident memory (VmHWM).
//     Beside it: ZeroMQ PUSH/PULL over ipc, a plain Unix stream socket with
//     one write per message, and the same socket with the client's writes
//     batched into 64 KiB chunks (what a transport could reach at best).
//   - round trip: 64-byte request, the server's callback answers it; p50,
//     p99, p99.9 against ZeroMQ REQ/REP, D-Bus peer to peer (no bus daemon)
//     and the plain socket. The library's client waits for the reply on a
//     thread of its own (callbacks on EVENT), answers from its callback, or
//     runs its callbacks on its own thread (IPC_SERVICE_DISPATCH: it waits
//     on the dispatch handle with poll, on Windows WaitForSingleObject, and
//     sees the reply in the callback that IPC_Dispatch runs there); in the
//     last row the server dispatches on its own thread too.
// ZeroMQ and D-Bus take part when the build found them. On Windows the
// "socket" rows are the platform's plain blocking byte pipes, and two more
// baselines are plain overlapped named pipes: a client that gathers its
// frames into 64 KiB writes to a server that reads them on a completion
// port, and a round trip whose server is one thread on a completion port.
// The run ends with the library's figures as ratios to each other row.
//
//   ipc_stream [--runs N] [--seconds S] [--samples N] [--only SUBSTRING]
//
// Each measurement starts a server and a client process (this program again,
// with --role) and reads their result files; the figures are medians of N
// runs (default 5).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/completion_port.h"
#include "Platform/named_pipe.h"
#include "Platform/process.h"
#include "Platform/signals.h"
#include "Platform/stream_socket.h"
#include "Platform/thread.h"
#include "Platform/win_error.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/time.h"
#include "zuvogame/ipc.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <errno.h>
#include <poll.h>
#endif

#ifdef ZUVO_BENCH_HAVE_ZMQ
#include <zmq.h>
#endif
#ifdef ZUVO_BENCH_HAVE_DBUS
#include <dbus/dbus.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kEnd[] = "end";
constexpr char kAck[] = "ack";
constexpr int kWarmUp = 1000;
// A batch is written once it has reached this size, so a write is usually a little larger: 68-byte
// frames (4 + 64) pass 65536 bytes at the 964th frame, giving writes of 65552 bytes.
constexpr size_t kBatchedChunk = 64 * 1024;

// Round trips timed per run (--samples), handed to the client processes.
int g_round_trips = 20000;

// Name to value, carried between processes as a text file. Reading an absent name with [] gives 0,
// which is how transports that report no refusals end up with 0 in that column.
typedef std::map<std::string, double> Figures;

// ---------------------------------------------------------------------------
// Small helpers

double PeakResidentMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // rfind with start position 0 tests only for a prefix. strtoull then skips the blanks after
    // the 6 characters of the key and stops at the unit; the kernel reports kB, so 5120 becomes
    // 5.0 MiB.
    if (line.rfind("VmHWM:", 0) == 0)
      return static_cast<double>(std::strtoull(line.c_str() + 6, nullptr, 10)) / 1024.0;
  }
  // Reached where the status file or the line does not exist, so 0 stands for "not known".
  return 0;
}

// One "name value" pair per line. Names must not contain blanks, because ReadFigures splits on
// white space.
bool WriteFigures(const std::string& path, const Figures& figures) {
  std::ofstream out(path);
  for (const auto& entry : figures) out << entry.first << " " << entry.second << "\n";
  return static_cast<bool>(out);
}

// Reads pairs until one does not parse. A file that is missing or empty gives an empty map, not an
// error.
Figures ReadFigures(const std::string& path) {
  Figures figures;
  std::ifstream in(path);
  std::string key;
  double value;
  while (in >> key >> value) figures[key] = value;
  return figures;
}

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Nearest-rank percentile. It sorts the caller's vector in place, so the sample order is lost and
// later calls find it sorted already. With 20000 samples, p = 0.99 gives 0.99 * 19999 + 0.5 =
// 19799.51, so index 19799 is taken.
double Percentile(std::vector<double>* samples, double p) {
  if (samples->empty()) return 0;
  std::sort(samples->begin(), samples->end());
  size_t index = static_cast<size_t>(p * static_cast<double>(samples->size() - 1) + 0.5);
  return (*samples)[std::min(index, samples->size() - 1)];
}

void LatencyFigures(std::vector<double>* samples_us, Figures* figures) {
  (*figures)["p50_us"] = Percentile(samples_us, 0.50);
  (*figures)["p99_us"] = Percentile(samples_us, 0.99);
  (*figures)["p999_us"] = Percentile(samples_us, 0.999);
}

// Times `count` round trips of `once` after a warm-up.
template <typename Fn>
bool TimeRoundTrips(Fn once, Figures* figures) {
  std::vector<double> samples;
  samples.reserve(g_round_trips);
  for (int i = 0; i < kWarmUp + g_round_trips; ++i) {
    const Clock::time_point start = Clock::now();
    if (!once()) return false;
    if (i >= kWarmUp)
      samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  LatencyFigures(&samples, figures);
  return true;
}

// Counts one stream at the receiving end. The clock is read at the first
// message and at the end marker that follows the last, not per message: a
// reading per message costs a 64-byte stream's receiver a tenth of its time.
struct StreamCounter {
  uint64_t count = 0;
  Clock::time_point first;
  Clock::time_point last;

  void Arrived() {
    if (count++ == 0) first = Clock::now();
  }
  void Ended() { last = Clock::now(); }
  Figures Result() const {
    Figures figures;
    figures["count"] = static_cast<double>(count);
    const double span = count > 1 ? Seconds(first, last) : 0;
    figures["span_s"] = span;
    figures["rate"] = span > 0 ? static_cast<double>(count - 1) / span : 0;
    figures["server_rss_mib"] = PeakResidentMiB();
    return figures;
  }
};

// ---------------------------------------------------------------------------
// zuvogame IPC

struct IpcServerState {
  // Shared between RunIpcServer, which fills in service and echo before registering the callback
  // and then waits, and OnServerMessage, which does the counting.
  void* service = nullptr;
  bool echo = false;
  StreamCounter counter;
  base::WaitableEvent ended{true, false};
};

bool OnServerMessage(void* context, int sender, void* data, unsigned int size) {
  IpcServerState* state = static_cast<IpcServerState*>(context);
  if (state->echo) {
    IPC_SendMessage(state->service, sender, data, size);
    return true;
  }
  if (size == sizeof(kEnd) - 1 && std::memcmp(data, kEnd, size) == 0) {
    state->counter.Ended();
    IPC_SendMessage(state->service, sender, kAck, sizeof(kAck) - 1);
    state->ended.Signal();
    return true;
  }
  state->counter.Arrived();
  return true;
}

// ---------------------------------------------------------------------------
// The application's own loop (IPC_SERVICE_DISPATCH): a thread that waits for
// the service's dispatch handle and runs the callbacks itself.

IPC_ServiceOptions DispatchOptions(IPC_MessageCallback on_message, void* message_context,
                                   IPC_StatusCallback on_status, void* status_context) {
  IPC_ServiceOptions options;
  std::memset(&options, 0, sizeof(options));
  options.size = sizeof(options);
  options.on_message = on_message;
  options.message_context = message_context;
  options.on_status = on_status;
  options.status_context = status_context;
  options.flags = IPC_SERVICE_DISPATCH;
  return options;
}

// Waits up to `timeout_ms` (-1: no limit) for `ready` (IPC_GetDispatchHandle)
// to be ready, as an event loop would; false on time-out or failure.
bool WaitDispatchReady(intptr_t ready, int timeout_ms) {
#ifdef _WIN32
  const DWORD wait = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
  return WaitForSingleObject(reinterpret_cast<HANDLE>(ready), wait) == WAIT_OBJECT_0;
#else
  pollfd entry = {static_cast<int>(ready), POLLIN, 0};
  int polled;
  while ((polled = poll(&entry, 1, timeout_ms)) < 0 && errno == EINTR) {
  }
  return polled == 1 && (entry.revents & POLLIN) != 0;
#endif
}

// Runs the service's callbacks on this thread until `done()`; false when
// nothing became due for `timeout_ms` or the service failed. `ready` is the
// service's IPC_GetDispatchHandle, asked for once, as a loop would.
template <typename Done>
bool DispatchUntil(void* service, intptr_t ready, Done done, int timeout_ms) {
  if (ready == -1) return false;
  while (!done()) {
    if (!WaitDispatchReady(ready, timeout_ms) || IPC_Dispatch(service, 0) < 0) return false;
  }
  return true;
}

// A counting server ends by itself on the end marker and writes its figures. An echo server writes
// none and runs until RunOnce sends it signal 15. The state lives on this stack frame and is the
// callback's context, so the service is destroyed before the function returns.
int RunIpcServer(const std::string& name, const std::string& result, bool echo) {
  platform::TerminationSignalWaiter waiter;
  IpcServerState state;
  state.echo = echo;
  state.service = IPC_CreateService(IPC_MODE_SERVER, name.c_str());
  if (!state.service) return 1;
  IPC_AddMessageCallback(state.service, &OnServerMessage, &state);
  if (echo) {
    waiter.Wait();
  } else {
    state.ended.Wait();
    // The end marker is the client's last message, so the counter is not expected to change any
    // more once the event has been signalled.
    WriteFigures(result, state.counter.Result());
  }
  IPC_DestroyService(state.service);
  return 0;
}

// Counts replies as a running total. A waiter asks for a total, not for "the next reply", so a
// reply that arrives before the wait begins is not missed.
struct IpcInbox {
  base::Lock lock;
  uint64_t replies = 0;  // guarded by lock
  base::WaitableEvent arrived{false, false};

  bool WaitFor(uint64_t count, int64_t timeout_ms) {
    // The deadline is fixed once, so wake-ups that do not yet reach the wanted count cannot
    // stretch the timeout.
    const MonotonicTime deadline = MonotonicTime::Now() + TimeSpan::FromMilliseconds(timeout_ms);
    for (;;) {
      {
        base::AutoLock hold(lock);
        if (replies >= count) return true;
      }
      const MonotonicTime now = MonotonicTime::Now();
      // A wake-up only says that something arrived; the loop goes back to compare the count. When
      // time has run out the count is looked at once more, as a reply may have come in since the
      // check above.
      if (now >= deadline || !arrived.TimedWait(deadline - now)) {
        base::AutoLock hold(lock);
        return replies >= count;
      }
    }
  }
};

bool OnClientMessage(void* context, int, void*, unsigned int) {
  IpcInbox* inbox = static_cast<IpcInbox*>(context);
  {
    base::AutoLock hold(inbox->lock);
    // Counted before the signal, so that a woken waiter finds the new total. The signal comes
    // after the lock is released, so the waiter does not wake only to block on it.
    ++inbox->replies;
  }
  inbox->arrived.Signal();
  return true;
}

// Joins `name`, with `options` when given.
void* JoinWithRetry(const std::string& name, const IPC_ServiceOptions* options = nullptr) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
  do {
    void* handle = options ? IPC_CreateServiceEx(IPC_MODE_CLIENT, name.c_str(), options)
                           : IPC_CreateService(IPC_MODE_CLIENT, name.c_str());
    if (handle) return handle;
  } while (Clock::now() < deadline);
  return nullptr;
}

// Sends, retrying a refused send after a millisecond; false on any other
// failure.
bool SendRetrying(void* service, const void* data, unsigned size, uint64_t* refusals) {
  for (;;) {
    const int result = IPC_SendMessage(service, IPC_TARGET_HOST, data, size);
    if (result == IPC_SEND_ACCEPTED) return true;
    if (result != -3) return false;  // IPC_SEND_QUEUE_FULL
    // Counts refused attempts, not refused messages: one message turned away three times adds 3.
    // There is no limit on retries, so a queue that stays full keeps the caller here.
    ++*refusals;
    platform::SleepMilliseconds(1);
  }
}

int RunIpcStreamClient(const std::string& name, size_t size, double seconds,
                       const std::string& result) {
  void* service = JoinWithRetry(name);
  if (!service) return 1;
  IpcInbox inbox;
  // The counting server answers nothing but the end marker, so the first reply in this inbox is
  // the acknowledgement, and waiting for a total of 1 is enough.
  IPC_AddMessageCallback(service, &OnClientMessage, &inbox);
  const std::string payload(size, 'x');
  uint64_t sent = 0;
  uint64_t refusals = 0;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  bool ok = true;
  while (ok && Clock::now() < end) {
    // The clock is read once per 256 sends so that reading it weighs little in the rate. The
    // stream may therefore run past its end by the rest of one such block.
    for (int i = 0; ok && i < 256; ++i) {
      ok = SendRetrying(service, payload.data(), static_cast<unsigned>(size), &refusals);
      // Adds 1 for an accepted message and 0 for a failed one.
      sent += ok;
    }
  }
  Figures figures;
  // Taken before the end marker and the acknowledgement, so it covers only handing the messages
  // over, not their delivery.
  figures["send_s"] = Seconds(start, Clock::now());
  // The end marker is left out of sent, just as the server leaves it out of its count, so the two
  // figures are comparable.
  ok = ok && SendRetrying(service, kEnd, sizeof(kEnd) - 1, &refusals);
  // The server's acknowledgement means that it has seen everything.
  ok = ok && inbox.WaitFor(1, 300000);
  figures["sent"] = static_cast<double>(sent);
  figures["refusals"] = static_cast<double>(refusals);
  // Read after the wait for the server, so that the peak includes whatever backlog built up in
  // this process.
  figures["client_rss_mib"] = PeakResidentMiB();
  IPC_DestroyService(service);
  WriteFigures(result, figures);
  return ok ? 0 : 1;
}

// Times round trips of 64-byte requests from the joined `service`: each
// sends one and `replied(n)` waits until the n-th reply has been seen; then
// leaves and writes the figures.
template <typename Replied>
int TimeIpcRoundTrips(void* service, Replied replied, const std::string& result) {
  const std::string payload(64, 'x');
  uint64_t sent = 0;
  Figures figures;
  const bool ok = TimeRoundTrips(
      [&] {
        if (IPC_SendMessage(service, IPC_TARGET_HOST, payload.data(), 64) != IPC_SEND_ACCEPTED)
          return false;
        return replied(++sent);
      },
      &figures);
  IPC_DestroyService(service);
  WriteFigures(result, figures);
  return ok ? 0 : 1;
}

int RunIpcRoundTripClient(const std::string& name, const std::string& result) {
  void* service = JoinWithRetry(name);
  if (!service) return 1;
  IpcInbox inbox;
  IPC_AddMessageCallback(service, &OnClientMessage, &inbox);
  return TimeIpcRoundTrips(
      service, [&](uint64_t count) { return inbox.WaitFor(count, 10000); }, result);
}

// The same round trips driven from the client's callback, as a program that
// answers messages as they come does: each reply's callback times it and
// sends the next request, so no application thread waits in between.
struct CallbackRoundTrips {
  void* service = nullptr;
  std::string payload = std::string(64, 'x');
  std::vector<double> samples;
  // Replies so far, warm-up included.
  int done = 0;
  bool failed = false;
  // Written by SendNext and read when the reply comes. A single field is enough because the next
  // request leaves only after the previous reply has been timed.
  Clock::time_point sent_at;
  base::WaitableEvent finished{true, false};

  bool SendNext() {
    // Stamped before the send, because the reply's callback may run before IPC_SendMessage has
    // returned here; stamped afterwards, that reply would be timed against the previous request.
    sent_at = Clock::now();
    return IPC_SendMessage(service, IPC_TARGET_HOST, payload.data(), 64) == IPC_SEND_ACCEPTED;
  }
};

bool OnRoundTripReply(void* context, int, void*, unsigned int) {
  CallbackRoundTrips* rt = static_cast<CallbackRoundTrips*>(context);
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - rt->sent_at).count();
  if (rt->done++ >= kWarmUp) rt->samples.push_back(us);
  if (rt->done == kWarmUp + g_round_trips || !rt->SendNext()) {
    rt->failed = rt->done != kWarmUp + g_round_trips;
    rt->finished.Signal();
  }
  return true;
}

int RunIpcCallbackRoundTripClient(const std::string& name, const std::string& result) {
  CallbackRoundTrips rt;
  rt.service = JoinWithRetry(name);
  if (!rt.service) return 1;
  rt.samples.reserve(g_round_trips);
  IPC_AddMessageCallback(rt.service, &OnRoundTripReply, &rt);
  const bool ok = rt.SendNext() && rt.finished.TimedWait(TimeSpan::FromSeconds(300)) && !rt.failed;
  IPC_DestroyService(rt.service);
  Figures figures;
  if (ok) LatencyFigures(&rt.samples, &figures);
  WriteFigures(result, figures);
  return ok ? 0 : 1;
}

// Replies counted by the callback that IPC_Dispatch runs on the client's own
// thread: nothing is shared with another thread.
bool OnDispatchedReply(void* context, int, void*, unsigned int) {
  ++*static_cast<uint64_t*>(context);
  return true;
}

int RunIpcDispatchRoundTripClient(const std::string& name, const std::string& result) {
  uint64_t replies = 0;
  const IPC_ServiceOptions options = DispatchOptions(&OnDispatchedReply, &replies, nullptr, nullptr);
  void* service = JoinWithRetry(name, &options);
  if (!service) return 1;
  const intptr_t ready = IPC_GetDispatchHandle(service);
  return TimeIpcRoundTrips(
      service,
      [&](uint64_t count) {
        return DispatchUntil(service, ready, [&] { return replies >= count; }, 10000);
      },
      result);
}

// An echo server whose own thread runs its callbacks; it serves until its
// one client leaves.
struct DispatchEchoServer {
  void* service = nullptr;
  bool left = false;
};

bool OnDispatchedRequest(void* context, int sender, void* data, unsigned int size) {
  IPC_SendMessage(static_cast<DispatchEchoServer*>(context)->service, sender, data, size);
  return true;
}

void OnDispatchedStatus(void* context, int event, int) {
  if (event == IPC_STATUS_PEER_LEFT) static_cast<DispatchEchoServer*>(context)->left = true;
}

int RunIpcDispatchEchoServer(const std::string& name) {
  DispatchEchoServer server;
  const IPC_ServiceOptions options =
      DispatchOptions(&OnDispatchedRequest, &server, &OnDispatchedStatus, &server);
  server.service = IPC_CreateServiceEx(IPC_MODE_SERVER, name.c_str(), &options);
  if (!server.service) return 1;
  const bool ok = DispatchUntil(server.service, IPC_GetDispatchHandle(server.service),
                                [&] { return server.left; }, -1);
  IPC_DestroyService(server.service);
  return ok ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Plain Unix stream socket (on Windows a plain blocking byte pipe): frames of
// a 4-byte length and the payload; length 0 ends a stream.

std::unique_ptr<platform::StreamSocket> ConnectWithRetry(const std::string& path) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
  // The server process may not be listening yet; a failed attempt is repeated after 5 ms for up to
  // about 30 seconds.
  do {
    if (auto socket = platform::StreamSocket::Connect(path)) return socket;
    platform::SleepMilliseconds(5);
  } while (Clock::now() < deadline);
  return nullptr;
}

// Reads what the connection holds (`read_some` (buffer, size) → bytes, 0 at
// the end) and cuts it into frames, as a receiver that wants to keep up
// would; counts them until the empty frame.
template <typename ReadSome>
int CountFrames(ReadSome read_some, const std::string& result) {
  StreamCounter counter;
  std::vector<char> buffer(256 * 1024);
  size_t held = 0;
  for (;;) {
    const size_t got = read_some(buffer.data() + held, buffer.size() - held);
    if (got == 0) return 1;
    held += got;
    size_t at = 0;
    while (held - at >= 4) {
      uint32_t length;
      std::memcpy(&length, buffer.data() + at, 4);
      if (length == 0) {
        counter.Ended();
        WriteFigures(result, counter.Result());
        return 0;
      }
      if (held - at < 4 + length) break;
      counter.Arrived();
      at += 4 + length;
    }
    std::memmove(buffer.data(), buffer.data() + at, held - at);
    held -= at;
  }
}

// Sends frames of `size` bytes for `seconds` through `write_all` (data,
// size) → bool: one call per frame, or (batched) frames gathered into
// chunks of kBatchedChunk; then the empty frame.
template <typename WriteAll>
int StreamFrames(WriteAll write_all, size_t size, double seconds, bool batched,
                 const std::string& result) {
  std::vector<char> frame(4 + size, 'x');
  const uint32_t length = static_cast<uint32_t>(size);
  std::memcpy(frame.data(), &length, 4);
  std::vector<char> chunk;
  chunk.reserve(kBatchedChunk + frame.size());
  uint64_t sent = 0;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  bool ok = true;
  while (ok && Clock::now() < end) {
    for (int i = 0; ok && i < 256; ++i) {
      if (batched) {
        chunk.insert(chunk.end(), frame.begin(), frame.end());
        if (chunk.size() >= kBatchedChunk) {
          ok = write_all(chunk.data(), chunk.size());
          chunk.clear();
        }
      } else {
        ok = write_all(frame.data(), frame.size());
      }
      sent += ok;
    }
  }
  if (ok && !chunk.empty()) ok = write_all(chunk.data(), chunk.size());
  Figures figures;
  figures["send_s"] = Seconds(start, Clock::now());
  const uint32_t zero = 0;
  ok = ok && write_all(reinterpret_cast<const char*>(&zero), 4);
  figures["sent"] = static_cast<double>(sent);
  figures["client_rss_mib"] = PeakResidentMiB();
  WriteFigures(result, figures);
  return ok ? 0 : 1;
}

// Round trips of a 64-byte frame through `write_all` and `read_all` (buffer,
// size) → bool.
template <typename WriteAll, typename ReadAll>
int FrameRoundTrips(WriteAll write_all, ReadAll read_all, const std::string& result) {
  std::vector<char> frame(4 + 64, 'x');
  const uint32_t length = 64;
  std::memcpy(frame.data(), &length, 4);
  std::vector<char> reply(frame.size());
  Figures figures;
  const bool ok = TimeRoundTrips(
      [&] {
        return write_all(frame.data(), frame.size()) && read_all(reply.data(), reply.size());
      },
      &figures);
  WriteFigures(result, figures);
  return ok ? 0 : 1;
}

// Answers each frame with itself until the connection ends.
template <typename WriteAll, typename ReadAll>
int EchoFrames(WriteAll write_all, ReadAll read_all) {
  std::vector<char> frame(4 + 65536);
  for (;;) {
    uint32_t length = 0;
    if (!read_all(frame.data(), 4)) return 0;
    std::memcpy(&length, frame.data(), 4);
    if (length > 65536 || !read_all(frame.data() + 4, length)) return 1;
    if (!write_all(frame.data(), 4 + length)) return 1;
  }
}

int RunSocketServer(const std::string& path, const std::string& result, bool echo) {
  auto listener = platform::StreamSocket::Listen(path);
  if (!listener) return 1;
  auto peer = listener->Accept();
  if (!peer) return 1;
  if (echo) {
    return EchoFrames([&](const char* data, size_t n) { return peer->WriteAll(data, n); },
                      [&](char* buffer, size_t n) { return peer->ReadAll(buffer, n); });
  }
  return CountFrames([&](char* buffer, size_t size) { return peer->ReadSome(buffer, size); },
                     result);
}

int RunSocketStreamClient(const std::string& path, size_t size, double seconds, bool batched,
                          const std::string& result) {
  auto socket = ConnectWithRetry(path);
  if (!socket) return 1;
  return StreamFrames([&](const char* data, size_t n) { return socket->WriteAll(data, n); },
                      size, seconds, batched, result);
}

int RunSocketRoundTripClient(const std::string& path, const std::string& result) {
  auto socket = ConnectWithRetry(path);
  if (!socket) return 1;
  return FrameRoundTrips(
      [&](const char* data, size_t n) { return socket->WriteAll(data, n); },
      [&](char* buffer, size_t n) { return socket->ReadAll(buffer, n); }, result);
}

// ---------------------------------------------------------------------------
// Plain overlapped named pipes, each end on a completion port of its own with
// one operation at a time: the pipe as a program that serves it directly
// uses it, with the channel's pipe settings and none of its machinery. On
// Linux the same calls run on the platform layer's emulation.

class PortPipe {
 public:
  // Creates the server end of `name` and waits for its client.
  bool Serve(const std::string& name) {
    pipe_ = platform::NamedPipe::CreateServer(name);
    if (!pipe_ || !port_.Associate(pipe_.get(), 1)) return false;
    if (pipe_->Connect(&op_)) return false;  // never true
    const uint32_t error = platform::GetLastIoError();
    if (error == platform::kErrorPipeConnected) return true;
    uint32_t bytes = 0;
    return error == platform::kErrorIoPending && Complete(&bytes);
  }

  // Opens the client end of `name`, waiting for the server to create it.
  bool Open(const std::string& name) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    while (!(pipe_ = platform::NamedPipe::OpenClient(name))) {
      if (Clock::now() >= deadline) return false;
      platform::SleepMilliseconds(2);
    }
    return port_.Associate(pipe_.get(), 1);
  }

  bool WriteAll(const char* data, size_t size) {
    uint32_t bytes = 0;
    return Finish(pipe_->Write(data, static_cast<uint32_t>(size), &op_), &bytes) &&
           bytes == size;
  }

  // What has arrived, waiting for the first byte; 0 at the end or on error.
  size_t ReadSome(char* buffer, size_t size) {
    uint32_t bytes = 0;
    return Finish(pipe_->Read(buffer, static_cast<uint32_t>(size), &op_), &bytes) ? bytes : 0;
  }

  bool ReadAll(char* buffer, size_t size) {
    for (size_t at = 0; at < size;) {
      const size_t got = ReadSome(buffer + at, size - at);
      if (got == 0) return false;
      at += got;
    }
    return true;
  }

 private:
  // The end of an operation that `started` (or is pending): its packet.
  bool Finish(bool started, uint32_t* bytes) {
    if (!started && platform::GetLastIoError() != platform::kErrorIoPending) return false;
    return Complete(bytes);
  }

  bool Complete(uint32_t* bytes) {
    platform::CompletionPacket packet;
    if (!port_.Wait(platform::kWaitForever, &packet) || packet.error != 0) return false;
    *bytes = packet.bytes;
    return true;
  }

  platform::CompletionPort port_;
  std::unique_ptr<platform::NamedPipe> pipe_;
  platform::Overlapped op_ = {};
};

std::string PipeName(const std::string& path) {
  return "\\\\.\\pipe\\" + std::filesystem::path(path).filename().string();
}

int RunPipeServer(const std::string& path, const std::string& result, bool echo) {
  PortPipe pipe;
  if (!pipe.Serve(PipeName(path))) return 1;
  if (echo) {
    return EchoFrames([&](const char* data, size_t n) { return pipe.WriteAll(data, n); },
                      [&](char* buffer, size_t n) { return pipe.ReadAll(buffer, n); });
  }
  return CountFrames([&](char* buffer, size_t n) { return pipe.ReadSome(buffer, n); }, result);
}

int RunPipeStreamClient(const std::string& path, size_t size, double seconds,
                        const std::string& result) {
  PortPipe pipe;
  if (!pipe.Open(PipeName(path))) return 1;
  return StreamFrames([&](const char* data, size_t n) { return pipe.WriteAll(data, n); }, size,
                      seconds, true, result);
}

int RunPipeRoundTripClient(const std::string& path, const std::string& result) {
  PortPipe pipe;
  if (!pipe.Open(PipeName(path))) return 1;
  return FrameRoundTrips([&](const char* data, size_t n) { return pipe.WriteAll(data, n); },
                         [&](char* buffer, size_t n) { return pipe.ReadAll(buffer, n); },
                         result);
}

// ---------------------------------------------------------------------------
// ZeroMQ

#ifdef ZUVO_BENCH_HAVE_ZMQ
int RunZmqServer(const std::string& endpoint, const std::string& result, bool echo) {
  void* context = zmq_ctx_new();
  void* socket = zmq_socket(context, echo ? ZMQ_REP : ZMQ_PULL);
  if (zmq_bind(socket, endpoint.c_str()) != 0) return 1;
  std::vector<char> buffer(65536);
  StreamCounter counter;
  for (;;) {
    int size = zmq_recv(socket, buffer.data(), buffer.size(), 0);
    if (size < 0) break;
    if (echo) {
      zmq_send(socket, buffer.data(), static_cast<size_t>(size), 0);
    } else if (size == 0) {
      counter.Ended();
      WriteFigures(result, counter.Result());
      break;
    } else {
      counter.Arrived();
    }
  }
  zmq_close(socket);
  zmq_ctx_term(context);
  return 0;
}

int RunZmqStreamClient(const std::string& endpoint, size_t size, double seconds,
                       const std::string& result) {
  void* context = zmq_ctx_new();
  void* socket = zmq_socket(context, ZMQ_PUSH);
  // Unlike the plain socket, ZeroMQ connects in the background and keeps trying, so this needs no
  // retry loop when the server has not bound its endpoint yet.
  if (zmq_connect(socket, endpoint.c_str()) != 0) return 1;
  const std::string payload(size, 'x');
  uint64_t sent = 0;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  bool ok = true;
  while (ok && Clock::now() < end) {
    for (int i = 0; ok && i < 256; ++i) {
      // When its queue is full, a PUSH socket blocks in zmq_send instead of refusing, so this
      // client has no refusals to report.
      ok = zmq_send(socket, payload.data(), size, 0) == static_cast<int>(size);
      sent += ok;
    }
  }
  Figures figures;
  figures["send_s"] = Seconds(start, Clock::now());
  ok = ok && zmq_send(socket, "", 0, 0) == 0;
  figures["sent"] = static_cast<double>(sent);
  // The socket must be closed first: zmq_ctx_term waits until all sockets of the context are
  // closed.
  zmq_close(socket);
  zmq_ctx_term(context);  // lingers until everything is handed over
  // Read after the context is gone, so the peak also covers delivering what was still queued.
  figures["client_rss_mib"] = PeakResidentMiB();
  WriteFigures(result, figures);
  return ok ? 0 : 1;
}

int RunZmqRoundTripClient(const std::string& endpoint, const std::string& result) {
  void* context = zmq_ctx_new();
  void* socket = zmq_socket(context, ZMQ_REQ);
  if (zmq_connect(socket, endpoint.c_str()) != 0) return 1;
  const std::string payload(64, 'x');
  char reply[128];
  Figures figures;
  const bool ok = TimeRoundTrips(
      [&] {
        return zmq_send(socket, payload.data(), 64, 0) == 64 &&
               zmq_recv(socket, reply, sizeof(reply), 0) == 64;
      },
      &figures);
  zmq_close(socket);
  zmq_ctx_term(context);
  WriteFigures(result, figures);
  return ok ? 0 : 1;
}
#endif

// ---------------------------------------------------------------------------
// D-Bus peer to peer: a private server socket, no bus daemon; the server
// answers each method call with the bytes it carried.

#ifdef ZUVO_BENCH_HAVE_DBUS
DBusConnection* g_dbus_peer = nullptr;
// The descriptors libdbus wants watched for the listening server. AddWatch and RemoveWatch keep
// the list, and the loop in RunDbusServer walks it.
std::vector<DBusWatch*> g_dbus_watches;

dbus_bool_t AddWatch(DBusWatch* watch, void*) {
  g_dbus_watches.push_back(watch);
  // FALSE would tell libdbus that memory ran out.
  return TRUE;
}
void RemoveWatch(DBusWatch* watch, void*) {
  g_dbus_watches.erase(std::remove(g_dbus_watches.begin(), g_dbus_watches.end(), watch),
                       g_dbus_watches.end());
}
// Nothing to record, as the accept loop asks for the enabled state on each pass.
void ToggleWatch(DBusWatch*, void*) {}

void OnNewConnection(DBusServer*, DBusConnection* connection, void*) {
  // Only the first connection is kept; setting g_dbus_peer also ends the accept loop.
  if (g_dbus_peer) return;
  // libdbus drops a new connection after this callback unless someone holds a reference to it.
  dbus_connection_ref(connection);
  g_dbus_peer = connection;
}

DBusHandlerResult EchoFilter(DBusConnection* connection, DBusMessage* message, void*) {
  // Other message types are left to libdbus's further handlers.
  if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL)
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  DBusMessage* reply = dbus_message_new_method_return(message);
  const char* bytes = nullptr;
  int length = 0;
  DBusMessageIter iter;
  if (dbus_message_iter_init(message, &iter) &&
      dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_ARRAY) {
    DBusMessageIter items;
    dbus_message_iter_recurse(&iter, &items);
    // Yields a pointer into the message, not a copy, so the message has to stay alive until the
    // bytes have been appended to the reply.
    dbus_message_iter_get_fixed_array(&items, &bytes, &length);
  }
  dbus_message_append_args(reply, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE, &bytes, length,
                           DBUS_TYPE_INVALID);
  dbus_connection_send(connection, reply, nullptr);
  // Sending takes a reference of its own, so this one can be released at once.
  dbus_message_unref(reply);
  return DBUS_HANDLER_RESULT_HANDLED;
}

int RunDbusServer(const std::string& address) {
  DBusError error;
  dbus_error_init(&error);
  DBusServer* server = dbus_server_listen(address.c_str(), &error);
  if (!server) return 1;
  dbus_server_set_new_connection_function(server, &OnNewConnection, nullptr, nullptr);
  dbus_server_set_watch_functions(server, &AddWatch, &RemoveWatch, &ToggleWatch, nullptr,
                                  nullptr);
  // A loop just good enough to accept the one peer.
  while (!g_dbus_peer) {
    // Walks a copy because handling a watch can call AddWatch or RemoveWatch, which would
    // invalidate iterators into the list itself.
    std::vector<DBusWatch*> watches = g_dbus_watches;
    for (DBusWatch* watch : watches) {
      if (dbus_watch_get_enabled(watch)) dbus_watch_handle(watch, DBUS_WATCH_READABLE);
    }
    if (!g_dbus_peer) platform::SleepMilliseconds(1);
  }
  // Installed before the first dispatch, so that no call is handled without the filter.
  dbus_connection_add_filter(g_dbus_peer, &EchoFilter, nullptr, nullptr);
  // Blocks without a timeout between messages and returns FALSE once the client has disconnected,
  // which ends this server.
  while (dbus_connection_read_write_dispatch(g_dbus_peer, -1)) {
  }
  return 0;
}

int RunDbusRoundTripClient(const std::string& address, const std::string& result) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* connection = nullptr;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
  while (!connection && Clock::now() < deadline) {
    connection = dbus_connection_open_private(address.c_str(), &error);
    if (!connection) {
      // libdbus expects an unset error on the next call, so it is cleared between attempts.
      dbus_error_free(&error);
      platform::SleepMilliseconds(5);
    }
  }
  if (!connection) return 1;
  const std::string payload(64, 'x');
  const char* bytes = payload.data();
  Figures figures;
  const bool ok = TimeRoundTrips(
      [&] {
        // No destination, because no bus is there to route by name. EchoFilter looks only at the
        // message type, so path, interface and method name are mere labels.
        DBusMessage* call =
            dbus_message_new_method_call(nullptr, "/bench", "bench.Echo", "Echo");
        dbus_message_append_args(call, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE, &bytes, 64,
                                 DBUS_TYPE_INVALID);
        DBusMessage* reply =
            dbus_connection_send_with_reply_and_block(connection, call, 10000, &error);
        // The call is released whether or not a reply came; waiting for one is limited to 10
        // seconds.
        dbus_message_unref(call);
        if (!reply) return false;
        dbus_message_unref(reply);
        return true;
      },
      &figures);
  // A private connection belongs to its opener, who must close it before giving up the last
  // reference.
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
  WriteFigures(result, figures);
  return ok ? 0 : 1;
}
#endif

// ---------------------------------------------------------------------------
// Roles and the orchestration

int RunRole(const std::vector<std::string>& args) {
  // role, then: address, result file, and for stream clients size and seconds.
  const std::string& role = args[0];
  const std::string& address = args[1];
  const std::string& result = args[2];
  const size_t size = args.size() > 3 ? std::strtoull(args[3].c_str(), nullptr, 10) : 0;
  const double seconds = args.size() > 4 ? std::atof(args[4].c_str()) : 0;
  if (role == "ipc-count") return RunIpcServer(address, result, false);
  if (role == "ipc-echo") return RunIpcServer(address, result, true);
  if (role == "ipc-stream") return RunIpcStreamClient(address, size, seconds, result);
  if (role == "ipc-rt") return RunIpcRoundTripClient(address, result);
  if (role == "ipc-rt-callback") return RunIpcCallbackRoundTripClient(address, result);
  if (role == "ipc-rt-dispatch") return RunIpcDispatchRoundTripClient(address, result);
  if (role == "ipc-echo-dispatch") return RunIpcDispatchEchoServer(address);
  if (role == "sock-count") return RunSocketServer(address, result, false);
  if (role == "sock-echo") return RunSocketServer(address, result, true);
  if (role == "sock-stream") return RunSocketStreamClient(address, size, seconds, false, result);
  if (role == "sock-batched") return RunSocketStreamClient(address, size, seconds, true, result);
  if (role == "sock-rt") return RunSocketRoundTripClient(address, result);
  if (role == "pipe-count") return RunPipeServer(address, result, false);
  if (role == "pipe-echo") return RunPipeServer(address, result, true);
  if (role == "pipe-gathered") return RunPipeStreamClient(address, size, seconds, result);
  if (role == "pipe-rt") return RunPipeRoundTripClient(address, result);
#ifdef ZUVO_BENCH_HAVE_ZMQ
  if (role == "zmq-pull") return RunZmqServer(address, result, false);
  if (role == "zmq-rep") return RunZmqServer(address, result, true);
  if (role == "zmq-push") return RunZmqStreamClient(address, size, seconds, result);
  if (role == "zmq-req") return RunZmqRoundTripClient(address, result);
#endif
#ifdef ZUVO_BENCH_HAVE_DBUS
  if (role == "dbus-echo") return RunDbusServer(address);
  if (role == "dbus-rt") return RunDbusRoundTripClient(address, result);
#endif
  return 127;
}

// One row of the tables in main. Both role names must be ones that RunRole knows.
struct Transport {
  std::string name;
  std::string server_role;
  std::string client_role;
  // How the server is addressed, from a fresh path in the runtime directory.
  std::function<std::string(const std::string&)> address;
  // Decides how RunOnce ends the server: a stream server finishes by itself and its exit status
  // counts, an echo server is stopped by a signal.
  bool stream;
};

std::string g_dir;
// Together with the process id it gives each run its own socket and result names, so no run meets
// what an earlier one left behind.
int g_counter = 0;

// One measurement: server and client processes; their figures merged, or
// empty when either failed.
Figures RunOnce(const Transport& t, size_t size, double seconds) {
  const std::string tag = std::to_string(platform::CurrentProcessId()) + "-" +
                          std::to_string(++g_counter);
  const std::string address = t.address(g_dir + "/s" + tag);
  const std::string server_result = g_dir + "/server-" + tag;
  const std::string client_result = g_dir + "/client-" + tag;
  const std::string self = platform::CurrentExecutablePath();
  platform::ChildProcess server;
  platform::ChildProcess client;
  const std::string samples = std::to_string(g_round_trips);
  if (!server.Start(self, {"--samples", samples, "--role", t.server_role, address, server_result}))
    return {};
  if (!client.Start(self, {"--samples", samples, "--role", t.client_role, address, client_result,
                           std::to_string(size), std::to_string(seconds)})) {
    return {};
  }
  int client_status = 0;
  int server_status = 0;
  const bool client_done = client.Wait(600000, &client_status);
  if (!t.stream) server.Kill(15);
  const bool server_done = server.Wait(60000, &server_status);
  if (!client_done || client_status != 0 || !server_done || (t.stream && server_status != 0)) {
    std::fprintf(stderr, "ipc_stream: %s failed (client %d, server %d)\n", t.name.c_str(),
                 client_status, server_status);
    return {};
  }
  Figures figures = ReadFigures(client_result);
  for (const auto& entry : ReadFigures(server_result)) figures[entry.first] = entry.second;
  std::filesystem::remove(server_result);
  std::filesystem::remove(client_result);
  return figures;
}

// Takes a copy because it sorts. With an even count it picks the upper middle value: 1, 2, 3, 4
// gives 3. A transport whose runs all failed shows 0.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The library's rows against every other row of the same run: stream rates
// as library / other (above 1: the library is faster), round trip p50 as
// library / other (below 1: the library is faster).
void PrintRatios(const std::map<size_t, Figures>& stream_rates, const Figures& round_trip_p50) {
  const std::string library = "zuvogame";
  std::printf("\nratios in this run\n");
  for (const auto& by_size : stream_rates) {
    const auto own = by_size.second.find(library);
    if (own == by_size.second.end()) continue;
    for (const auto& other : by_size.second) {
      if (other.first == library) continue;
      std::printf("stream %5zu B   %-24s / %-20s %6.2fx\n", by_size.first, library.c_str(),
                  other.first.c_str(), own->second / other.second);
    }
  }
  // Every other row, and each of the library's own rows against its
  // default, the reply waited for with callbacks on EVENT.
  for (const auto& own : round_trip_p50) {
    if (own.first.rfind(library, 0) != 0) continue;
    for (const auto& other : round_trip_p50) {
      const bool against_default = other.first == library && own.first != library;
      if (other.first.rfind(library, 0) == 0 && !against_default) continue;
      std::printf("round trip p50  %-24s / %-20s %6.2fx\n", own.first.c_str(), other.first.c_str(),
                  own.second / other.second);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A role: [--samples N] --role ROLE ADDRESS RESULT [SIZE SECONDS].
  int first = 1;
  if (argc >= 3 && std::strcmp(argv[1], "--samples") == 0) {
    g_round_trips = std::max(1, std::atoi(argv[2]));
    first = 3;
  }
  if (argc >= first + 3 && std::strcmp(argv[first], "--role") == 0)
    return RunRole(std::vector<std::string>(argv + first + 1, argv + argc));

  int runs = 5;
  double seconds = 2.5;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(0.1, std::atof(argv[i + 1]));
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
    if (std::strcmp(argv[i], "--samples") == 0) g_round_trips = std::max(1, std::atoi(argv[i + 1]));
  }

  g_dir = platform::CreatePrivateTempDirectory("ipc-stream-");
  if (g_dir.empty() || !platform::SetEnvironmentValue("XDG_RUNTIME_DIR", g_dir.c_str())) return 1;

  auto same = [](const std::string& path) { return path; };
  auto name_of = [](const std::string& path) {
    return std::filesystem::path(path).filename().string();
  };
  std::vector<Transport> transports = {
      {"zuvogame", "ipc-count", "ipc-stream", name_of, true},
      {"socket", "sock-count", "sock-stream", same, true},
      {"socket-64k-writes", "sock-count", "sock-batched", same, true},
      {"pipe-port-gathered", "pipe-count", "pipe-gathered", same, true},
  };
#ifdef ZUVO_BENCH_HAVE_ZMQ
  auto zmq_ipc = [](const std::string& path) { return "ipc://" + path; };
  transports.push_back({"zeromq", "zmq-pull", "zmq-push", zmq_ipc, true});
#endif
  std::vector<Transport> round_trips = {
      {"zuvogame", "ipc-echo", "ipc-rt", name_of, false},
      {"zuvogame-from-callback", "ipc-echo", "ipc-rt-callback", name_of, false},
      {"zuvogame-dispatch", "ipc-echo", "ipc-rt-dispatch", name_of, false},
      {"zuvogame-dispatch-both", "ipc-echo-dispatch", "ipc-rt-dispatch", name_of, false},
      {"socket", "sock-echo", "sock-rt", same, false},
      {"pipe-port", "pipe-echo", "pipe-rt", same, false},
  };
#ifdef ZUVO_BENCH_HAVE_ZMQ
  round_trips.push_back({"zeromq", "zmq-rep", "zmq-req", zmq_ipc, false});
#endif
#ifdef ZUVO_BENCH_HAVE_DBUS
  round_trips.push_back({"dbus", "dbus-echo", "dbus-rt",
                         [](const std::string& path) { return "unix:path=" + path; }, false});
#endif

  int failures = 0;
  std::map<size_t, Figures> stream_rates;  // size → transport → median msgs/s
  Figures round_trip_p50;                  // transport → median p50
  std::printf("stream, %.1f s per run, medians of %d runs\n", seconds, runs);
  std::printf("%-20s %6s %12s %10s %12s %12s %9s\n", "transport", "size", "msgs/s", "MB/s",
              "client MiB", "server MiB", "refusals");
  for (size_t size : {size_t{64}, size_t{4096}}) {
    for (const Transport& t : transports) {
      if (!only.empty() && t.name.find(only) == std::string::npos) continue;
      std::vector<double> rate, client_rss, server_rss, refusals;
      for (int r = 0; r < runs; ++r) {
        Figures f = RunOnce(t, size, seconds);
        if (f.empty() || f["count"] != f["sent"]) {
          if (!f.empty())
            std::fprintf(stderr, "ipc_stream: %s sent %.0f, counted %.0f\n", t.name.c_str(),
                         f["sent"], f["count"]);
          ++failures;
          continue;
        }
        rate.push_back(f["rate"]);
        client_rss.push_back(f["client_rss_mib"]);
        server_rss.push_back(f["server_rss_mib"]);
        refusals.push_back(f["refusals"]);
      }
      const double m = Median(rate);
      if (m > 0) stream_rates[size][t.name] = m;
      std::printf("%-20s %6zu %12.0f %10.1f %12.1f %12.1f %9.0f\n", t.name.c_str(), size, m,
                  m * static_cast<double>(size) / 1e6, Median(client_rss), Median(server_rss),
                  Median(refusals));
      std::fflush(stdout);
    }
  }
  std::printf("\nround trip, 64 B, %d samples per run, medians of %d runs\n", g_round_trips, runs);
  std::printf("%-24s %10s %10s %10s\n", "transport", "p50 us", "p99 us", "p99.9 us");
  for (const Transport& t : round_trips) {
    if (!only.empty() && t.name.find(only) == std::string::npos) continue;
    std::vector<double> p50, p99, p999;
    for (int r = 0; r < runs; ++r) {
      Figures f = RunOnce(t, 64, 0);
      if (f.empty()) {
        ++failures;
        continue;
      }
      p50.push_back(f["p50_us"]);
      p99.push_back(f["p99_us"]);
      p999.push_back(f["p999_us"]);
    }
    std::printf("%-24s %10.1f %10.1f %10.1f\n", t.name.c_str(), Median(p50), Median(p99),
                Median(p999));
    std::fflush(stdout);
    if (Median(p50) > 0) round_trip_p50[t.name] = Median(p50);
  }
  PrintRatios(stream_rates, round_trip_p50);
  std::error_code ignored;
  std::filesystem::remove_all(g_dir, ignored);
  return failures == 0 ? 0 : 1;
}
