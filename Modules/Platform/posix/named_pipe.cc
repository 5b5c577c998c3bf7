// Named pipes on Unix stream sockets.
//
// A server name owns a Listener while any of its instances lives: the
// listening socket in pipes/ and the instance lock (an OFD write lock on a
// file in pipe-locks/). Each server NamedPipe is one instance on it; its
// client is the one connection it accepted. When an instance closes while
// clients wait in the backlog, the Listener lingers for
// kPipeReinstanceWindowMs on a one-shot timer watched by the closed
// instance's port, so that they can be served by the next instance this
// process creates under the name; when the timer fires first, the Listener
// closes and the waiting clients see their connections closed. With nobody
// waiting it closes at once.
//
// Locks, in the order they may be taken: a pipe's own mutex (its socket
// state, so that a pipe may be closed or cancelled from another thread while
// its port's thread does its socket work), the registry mutex (the registry
// and each Listener's instance and timer fields), a port's lock.
#include "Platform/named_pipe.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stddef.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "Platform/internal/pipe_guard_common.h"
#include "Platform/posix/file_name.h"
#include "Platform/posix/port_core.h"
#include "Platform/posix/runtime_dir.h"
#include "Platform/posix/translate_errno.h"
#include "Platform/win_error.h"

namespace platform {
namespace internal {

namespace {

constexpr char kPipePrefix[] = "\\\\.\\pipe\\";
constexpr size_t kPipePrefixLength = sizeof(kPipePrefix) - 1;
// Clients beyond this many waiting ones get kErrorPipeBusy.
constexpr int kListenBacklog = 64;
constexpr uint32_t kReadEvents = EPOLLIN | EPOLLPRI | EPOLLRDHUP | EPOLLHUP | EPOLLERR;
// What a connection is watched for besides room to write. EPOLLPRI reports
// out-of-band data, before which a read stops short of what is queued.
constexpr uint32_t kConnectionReadEvents = EPOLLIN | EPOLLPRI;
// Reported with these, a short read does not mean that the next one finds
// nothing: out-of-band data stops a read short of the bytes behind it, and a
// hang-up or error that came before the read is reported once, with it.
constexpr uint32_t kReadsDoNotDrain = EPOLLPRI | EPOLLRDHUP | EPOLLHUP | EPOLLERR;
constexpr uint32_t kWriteEvents = EPOLLOUT | EPOLLHUP | EPOLLERR;

bool Fail(uint32_t error) {
  SetLastIoError(error);
  return false;
}

// The file name for "\\.\pipe\<name>" ("pipe" in any case, as on Windows).
bool PipeNameToFileName(const std::string& pipe_name, std::string* file_name) {
  if (pipe_name.size() <= kPipePrefixLength) return false;
  for (size_t i = 0; i < kPipePrefixLength; ++i) {
    char c = pipe_name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPipePrefix[i]) return false;
  }
  *file_name = PipeFileName(pipe_name.substr(kPipePrefixLength));
  return IsUsableFileName(*file_name);
}

// Never truncates: a path that does not fit is refused.
bool MakeSocketAddress(const std::string& path, sockaddr_un* address, socklen_t* length) {
  memset(address, 0, sizeof(*address));
  if (path.empty() || path.size() >= sizeof(address->sun_path)) return false;
  address->sun_family = AF_UNIX;
  memcpy(address->sun_path, path.c_str(), path.size() + 1);
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

// Takes the instance lock of `file_name` without waiting. Its holder unlinks
// the file when it lets go, so a lock is only good if the file we locked is
// still the one at that name. The holder writes the pipe's `name` into the
// file, for listings of long names whose file names are hashed
// (pipe_list.cc). -1 with *error (kErrorAccessDenied: a live instance exists).
int AcquireInstanceLock(int lock_dir, const std::string& file_name, const std::string& name,
                        uint32_t* error) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    int fd = openat(lock_dir, file_name.c_str(),
                    O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      *error = TranslateErrno(errno);
      return -1;
    }
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
      int lock_errno = errno;
      close(fd);
      // Held elsewhere: the name is in use (kErrorAccessDenied, as on Windows).
      *error = TranslateErrno(lock_errno == EAGAIN || lock_errno == EACCES ? EADDRINUSE
                                                                           : lock_errno);
      return -1;
    }
    struct stat held;
    struct stat named;
    if (fstat(fd, &held) == 0 &&
        fstatat(lock_dir, file_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      const bool stored = ftruncate(fd, 0) == 0 &&
                          pwrite(fd, name.data(), name.size(), 0) ==
                              static_cast<ssize_t>(name.size());
      static_cast<void>(stored);  // unstored, a listing may leave the pipe out
      return fd;
    }
    close(fd);  // Its previous holder let go and unlinked it meanwhile.
  }
  *error = kErrorAccessDenied;
  return -1;
}

class LingerTimer;

// The listening socket and instance lock of one server name in this process.
struct Listener {
  Listener() = default;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Closing order matters: the socket file goes before the lock, so that no
  // other process can create its socket and then lose it to our unlink.
  ~Listener() {
    if (listen_fd >= 0) close(listen_fd);
    if (lock_fd >= 0) {
      unlinkat(pipes->fd(), file_name.c_str(), 0);
      unlinkat(lock_dir->fd(), file_name.c_str(), 0);
      close(lock_fd);
    }
  }

  // Immutable after creation.
  std::string path;  // the socket's path; the registry key
  std::string file_name;
  // The folders, shared by every listener of the process (see SharedDirLocked).
  std::shared_ptr<const RuntimeDir> pipes;
  std::shared_ptr<const RuntimeDir> lock_dir;
  int lock_fd = -1;  // held: the name is ours, and so are the files named after it
  int listen_fd = -1;

  // Guarded by the registry mutex.
  bool has_instance = false;
  std::shared_ptr<LingerTimer> timer;
  std::weak_ptr<PortCore> timer_port;
  uint64_t timer_watch = 0;
};

// This process's listeners, by socket path: the process-wide memory that lets
// a new instance take over the clients waiting for a closed one. Also the
// descriptors that listeners share: the runtime folders, and a spare one that
// lets a listener turn a client away when the process has no descriptor left
// to take it with (kept while any listener lives).
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Listener>> listeners;  // guarded by mutex
  std::map<std::string, std::weak_ptr<const RuntimeDir>> dirs;  // guarded by mutex
  int spare_fd = -1;                                             // guarded by mutex
};

Registry& GetRegistry() {
  // Never destroyed: timers may still fire while the process exits.
  static Registry* registry = new Registry();
  return *registry;
}

// Ends a listener's linger timer. REQUIRES: the registry mutex held.
void CancelTimerLocked(Listener* listener);
void UpdateSpareLocked(Registry* registry);

// Whether `dir` is still the private folder it was when it was opened: the
// same directory at its path, ours, with no group or other bits.
bool StillPrivateFolder(const RuntimeDir& dir) {
  struct stat held;
  struct stat named;
  return fstat(dir.fd(), &held) == 0 && lstat(dir.path().c_str(), &named) == 0 &&
         S_ISDIR(named.st_mode) && held.st_dev == named.st_dev && held.st_ino == named.st_ino &&
         held.st_uid == geteuid() && (held.st_mode & 077) == 0;
}

// The folder of `area` in the current runtime directory, opened once for all
// listeners that live at the same time: a busy server then spends on each
// client only its connection, its worker's listening socket and that
// worker's instance lock. REQUIRES: the registry mutex held.
std::shared_ptr<const RuntimeDir> SharedDirLocked(Registry* registry, RuntimeArea area,
                                                  uint32_t* error) {
  const std::string key = DefaultRuntimeDirPath() + "/" + RuntimeAreaName(area);
  auto found = registry->dirs.find(key);
  if (found != registry->dirs.end()) {
    std::shared_ptr<const RuntimeDir> dir = found->second.lock();
    if (dir && StillPrivateFolder(*dir)) return dir;
  }
  RuntimeDir opened = RuntimeDir::Open(area, RuntimeDir::Mode::kCreate, error);
  if (!opened.is_valid()) return nullptr;
  auto dir = std::make_shared<const RuntimeDir>(std::move(opened));
  registry->dirs[key] = dir;
  // Forget folders that no listener holds any more.
  for (auto it = registry->dirs.begin(); it != registry->dirs.end();) {
    if (it->second.expired())
      it = registry->dirs.erase(it);
    else
      ++it;
  }
  return dir;
}

// The spare descriptor follows the listeners: there while any lives.
void UpdateSpareLocked(Registry* registry) {
  if (registry->listeners.empty()) {
    if (registry->spare_fd >= 0) close(std::exchange(registry->spare_fd, -1));
  } else if (registry->spare_fd < 0) {
    registry->spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
}

// What TurnAwayOneClient did.
enum class TurnAway { kTurnedAway, kNobodyWaits, kNoSpare };

// Takes the next waiting client of `listen_fd` with the spare descriptor and
// closes it at once: with no descriptor left, that is the only way to keep
// it from making the listening socket ready for ever (a busy loop) while it
// waits for a server that cannot take it.
TurnAway TurnAwayOneClient(int listen_fd) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> hold(registry.mutex);
  if (registry.spare_fd < 0) return TurnAway::kNoSpare;
  close(std::exchange(registry.spare_fd, -1));
  int fd;
  do {
    fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  const int accept_errno = errno;
  if (fd >= 0) close(fd);
  registry.spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) return TurnAway::kTurnedAway;
  errno = accept_errno;
  return accept_errno == EAGAIN || accept_errno == EWOULDBLOCK ? TurnAway::kNobodyWaits
                                                                : TurnAway::kNoSpare;
}

// One-shot timer that closes a lingering listener.
class LingerTimer : public PortWatcher {
 public:
  LingerTimer(std::weak_ptr<Listener> listener, int fd)
      : listener_(std::move(listener)), fd_(fd) {}
  ~LingerTimer() override { close(fd_); }

  int fd() const { return fd_; }

  void OnReady(uint32_t) override { Expire(); }
  // No Wait will see the timer any more: close the listener now rather than
  // keep it for good.
  void OnPortClosed() override { Expire(); }

 private:
  void Expire() {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> hold(registry.mutex);
    std::shared_ptr<Listener> closing = listener_.lock();
    // A new instance took the listener over, or it expired already.
    if (!closing || closing->timer.get() != this) return;
    CancelTimerLocked(closing.get());
    registry.listeners.erase(closing->path);
    // Closed under the lock, so that a creation in this process that finds
    // the name gone also finds its instance lock free.
    closing.reset();
    UpdateSpareLocked(&registry);
  }

  const std::weak_ptr<Listener> listener_;
  const int fd_;
};

// The process at the other end of connection `fd` (for a client end, the
// one that made the listening socket).
PipePeer PeerOf(int fd) {
  PipePeer peer;
  ucred credentials = {};
  socklen_t length = sizeof(credentials);
  if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof(credentials))
    return peer;
  peer.pid = static_cast<uint32_t>(credentials.pid);
  peer.user.id = std::to_string(credentials.uid);
  peer.user.own = credentials.uid == geteuid();
  return peer;
}

// Whether a connection waits in the backlog of the listening socket `fd`.
bool HasWaitingClient(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  return r > 0 && (p.revents & POLLIN) != 0;
}

void CancelTimerLocked(Listener* listener) {
  if (!listener->timer) return;
  if (std::shared_ptr<PortCore> port = listener->timer_port.lock())
    port->Unwatch(listener->timer_watch, listener->timer->fd());
  listener->timer.reset();
  listener->timer_port.reset();
  listener->timer_watch = 0;
}

// Starts the linger of a listener whose instance closed. False when no timer
// could be set up. REQUIRES: the registry mutex held.
bool ArmTimerLocked(const std::shared_ptr<Listener>& listener,
                    const std::shared_ptr<PortCore>& port) {
  int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) return false;
  auto timer = std::make_shared<LingerTimer>(listener, fd);
  itimerspec when = {};
  when.it_value.tv_sec = kPipeReinstanceWindowMs / 1000;
  when.it_value.tv_nsec = (kPipeReinstanceWindowMs % 1000) * 1000000L;
  if (timerfd_settime(fd, 0, &when, nullptr) != 0) return false;
  uint64_t watch = port->Watch(fd, EPOLLIN, timer);
  if (watch == 0) return false;
  listener->timer = std::move(timer);
  listener->timer_port = port;
  listener->timer_watch = watch;
  return true;
}

}  // namespace

// The socket side of one NamedPipe. Watched by the pipe's port (shared with
// the port's watch table, hence its own object); `owner` is cleared when the
// pipe closes so that an event fetched just before is dropped.
class PipeState : public PortWatcher, public std::enable_shared_from_this<PipeState> {
 public:
  enum class Attempt { kDone, kPending, kFailed };

  // Guards every field below; held by the NamedPipe calls and by OnReady.
  std::mutex mutex;

  NamedPipe* owner = nullptr;
  bool server = false;
  std::shared_ptr<Listener> listener;  // server only
  std::shared_ptr<const PipeGuard> guard;  // server only; null: own user only
  int conn_fd = -1;                    // the client connection (server: once accepted)
  uint64_t conn_watch = 0;
  bool watching_writes = false;  // conn_watch includes EPOLLOUT
  uint64_t listen_watch = 0;
  bool peer_gone = false;  // the peer closed or reset the connection
  bool took_client = false;   // server: a client was accepted
  bool served_again = false;  // server: see NamedPipe::SetServedAgain

  Overlapped* connect_op = nullptr;
  Overlapped* read_op = nullptr;
  char* read_buffer = nullptr;
  uint32_t read_size = 0;
  // The last read, made for a readiness report, took less than it asked for,
  // and nothing was reported since: the socket was empty then, so the next
  // read waits for the next report instead of first trying (and finding
  // nothing). A stream read stops short of queued bytes only at out-of-band
  // data or after passed descriptors (MSG_CTRUNC), and an end or error may
  // wait behind the bytes: reads reported with those (kReadsDoNotDrain)
  // leave this false.
  bool drained = false;
  Overlapped* write_op = nullptr;
  const char* write_data = nullptr;
  uint32_t write_size = 0;
  uint32_t write_done = 0;
  // What a WriteNow left unwritten: goes out before any later byte.
  std::string unsent;

  ~PipeState() override {
    if (conn_fd >= 0) close(conn_fd);
  }

  void OnReady(uint32_t events) override {
    std::lock_guard<std::mutex> hold(mutex);
    if (!owner) return;
    // What a WriteNow left goes out as room comes (with a write waiting,
    // TryWrite sends it first). A failure shows at the next operation, which
    // finds the socket broken.
    if ((events & kWriteEvents) && !write_op && !unsent.empty()) {
      uint32_t ignored = 0;
      FlushUnsent(&ignored);
    }
    // Room to write woke us with nothing to write: the peer read. Stop
    // listening for that until a write has to wait again, so that a reader
    // never wakes its writer's port for nothing. A write that completes here
    // keeps the interest: the next one is likely to wait too.
    if ((events & EPOLLOUT) && !write_op && unsent.empty() && watching_writes) {
      if (owner->port_core()->Rewatch(conn_watch, conn_fd, kConnectionReadEvents))
        watching_writes = false;
    }
    if (connect_op && (events & kReadEvents)) {
      uint32_t error = 0;
      Attempt attempt = Accept(&error);
      if (attempt != Attempt::kPending) {
        StopWatchingListener();
        Overlapped* op = std::exchange(connect_op, nullptr);
        owner->CompleteOperation(op, 0,
                                 attempt == Attempt::kDone ? kErrorSuccess : error);
      }
    }
    if (events & kReadEvents) drained = false;
    if (read_op && (events & kReadEvents)) {
      uint32_t bytes = 0;
      uint32_t error = 0;
      bool whole = false;
      Attempt attempt = TryRead(&bytes, &error, &whole);
      drained = attempt == Attempt::kDone && bytes < read_size && whole &&
                !(events & kReadsDoNotDrain);
      if (attempt != Attempt::kPending) {
        Overlapped* op = std::exchange(read_op, nullptr);
        owner->CompleteOperation(op, bytes,
                                 attempt == Attempt::kDone ? kErrorSuccess : error);
      }
    }
    if (write_op && (events & kWriteEvents)) {
      uint32_t error = 0;
      Attempt attempt = TryWrite(&error);
      if (attempt != Attempt::kPending) {
        Overlapped* op = std::exchange(write_op, nullptr);
        owner->CompleteOperation(op, attempt == Attempt::kDone ? write_size : 0, error);
      }
    }
  }

  // Takes the next waiting client that the guard admits (without one: that
  // runs under our effective uid); others are disconnected on the spot.
  Attempt Accept(uint32_t* error) {
    for (;;) {
      int fd =
          accept4(listener->listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Attempt::kPending;
        // Out of descriptors: the client is turned away (its connection
        // closes) and the instance goes on waiting for the next one.
        if (errno == EMFILE || errno == ENFILE) {
          const TurnAway turned = TurnAwayOneClient(listener->listen_fd);
          if (turned == TurnAway::kTurnedAway) continue;
          if (turned == TurnAway::kNobodyWaits) return Attempt::kPending;
        }
        *error = TranslateErrno(errno);
        return Attempt::kFailed;
      }
      const PipePeer peer = PeerOf(fd);
      if (guard ? !guard->Admits(peer) : !peer.user.own) {
        close(fd);
        continue;
      }
      conn_fd = fd;
      took_client = true;
      return Attempt::kDone;
    }
  }

  // *whole: no ancillary data came with the bytes (whose descriptors are
  // dropped), so a short read means the socket was empty.
  Attempt TryRead(uint32_t* bytes, uint32_t* error, bool* whole) {
    for (;;) {
      iovec buffer = {read_buffer, read_size};
      msghdr message = {};
      message.msg_iov = &buffer;
      message.msg_iovlen = 1;
      ssize_t n = recvmsg(conn_fd, &message, MSG_DONTWAIT);
      if (n > 0) {
        *bytes = static_cast<uint32_t>(n);
        *whole = !(message.msg_flags & MSG_CTRUNC);
        return Attempt::kDone;
      }
      if (n == 0) {
        peer_gone = true;
        *error = kErrorBrokenPipe;
        return Attempt::kFailed;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Attempt::kPending;
      if (errno == ECONNRESET) peer_gone = true;
      *error = TranslateErrno(errno);
      return Attempt::kFailed;
    }
  }

  // One non-blocking send: bytes taken (0 when none now), or -1 with `*error`.
  ssize_t SendSome(const char* data, size_t size, uint32_t* error) {
    for (;;) {
      ssize_t n = send(conn_fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      if (errno == EPIPE || errno == ECONNRESET) peer_gone = true;
      *error = TranslateErrno(errno);
      return -1;
    }
  }

  Attempt FlushUnsent(uint32_t* error) {
    while (!unsent.empty()) {
      const ssize_t n = SendSome(unsent.data(), unsent.size(), error);
      if (n < 0) return Attempt::kFailed;
      if (n == 0) return Attempt::kPending;
      unsent.erase(0, static_cast<size_t>(n));
    }
    return Attempt::kDone;
  }

  Attempt TryWrite(uint32_t* error) {
    const Attempt flushed = FlushUnsent(error);
    if (flushed != Attempt::kDone) return flushed;
    while (write_done < write_size) {
      const ssize_t n = SendSome(write_data + write_done, write_size - write_done, error);
      if (n < 0) return Attempt::kFailed;
      if (n == 0) return Attempt::kPending;
      write_done += static_cast<uint32_t>(n);
    }
    return Attempt::kDone;
  }

  // Edge-triggered watches are set up on the first operation that has to
  // wait; the initial readiness check of the watch (and of each change to
  // it) catches what arrived since the attempt that found nothing. Room to
  // write is watched only once a write had to wait.
  bool WatchConnection(bool for_write) {
    const uint32_t events = for_write ? kConnectionReadEvents | EPOLLOUT : kConnectionReadEvents;
    if (!conn_watch) {
      conn_watch = owner->port_core()->Watch(conn_fd, events, shared_from_this());
      watching_writes = for_write && conn_watch != 0;
      return conn_watch != 0;
    }
    if (!for_write || watching_writes) return true;
    if (!owner->port_core()->Rewatch(conn_watch, conn_fd, events)) return false;
    watching_writes = true;
    return true;
  }

  bool WatchListener() {
    if (listen_watch) return true;
    listen_watch =
        owner->port_core()->Watch(listener->listen_fd, EPOLLIN, shared_from_this());
    return listen_watch != 0;
  }

  // Once a client is taken, further arrivals wait for the next instance and
  // must not wake this one.
  void StopWatchingListener() {
    if (!listen_watch) return;
    owner->port_core()->Unwatch(std::exchange(listen_watch, 0), listener->listen_fd);
  }

  void Close() {
    const std::shared_ptr<PortCore>& port = owner->port_core();
    if (port) {
      port->Unwatch(std::exchange(conn_watch, 0), conn_fd);
      if (listener) port->Unwatch(std::exchange(listen_watch, 0), listener->listen_fd);
    }
    if (conn_fd >= 0) close(std::exchange(conn_fd, -1));
    if (server) ReleaseInstance(port);
    owner = nullptr;
  }

  // The instance is gone. Its listener lingers on a timer in this pipe's
  // port while clients wait in its backlog, or after a client when the name
  // is served again, so that the next instance can serve them; with nobody
  // waiting (most worker pipes, whose generated names never come back) or no
  // port to run the timer, it closes now, which keeps a busy server's
  // descriptors bounded by its live instances.
  void ReleaseInstance(const std::shared_ptr<PortCore>& port) {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> hold(registry.mutex);
    std::shared_ptr<Listener> released = std::move(listener);
    released->has_instance = false;
    const bool next_follows = served_again && took_client;
    if (port && (next_follows || HasWaitingClient(released->listen_fd)) &&
        ArmTimerLocked(released, port))
      return;
    registry.listeners.erase(released->path);
    released.reset();  // closed under the lock, as in LingerTimer::Expire
    UpdateSpareLocked(&registry);
  }
};

}  // namespace internal

using internal::PipeState;

NamedPipe::NamedPipe(std::shared_ptr<PipeState> state) : state_(std::move(state)) {
  state_->owner = this;
}

NamedPipe::~NamedPipe() {
  CancelIo();
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->Close();
}

bool NamedPipe::is_server() const { return state_->server; }

PipePeer NamedPipe::Peer() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return internal::PeerOf(state_->conn_fd);
}

// A client waits in the listening socket's backlog for its instance.
bool NamedPipe::WaitForInstance(const std::string&, int) { return false; }

void NamedPipe::SetServedAgain(bool served_again) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->served_again = served_again;
}

void NamedPipe::OnCancelIo() {
  // The base completes each one with 995; the socket state just forgets them.
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->connect_op = nullptr;
  state_->read_op = nullptr;
  state_->write_op = nullptr;
  state_->StopWatchingListener();
}

std::unique_ptr<NamedPipe> NamedPipe::CreateServer(
    const std::string& pipe_name, std::shared_ptr<const PipeGuard> guard) {
  using internal::Listener;
  std::string file_name;
  if (!internal::PipeNameToFileName(pipe_name, &file_name)) {
    SetLastIoError(kErrorInvalidName);
    return nullptr;
  }
  uint32_t error = kErrorSuccess;
  internal::Registry& registry = internal::GetRegistry();
  std::lock_guard<std::mutex> hold(registry.mutex);
  std::shared_ptr<const RuntimeDir> pipes =
      internal::SharedDirLocked(&registry, RuntimeArea::kPipes, &error);
  if (!pipes) {
    SetLastIoError(error);
    return nullptr;
  }
  std::string path = pipes->PathOf(file_name);
  sockaddr_un address;
  socklen_t address_length;
  if (!internal::MakeSocketAddress(path, &address, &address_length)) {
    SetLastIoError(kErrorFilenameExcedRange);
    return nullptr;
  }

  auto state = std::make_shared<PipeState>();
  state->server = true;
  state->guard = std::move(guard);
  auto found = registry.listeners.find(path);
  if (found != registry.listeners.end()) {
    if (found->second->has_instance) {
      // As bind reports a name in use (kErrorAccessDenied, as on Windows).
      SetLastIoError(TranslateErrno(EADDRINUSE));
      return nullptr;
    }
    // The previous instance's listener is lingering: take it, with the
    // clients waiting in its backlog.
    internal::CancelTimerLocked(found->second.get());
    found->second->has_instance = true;
    state->listener = found->second;
    SetLastIoError(kErrorSuccess);
    return std::unique_ptr<NamedPipe>(new NamedPipe(std::move(state)));
  }

  auto listener = std::make_shared<Listener>();
  listener->path = path;
  listener->file_name = file_name;
  listener->lock_dir = internal::SharedDirLocked(&registry, RuntimeArea::kPipeLocks, &error);
  if (!listener->lock_dir) {
    SetLastIoError(error);
    return nullptr;
  }
  listener->lock_fd =
      internal::AcquireInstanceLock(listener->lock_dir->fd(), file_name,
                                    pipe_name.substr(internal::kPipePrefixLength), &error);
  if (listener->lock_fd < 0) {
    SetLastIoError(error);
    return nullptr;
  }
  // From here on the name is ours, so whatever sits at the socket's path is
  // a leftover of a process that died holding the lock. Should it refuse to
  // go, bind fails below.
  unlinkat(pipes->fd(), file_name.c_str(), 0);
  listener->pipes = std::move(pipes);
  // The listener's destructor undoes any of the steps below.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  listener->listen_fd = fd;
  const sockaddr* socket_address = reinterpret_cast<const sockaddr*>(&address);
  if (fd < 0 || bind(fd, socket_address, address_length) != 0 ||
      // pipes/ is private, so nobody else can reach the socket before this.
      fchmodat(listener->pipes->fd(), file_name.c_str(), 0600, 0) != 0 ||
      listen(fd, internal::kListenBacklog) != 0) {
    SetLastIoError(TranslateErrno(errno));
    return nullptr;
  }
  listener->has_instance = true;
  registry.listeners[path] = listener;
  internal::UpdateSpareLocked(&registry);
  state->listener = std::move(listener);
  SetLastIoError(kErrorSuccess);
  return std::unique_ptr<NamedPipe>(new NamedPipe(std::move(state)));
}

std::unique_ptr<NamedPipe> NamedPipe::OpenClient(const std::string& pipe_name) {
  std::string file_name;
  if (!internal::PipeNameToFileName(pipe_name, &file_name)) {
    SetLastIoError(kErrorInvalidName);
    return nullptr;
  }
  uint32_t error = kErrorSuccess;
  RuntimeDir pipes =
      RuntimeDir::Open(RuntimeArea::kPipes, RuntimeDir::Mode::kOpenExisting, &error);
  if (!pipes.is_valid()) {
    // No runtime directory yet means no instance either.
    SetLastIoError(error == kErrorPathNotFound ? kErrorFileNotFound : error);
    return nullptr;
  }
  sockaddr_un address;
  socklen_t address_length;
  if (!internal::MakeSocketAddress(pipes.PathOf(file_name), &address, &address_length)) {
    SetLastIoError(kErrorFilenameExcedRange);
    return nullptr;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastIoError(TranslateErrno(errno));
    return nullptr;
  }
  int result;
  do {
    result = connect(fd, reinterpret_cast<sockaddr*>(&address), address_length);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // A full backlog refuses a non-blocking connect with EAGAIN.
    uint32_t code = errno == EAGAIN ? kErrorPipeBusy : TranslateErrno(errno);
    close(fd);
    SetLastIoError(code);
    return nullptr;
  }
  auto state = std::make_shared<PipeState>();
  state->conn_fd = fd;
  SetLastIoError(kErrorSuccess);
  return std::unique_ptr<NamedPipe>(new NamedPipe(std::move(state)));
}

bool NamedPipe::Connect(Overlapped* overlapped) {
  PipeState& s = *state_;
  std::lock_guard<std::mutex> hold(s.mutex);
  if (!s.server) return internal::Fail(kErrorInvalidFunction);
  if (s.conn_fd >= 0)
    return internal::Fail(s.peer_gone ? kErrorNoData : kErrorPipeConnected);
  if (s.connect_op && IsOutstanding(s.connect_op))
    return internal::Fail(kErrorPipeListening);
  uint32_t error = kErrorSuccess;
  if (!BeginOperation(overlapped, &error)) return internal::Fail(error);
  switch (s.Accept(&error)) {
    case PipeState::Attempt::kDone:
      // The client was there before the call: connected, and no packet.
      DiscardOperation(overlapped);
      return internal::Fail(kErrorPipeConnected);
    case PipeState::Attempt::kFailed:
      DiscardOperation(overlapped);
      return internal::Fail(error);
    case PipeState::Attempt::kPending:
      break;
  }
  if (!s.WatchListener()) {
    error = TranslateErrno(errno);
    DiscardOperation(overlapped);
    return internal::Fail(error);
  }
  s.connect_op = overlapped;
  return internal::Fail(kErrorIoPending);
}

bool NamedPipe::Read(void* buffer, uint32_t size, Overlapped* overlapped) {
  PipeState& s = *state_;
  std::lock_guard<std::mutex> hold(s.mutex);
  if (s.conn_fd < 0) return internal::Fail(kErrorPipeListening);
  // A read cancelled by another thread is no longer outstanding.
  if (s.read_op && IsOutstanding(s.read_op))
    return internal::Fail(kErrorInvalidParameter);
  uint32_t error = kErrorSuccess;
  if (!BeginOperation(overlapped, &error)) return internal::Fail(error);
  uint32_t bytes = 0;
  PipeState::Attempt attempt = PipeState::Attempt::kDone;
  if (size > 0) {
    s.read_buffer = static_cast<char*>(buffer);
    s.read_size = size;
    bool whole = false;
    attempt = s.drained ? PipeState::Attempt::kPending : s.TryRead(&bytes, &error, &whole);
  }
  return FinishStart(static_cast<int>(attempt), bytes, error, overlapped, &s.read_op);
}

bool NamedPipe::Write(const void* data, uint32_t size, Overlapped* overlapped) {
  PipeState& s = *state_;
  std::lock_guard<std::mutex> hold(s.mutex);
  if (s.conn_fd < 0) return internal::Fail(kErrorPipeListening);
  if (s.write_op && IsOutstanding(s.write_op))
    return internal::Fail(kErrorInvalidParameter);
  uint32_t error = kErrorSuccess;
  if (!BeginOperation(overlapped, &error)) return internal::Fail(error);
  s.write_data = static_cast<const char*>(data);
  s.write_size = size;
  s.write_done = 0;
  const PipeState::Attempt attempt = s.TryWrite(&error);
  return FinishStart(static_cast<int>(attempt), size, error, overlapped, &s.write_op);
}

bool NamedPipe::WriteNow(const void* data, uint32_t size) {
  PipeState& s = *state_;
  std::lock_guard<std::mutex> hold(s.mutex);
  if (s.conn_fd < 0 || s.write_op || !s.unsent.empty() || !port_core())
    return internal::Fail(kErrorInvalidParameter);
  uint32_t error = kErrorSuccess;
  const char* bytes = static_cast<const char*>(data);
  const ssize_t n = s.SendSome(bytes, size, &error);
  if (n < 0) return internal::Fail(error);
  if (n == 0 && size > 0) return internal::Fail(kErrorIoPending);
  if (static_cast<uint32_t>(n) < size) {
    // The port's thread writes the rest as soon as the socket has room.
    s.unsent.assign(bytes + n, size - static_cast<uint32_t>(n));
    if (!s.WatchConnection(true)) return internal::Fail(TranslateErrno(errno));
  }
  SetLastIoError(kErrorSuccess);
  return true;
}

bool NamedPipe::SupportsWriteNow() { return true; }

bool NamedPipe::FinishStart(int attempt, uint32_t bytes, uint32_t error,
                            Overlapped* overlapped, Overlapped** slot) {
  switch (static_cast<PipeState::Attempt>(attempt)) {
    case PipeState::Attempt::kDone:
      CompleteOperation(overlapped, bytes, kErrorSuccess);
      SetLastIoError(kErrorSuccess);
      return true;
    case PipeState::Attempt::kFailed:
      DiscardOperation(overlapped);
      return internal::Fail(error);
    case PipeState::Attempt::kPending:
      break;
  }
  if (!state_->WatchConnection(slot == &state_->write_op)) {
    error = TranslateErrno(errno);
    DiscardOperation(overlapped);
    return internal::Fail(error);
  }
  *slot = overlapped;
  return internal::Fail(kErrorIoPending);
}

std::string NamedPipe::LocationForLog(const std::string& pipe_name) {
  std::string file_name;
  if (!internal::PipeNameToFileName(pipe_name, &file_name)) return pipe_name;
  return DefaultRuntimeDirPath() + "/" + RuntimeAreaName(RuntimeArea::kPipes) + "/" + file_name;
}

}  // namespace platform
