// Helpers of ipc_service_test_util.h and the child bodies that several test
// files start.
#include "ipc_service_test_util.h"

#include <cstdlib>
#include <filesystem>

#include "Common/IPC_Module.h"
#include "Common/IPC_Thread.h"
#include "Platform/process.h"
#include "base/bind.h"
#include "base/time.h"
#include "zuvogame/ipc.h"

namespace ipc_service_test {

namespace {

// Holds both sides of the service tests: helpers that run in the test process, and child bodies
// that run in processes of their own. Messages reach the test through RecordMessage into a
// MessageLog, whose locked list and event let a test wait for a condition. PeerSet builds on that
// log: it sends "cmd:" messages to its children and picks out their answers by sender id. The
// children tell how they ended through their exit codes, with a different code for each step
// checked.
void DoNothing() {}

// compare() looks at no more characters than the text has, so a text shorter than the prefix gives
// false.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// The process id separates test processes that run side by side, the counter separates calls
// within one: tag "c" in process 42 gives "ipchost-c-42-1" on the first call.
std::string UniqueName(const std::string& tag) {
  static int counter = 0;
  return "ipchost-" + tag + "-" + std::to_string(platform::CurrentProcessId()) + "-" +
         std::to_string(++counter);
}

// ---------------------------------------------------------------------------
// MessageLog

MessageLog::MessageLog() : changed_(false, false) {}

void MessageLog::Add(int sender, const void* data, unsigned int size) {
  {
    base::AutoLock hold(lock_);
    messages_.push_back(Received{sender, std::string(static_cast<const char*>(data), size)});
  }
  // Signalled after the lock is released, so that the woken waiter does not run straight into it.
  changed_.Signal();
}

// Tests the condition on the whole list, then sleeps until Add signals or the time is up. The
// auto-reset event keeps a signal that comes between the test and the sleep, so no message is
// missed; several signals may merge into one, which is why wakeups are not counted. `done` runs on
// the calling thread with the lock held, so it must use the vector it is given and not call back
// into the log.
bool MessageLog::WaitFor(const std::function<bool(const std::vector<Received>&)>& done,
                         int timeout_ms) {
  const MonotonicTime deadline = MonotonicTime::Now() + TimeSpan::FromMilliseconds(timeout_ms);
  for (;;) {
    {
      base::AutoLock hold(lock_);
      if (done(messages_)) return true;
    }
    const TimeSpan left = deadline - MonotonicTime::Now();
    if (left.InMilliseconds() <= 0 || !changed_.TimedWait(left)) {
      // One last look: a message may have come in after the previous test of the condition. The
      // failure is recorded here, so a caller only has to stop on false.
      base::AutoLock hold(lock_);
      if (done(messages_)) return true;
      std::string seen;
      for (const Received& m : messages_)
        seen += "\n  " + std::to_string(m.sender) + ": " + m.bytes;
      ADD_FAILURE() << "gave up waiting; messages so far:" << seen;
      return false;
    }
  }
}

bool MessageLog::WaitForCount(size_t count, int timeout_ms) {
  return WaitFor([count](const std::vector<Received>& m) { return m.size() >= count; },
                 timeout_ms);
}

// Returns a copy, which the caller can read without the lock while callbacks go on adding.
std::vector<Received> MessageLog::messages() const {
  base::AutoLock hold(lock_);
  return messages_;
}

int MessageLog::Count(const std::string& bytes) const {
  base::AutoLock hold(lock_);
  int count = 0;
  for (const Received& m : messages_) count += m.bytes == bytes;
  return count;
}

bool RecordMessage(void* context, int sender_id, void* data, unsigned int size) {
  static_cast<MessageLog*>(context)->Add(sender_id, data, size);
  return true;
}

// Tries at least once, even with a timeout of 0. The deadline is looked at between tries, so a
// slow create can run past it.
void* JoinWithRetry(const std::string& name, int timeout_ms) {
  const MonotonicTime deadline = MonotonicTime::Now() + TimeSpan::FromMilliseconds(timeout_ms);
  do {
    if (void* handle = IPC_CreateService(IPC_MODE_CLIENT, name.c_str())) return handle;
  } while (MonotonicTime::Now() < deadline);
  return nullptr;
}

bool IpcThreadsStopped() {
  const IPC_Thread::ID ids[] = {IPC_Thread::MAIN, IPC_Thread::IO, IPC_Thread::EVENT};
  for (IPC_Thread::ID id : ids) {
    // An accepted post means that the thread still runs; the task is empty, so probing a live
    // thread changes nothing there.
    if (IPC_Thread::PostTask(id, TASK_LOCATION("IpcThreadsStopped", __LINE__),
                             base::Bind(&DoNothing)))
      return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// ServiceTest

void ServiceTest::TearDown() {
  // A stop handed to the helper thread (the last service destroyed from a
  // callback) may still be running; a failed create leaves the threads up.
  IPC_WaitForPendingStop();
  IPC_StopThreads();
  // runtime_dir_ is a member of the fixture and still exists here, so the threads are checked
  // before it is destroyed.
  EXPECT_TRUE(IpcThreadsStopped());
}

bool ScopedService::Destroy() {
  void* handle = handle_;
  // Cleared before the destroy, so the destructor after an explicit Destroy() finds null and does
  // not destroy the service a second time.
  handle_ = nullptr;
  return handle && IPC_DestroyService(handle);
}

// ---------------------------------------------------------------------------
// PeerSet

PeerSet::~PeerSet() {
  for (size_t i = 0; i < children_.size(); ++i) {
    if (!children_[i].running()) continue;
    // A peer that never said "ready" has no id to be told through.
    if (i < ids_.size())
      Command(static_cast<int>(i), "quit");
    else
      children_[i].Kill();
    // Both ways of ending a peer finish with this wait. Start adds ids for a whole batch at once,
    // so after a failed Start the batch has children but no ids, and the index test below reports
    // them.
    const int status = zuvo_test::WaitChild(children_[i], kWaitMs);
    if (i >= ids_.size()) ADD_FAILURE() << "peer " << i << " never ready; status " << status;
  }
}

// Ready messages can come in any order, so they are matched by pid to keep ids_ in step with
// children_. With children of pid 70 and 71, "ready 71" from sender 3 followed by "ready 70" from
// sender 2 appends 2, then 3.
bool PeerSet::Start(int count) {
  const size_t first = children_.size();
  for (int i = 0; i < count; ++i) children_.push_back(zuvo_test::StartChild("IpcPeer", {name_}));
  // "ready PID" from each new peer; the pid says which child it is.
  std::map<int, int> id_by_pid;
  auto collect = [&](const std::vector<Received>& messages) {
    // The condition is tested again after new messages, each time over the full log, so the map is
    // rebuilt from nothing.
    id_by_pid.clear();
    for (const Received& m : messages) {
      if (StartsWith(m.bytes, "ready ")) id_by_pid[std::atoi(m.bytes.c_str() + 6)] = m.sender;
    }
    for (size_t i = first; i < children_.size(); ++i) {
      if (!id_by_pid.count(children_[i].pid())) return false;
    }
    return true;
  };
  if (!log_->WaitFor(collect)) return false;
  // collect ran on this thread inside WaitFor, so the map can be read here without a lock.
  for (size_t i = first; i < children_.size(); ++i) ids_.push_back(id_by_pid[children_[i].pid()]);
  return true;
}

// Acceptance says nothing about whether the peer has acted; wait for its report, or use Sync,
// before relying on that. at() throws for a peer that has no id yet.
bool PeerSet::Command(int index, const std::string& command) {
  const std::string text = "cmd:" + command;
  return IPC_SendMessage(server_, ids_.at(index), text.data(),
                         static_cast<unsigned int>(text.size())) == IPC_SEND_ACCEPTED;
}

// Searches the whole log, so a matching report that came before this call also satisfies it.
bool PeerSet::WaitForReport(int index, const std::string& text, int timeout_ms) {
  const int id = ids_.at(index);
  return log_->WaitFor(
      [id, &text](const std::vector<Received>& m) {
        for (const Received& r : m) {
          if (r.sender == id && r.bytes == text) return true;
        }
        return false;
      },
      timeout_ms);
}

std::vector<std::string> PeerSet::Reports(int index, const std::string& prefix) const {
  std::vector<std::string> reports;
  const int id = ids_.at(index);
  for (const Received& m : log_->messages()) {
    if (m.sender == id && StartsWith(m.bytes, prefix)) reports.push_back(m.bytes);
  }
  return reports;
}

bool PeerSet::Sync(int index) {
  // The n-th ping waits for n pongs, so a pong left from an earlier Sync cannot end this one
  // early. Pings therefore go through here: one sent with Command would add a pong that the count
  // does not expect.
  const int wanted = ++pings_[index];
  const int id = ids_.at(index);
  if (!Command(index, "ping")) return false;
  return log_->WaitFor([id, wanted](const std::vector<Received>& m) {
    int pongs = 0;
    for (const Received& r : m) pongs += r.sender == id && r.bytes == "pong";
    return pongs >= wanted;
  });
}

int PeerSet::Quit(int index) {
  Command(index, "quit");
  return zuvo_test::WaitChild(children_.at(index), kWaitMs);
}

std::vector<int> PeerSet::QuitAll() {
  // All peers are told before the first wait, so they shut down side by side and not one after
  // another.
  for (size_t i = 0; i < ids_.size(); ++i) Command(static_cast<int>(i), "quit");
  std::vector<int> statuses;
  for (size_t i = 0; i < ids_.size(); ++i)
    statuses.push_back(zuvo_test::WaitChild(children_[i], kWaitMs));
  return statuses;
}

}  // namespace ipc_service_test

// ---------------------------------------------------------------------------
// Child bodies

namespace {

using ipc_service_test::kWaitMs;

// Shared by the child's body and its callback. The event is manual reset, so a quit that arrives
// before the body waits is not lost.
struct PeerState {
  void* service = nullptr;
  base::WaitableEvent quit{true, false};
};

void Report(void* service, const std::string& text) {
  IPC_SendMessage(service, IPC_TARGET_HOST, text.data(), static_cast<unsigned int>(text.size()));
}

// On EVENT.
bool OnPeerMessage(void* context, int sender_id, void* data, unsigned int size) {
  PeerState* state = static_cast<PeerState*>(context);
  const std::string text(static_cast<const char*>(data), size);
  if (text == "cmd:quit") {
    // Just wakes the body, which then destroys the service on its own thread and not from inside
    // this callback.
    state->quit.Signal();
  } else if (text == "cmd:ping") {
    Report(state->service, "pong");
  } else if (text.compare(0, 9, "cmd:send ") == 0) {
    // Splits at the first space after the target, so the text keeps its own spaces: "cmd:send 3 hi
    // there" sends "hi there" to 3. Without a second space the body is empty.
    const std::string rest = text.substr(9);
    const size_t space = rest.find(' ');
    const int target = std::atoi(rest.substr(0, space).c_str());
    const std::string body = space == std::string::npos ? std::string() : rest.substr(space + 1);
    const int result = IPC_SendMessage(state->service, target, body.data(),
                                       static_cast<unsigned int>(body.size()));
    Report(state->service, "sent " + std::to_string(result));
  } else {
    // An unknown "cmd:" message ends up here too and is reported like ordinary text.
    Report(state->service, "got " + std::to_string(sender_id) + " " + text);
  }
  return true;
}

}  // namespace

// args: NAME. See the peer protocol in ipc_service_test_util.h.
ZUVO_TEST_CHILD(IpcPeer) {
  if (args.size() != 1) return 100;
  PeerState state;
  state.service = IPC_CreateService(IPC_MODE_CLIENT, args[0].c_str());
  if (!state.service) return 10;
  // The service is stored in the state before this, as the callback reports through it. "ready"
  // goes out after the registration, so a command sent in answer to it finds the callback in
  // place.
  if (IPC_AddMessageCallback(state.service, &OnPeerMessage, &state) != 0) return 11;
  Report(state.service, "ready " + std::to_string(platform::CurrentProcessId()));
  // Bounded at 120 seconds, so a peer whose test has died ends by itself, with 13.
  const bool told = state.quit.TimedWait(TimeSpan::FromMilliseconds(4 * kWaitMs));
  // Destroyed while `state` still exists, because the callback works on it.
  if (!IPC_DestroyService(state.service)) return 12;
  return told ? 0 : 13;
}

// args: NAME TEXT... Joins NAME, sends each TEXT to the server host, leaves.
ZUVO_TEST_CHILD(IpcSendAndLeave) {
  if (args.empty()) return 100;
  void* service = IPC_CreateService(IPC_MODE_CLIENT, args[0].c_str());
  if (!service) return 10;
  // args[0] is the service name. With no texts the child joins and leaves again.
  for (size_t i = 1; i < args.size(); ++i) {
    if (IPC_SendMessage(service, IPC_TARGET_HOST, args[i].data(),
                        static_cast<unsigned int>(args[i].size())) != IPC_SEND_ACCEPTED)
      return 11;
  }
  // Leaves right after the last accepted send, without waiting for any sign of delivery.
  return IPC_DestroyService(service) ? 0 : 12;
}

// Sender and test can build the same text from the two numbers: index 7 with padding 3 gives
// "message-7...".
std::string ipc_service_test::NumberedMessage(int index, size_t padding) {
  return "message-" + std::to_string(index) + std::string(padding, '.');
}

// args: NAME COUNT PADDING. Joins NAME, sends NumberedMessage(0..COUNT-1,
// PADDING) to the server host, leaves. (A command line cannot carry that
// much text on every platform: Windows stops at 32767 UTF-16 units.)
ZUVO_TEST_CHILD(IpcSendManyAndLeave) {
  if (args.size() != 3) return 100;
  void* service = IPC_CreateService(IPC_MODE_CLIENT, args[0].c_str());
  if (!service) return 10;
  const int count = std::stoi(args[1]);
  const size_t padding = static_cast<size_t>(std::stoul(args[2]));
  for (int i = 0; i < count; ++i) {
    const std::string message = ipc_service_test::NumberedMessage(i, padding);
    if (IPC_SendMessage(service, IPC_TARGET_HOST, message.data(),
                        static_cast<unsigned int>(message.size())) != IPC_SEND_ACCEPTED)
      return 11;
  }
  return IPC_DestroyService(service) ? 0 : 12;
}

namespace {

// `text` and `wanted` are set before the callback is registered and do not change afterwards, so
// they are read without the lock.
struct CountingState {
  base::Lock lock;
  std::string text;
  std::vector<int> senders;  // guarded by lock
  size_t wanted = 0;
  base::WaitableEvent done{true, false};
};

// Counts senders, not messages: with 2 wanted, matching texts from 5, 5 and 6 signal at the third.
// Other texts are ignored.
bool OnCountedMessage(void* context, int sender_id, void* data, unsigned int size) {
  CountingState* state = static_cast<CountingState*>(context);
  if (std::string(static_cast<const char*>(data), size) != state->text) return true;
  base::AutoLock hold(state->lock);
  for (int sender : state->senders) {
    if (sender == sender_id) return true;
  }
  state->senders.push_back(sender_id);
  if (state->senders.size() >= state->wanted) state->done.Signal();
  return true;
}

}  // namespace

// args: NAME COUNT TEXT. Serves NAME until COUNT distinct clients have sent
// TEXT to it; 0 then, 1 when that did not happen in time.
ZUVO_TEST_CHILD(IpcCountingServer) {
  if (args.size() != 3) return 100;
  CountingState state;
  state.wanted = static_cast<size_t>(std::atoi(args[1].c_str()));
  state.text = args[2];
  void* service = IPC_CreateService(IPC_MODE_SERVER, args[0].c_str());
  if (!service) return 10;
  IPC_AddMessageCallback(service, &OnCountedMessage, &state);
  const bool done = state.done.TimedWait(TimeSpan::FromMilliseconds(4 * kWaitMs));
  // The callback uses `state`, so the service goes before the local does.
  IPC_DestroyService(service);
  return done ? 0 : 1;
}

// args: NAME. Serves NAME until killed.
ZUVO_TEST_CHILD(IpcServeUntilKilled) {
  if (args.size() != 1) return 100;
  void* service = IPC_CreateService(IPC_MODE_SERVER, args[0].c_str());
  if (!service) return 10;
  base::WaitableEvent never(true, false);
  // Nothing signals this event; the wait is a sleep of at most 240 seconds, after which a child
  // that nobody killed ends with 1.
  never.TimedWait(TimeSpan::FromMilliseconds(8 * kWaitMs));
  IPC_DestroyService(service);
  return 1;
}
