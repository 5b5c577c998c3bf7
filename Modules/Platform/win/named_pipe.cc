// Named pipes on Win32 overlapped named pipes. Every operation hands the
// caller's Overlapped record to the OS as its OVERLAPPED; the pipe is
// associated with its port's OS queue before its first operation, under the
// key the port gave it, so completions (also immediate ones) arrive natively.
//
// Security: instances reject remote clients, and their DACL grants access to
// the creating user alone (the default DACL also lets everyone read, which
// would let another user take the one instance and read what the server
// sends). Clients open with identification-only impersonation, so a server
// cannot act as them.
//
// Writes without a packet (WriteNow) carry an event handle with its low bit
// set, which tells the OS not to queue their completion, whether they finish
// at once or later: the bytes are copied into the pipe's own buffer first, so
// that a write that has to wait for room needs nothing of its caller. The OS
// keeps a pipe's writes in the order they were made, so a later Write goes
// out after it.
//
// Peers: a client end asks who serves the instance (GetNamedPipeServerProcessId
// and that process's token user; the pipe object's owner when the process
// cannot be opened); a server end checks each client it takes in Connect
// (GetNamedPipeClientProcessId and the token user) with its PipeGuard, and
// disconnects one that the guard refuses before it reads or writes a byte.
//
// Lock: each pipe's mutex guards its handle, so that a pipe may be closed or
// cancelled from another thread while the port's thread starts operations.
#include "Platform/named_pipe.h"

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "Platform/internal/pipe_guard_common.h"
#include "Platform/win/port_core.h"
#include "Platform/win/text.h"
#include "Platform/win_error.h"

namespace platform {
namespace internal {

namespace {

constexpr char kPipePrefix[] = "\\\\.\\pipe\\";
constexpr size_t kPipePrefixLength = sizeof(kPipePrefix) - 1;

constexpr DWORD kServerOpenMode =
    PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
static_assert((kServerOpenMode) == 0x40080003, "open mode of the channel's pipes");
constexpr DWORD kServerPipeMode =
    PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
constexpr DWORD kDefaultTimeoutMs = 5000;
constexpr DWORD kClientFlags = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION |
                               FILE_FLAG_OVERLAPPED;
static_assert(kClientFlags == 0x40110000, "flags of the channel's client end");

bool Fail(uint32_t error) {
  SetLastIoError(error);
  return false;
}

// The end of an overlapped call that returned false: pending, its packet
// follows; otherwise none does, and the record (which the OS marked pending
// when the call began) is free again.
bool FailStart(Overlapped* overlapped, DWORD error) {
  if (error != ERROR_IO_PENDING) reinterpret_cast<OVERLAPPED*>(overlapped)->Internal = 0;
  return Fail(error);
}

// "\\.\pipe\" ("pipe" in any case, as on Windows) and a name of its own.
bool IsPipeName(const std::string& pipe_name) {
  if (pipe_name.size() <= kPipePrefixLength) return false;
  for (size_t i = 0; i < kPipePrefixLength; ++i) {
    char c = pipe_name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPipePrefix[i]) return false;
  }
  return true;
}

// A security descriptor whose DACL grants everything to the process's user
// and nothing to anyone else.
class OwnerOnlySecurity {
 public:
  OwnerOnlySecurity() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    bool have_user = size > 0 && GetTokenInformation(token, TokenUser, user_.data(), size, &size);
    CloseHandle(token);
    if (!have_user) return;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
    acl_.resize(acl_size);
    PACL acl = reinterpret_cast<PACL>(acl_.data());
    valid_ = InitializeAcl(acl, acl_size, ACL_REVISION) &&
             AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) &&
             InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
             SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE);
    attributes_.nLength = sizeof(attributes_);
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

  // Null when the descriptor could not be built: creation then fails rather
  // than falling back to the default DACL.
  SECURITY_ATTRIBUTES* attributes() { return valid_ ? &attributes_ : nullptr; }

 private:
  std::vector<BYTE> user_;
  std::vector<BYTE> acl_;
  SECURITY_DESCRIPTOR descriptor_ = {};
  SECURITY_ATTRIBUTES attributes_ = {};
  bool valid_ = false;
};

// The user of `token` as a copy of its SID, or empty.
std::vector<BYTE> TokenUserSid(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size))
    return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  std::vector<BYTE> copy(GetLengthSid(sid));
  if (!CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid)) return {};
  return copy;
}

// The user of process `pid`, or empty when it cannot be told.
std::vector<BYTE> ProcessUserSid(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return {};
  HANDLE token = nullptr;
  std::vector<BYTE> sid;
  if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
    sid = TokenUserSid(token);
    CloseHandle(token);
  }
  CloseHandle(process);
  return sid;
}

// The owner of the pipe object `handle`, or empty.
std::vector<BYTE> ObjectOwnerSid(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                      nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return {};
  std::vector<BYTE> copy;
  if (owner && IsValidSid(owner)) {
    copy.resize(GetLengthSid(owner));
    if (!CopySid(static_cast<DWORD>(copy.size()), copy.data(), owner)) copy.clear();
  }
  LocalFree(descriptor);
  return copy;
}

// Who `sid` is, next to the user of this process.
PipePeerUser DescribeUser(const std::vector<BYTE>& sid) {
  PipePeerUser user;
  if (sid.empty()) return user;
  PSID peer = const_cast<BYTE*>(sid.data());
  char* text = nullptr;
  if (ConvertSidToStringSidA(peer, &text)) {
    user.id = text;
    LocalFree(text);
  }
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    std::vector<BYTE> own = TokenUserSid(token);
    CloseHandle(token);
    user.own = !own.empty() && EqualSid(peer, own.data());
  }
  return user;
}

// The process at the other end of `handle`: its server on a client end, its
// client on a server end.
PipePeer PeerOf(HANDLE handle, bool server) {
  PipePeer peer;
  if (handle == INVALID_HANDLE_VALUE) return peer;
  ULONG pid = 0;
  const BOOL known = server ? GetNamedPipeClientProcessId(handle, &pid)
                            : GetNamedPipeServerProcessId(handle, &pid);
  if (!known) return peer;
  peer.pid = pid;
  std::vector<BYTE> sid = ProcessUserSid(pid);
  // A server end's own object is ours: only a client end learns from it.
  if (sid.empty() && !server) sid = ObjectOwnerSid(handle);
  peer.user = DescribeUser(sid);
  return peer;
}

}  // namespace

class PipeState {
 public:
  PipeState(HANDLE handle, bool server, std::shared_ptr<const PipeGuard> guard)
      : handle_(handle), server_(server), guard_(std::move(guard)) {}
  ~PipeState() {
    Close();
    if (direct_event_) CloseHandle(direct_event_);
  }

  std::mutex& mutex() { return mutex_; }
  bool server() const { return server_; }

  // Cancels every operation of the handle (from whichever thread it was
  // started): each completes through the port with 995.
  void Cancel() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (handle_ != INVALID_HANDLE_VALUE) CancelIoEx(handle_, nullptr);
  }

  // Cancels first: closing alone would end a pending connect or read with
  // another code than 995 on some systems.
  void Close() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (handle_ == INVALID_HANDLE_VALUE) return;
    CancelIoEx(handle_, nullptr);
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    // The OS may still read the buffer of a write without a packet until the
    // cancel has ended it.
    if (DirectWritePending()) WaitForSingleObject(direct_event_, INFINITE);
  }

  // WriteFile without a packet; see the file comment. REQUIRES: mutex() held.
  bool WriteDirect(const void* data, uint32_t size) {
    if (handle_ == INVALID_HANDLE_VALUE) return Fail(kErrorInvalidHandle);
    if (DirectWritePending()) return Fail(kErrorIoPending);
    if (!direct_event_) {
      direct_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      if (!direct_event_) return Fail(GetLastError());
    }
    const char* bytes = static_cast<const char*>(data);
    direct_buffer_.assign(bytes, bytes + size);
    memset(&direct_, 0, sizeof(direct_));
    direct_.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(direct_event_) | 1);
    if (!WriteFile(handle_, direct_buffer_.data(), size, nullptr, &direct_)) {
      const DWORD error = GetLastError();
      // Pending: the bytes are the pipe's, written as the peer reads.
      if (error != ERROR_IO_PENDING) {
        direct_.Internal = 0;
        return Fail(error);
      }
    }
    SetLastIoError(kErrorSuccess);
    return true;
  }

  // A server end knows no peer before it took a client (some systems then
  // report a pid that means nothing).
  PipePeer Peer() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (server_ && !has_client_) return PipePeer();
    return PeerOf(handle_, server_);
  }

  // Whether the server end takes the client now connected to `handle`; it
  // has a client from then on. REQUIRES: mutex() held.
  bool AdmitsClient(HANDLE handle) {
    const PipePeer peer = PeerOf(handle, true);
    has_client_ = guard_ ? guard_->Admits(peer) : peer.user.own;
    return has_client_;
  }

  // Prepares `overlapped` for an OS operation on `pipe`: the pipe is
  // associated with its port's queue on first use. Returns the handle, or
  // null with the error in *error. REQUIRES: mutex() held.
  HANDLE Prepare(NamedPipe& pipe, Overlapped* overlapped, uint32_t* error) {
    if (!pipe.associated() || !overlapped) {
      *error = kErrorInvalidParameter;
      return nullptr;
    }
    if (handle_ == INVALID_HANDLE_VALUE) {
      *error = kErrorInvalidHandle;
      return nullptr;
    }
    auto* os = reinterpret_cast<OVERLAPPED*>(overlapped);
    // A record the OS still works on cannot carry a second operation.
    if (os->Internal == static_cast<ULONG_PTR>(STATUS_PENDING)) {
      *error = kErrorInvalidParameter;
      return nullptr;
    }
    if (!os_associated_) {
      if (!pipe.port_core()->AssociateOsHandle(pipe, handle_)) {
        *error = GetLastError();
        return nullptr;
      }
      os_associated_ = true;
    }
    memset(overlapped, 0, sizeof(*overlapped));
    return handle_;
  }

 private:
  // REQUIRES: mutex() held.
  bool DirectWritePending() const {
    return direct_.Internal == static_cast<ULONG_PTR>(STATUS_PENDING);
  }

  std::mutex mutex_;
  HANDLE handle_;  // guarded by mutex_
  const bool server_;
  const std::shared_ptr<const PipeGuard> guard_;  // server only; null: own user only
  bool os_associated_ = false;  // guarded by mutex_
  bool has_client_ = false;     // guarded by mutex_
  // The write without a packet, its event and the bytes it writes; guarded
  // by mutex_ (the OS works on them while the write is pending).
  OVERLAPPED direct_ = {};
  HANDLE direct_event_ = nullptr;
  std::vector<char> direct_buffer_;
};

}  // namespace internal

NamedPipe::NamedPipe(std::shared_ptr<internal::PipeState> state) : state_(std::move(state)) {}

NamedPipe::~NamedPipe() { state_->Close(); }

bool NamedPipe::is_server() const { return state_->server(); }

PipePeer NamedPipe::Peer() const { return state_->Peer(); }

bool NamedPipe::WaitForInstance(const std::string& pipe_name, int timeout_ms) {
  // 0 would mean the pipe's default time-out.
  if (timeout_ms <= 0 || !internal::IsPipeName(pipe_name)) return false;
  return WaitNamedPipeW(internal::Widen(pipe_name).c_str(),
                        static_cast<DWORD>(timeout_ms)) != 0;
}

// The Win32 pipe keeps no listening state between instances.
void NamedPipe::SetServedAgain(bool) {}

bool NamedPipe::WriteNow(const void* data, uint32_t size) {
  if (!associated()) return internal::Fail(kErrorInvalidParameter);
  std::lock_guard<std::mutex> hold(state_->mutex());
  return state_->WriteDirect(data, size);
}

bool NamedPipe::SupportsWriteNow() { return true; }

void NamedPipe::OnCancelIo() { state_->Cancel(); }

std::unique_ptr<NamedPipe> NamedPipe::CreateServer(
    const std::string& pipe_name, std::shared_ptr<const PipeGuard> guard) {
  if (!internal::IsPipeName(pipe_name)) {
    internal::Fail(kErrorInvalidName);
    return nullptr;
  }
  internal::OwnerOnlySecurity security;
  if (!security.attributes()) {
    internal::Fail(GetLastError() ? GetLastError() : kErrorAccessDenied);
    return nullptr;
  }
  HANDLE handle = CreateNamedPipeW(internal::Widen(pipe_name).c_str(),
                                   internal::kServerOpenMode, internal::kServerPipeMode, 1,
                                   kPipeBufferSize, kPipeBufferSize,
                                   internal::kDefaultTimeoutMs, security.attributes());
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // With one instance allowed, some systems say "busy" where Windows says
    // that a first instance exists already.
    internal::Fail(error == ERROR_PIPE_BUSY ? kErrorAccessDenied : error);
    return nullptr;
  }
  SetLastIoError(kErrorSuccess);
  return std::unique_ptr<NamedPipe>(new NamedPipe(
      std::make_shared<internal::PipeState>(handle, true, std::move(guard))));
}

std::unique_ptr<NamedPipe> NamedPipe::OpenClient(const std::string& pipe_name) {
  if (!internal::IsPipeName(pipe_name)) {
    internal::Fail(kErrorInvalidName);
    return nullptr;
  }
  HANDLE handle = CreateFileW(internal::Widen(pipe_name).c_str(),
                              GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              internal::kClientFlags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    internal::Fail(GetLastError());
    return nullptr;
  }
  SetLastIoError(kErrorSuccess);
  return std::unique_ptr<NamedPipe>(
      new NamedPipe(std::make_shared<internal::PipeState>(handle, false, nullptr)));
}

bool NamedPipe::Connect(Overlapped* overlapped) {
  if (!is_server()) return internal::Fail(kErrorInvalidFunction);
  std::lock_guard<std::mutex> hold(state_->mutex());
  uint32_t error = 0;
  HANDLE handle = state_->Prepare(*this, overlapped, &error);
  if (!handle) return internal::Fail(error);
  // A client that the guard refuses is disconnected before a byte is read
  // or written, and the instance listens again; each round needs a new
  // connect by some client, so this ends.
  for (;;) {
    if (ConnectNamedPipe(handle, reinterpret_cast<OVERLAPPED*>(overlapped)))
      return internal::Fail(kErrorIoPending);  // Done at once; its packet follows.
    const DWORD error = GetLastError();
    if (error != ERROR_PIPE_CONNECTED || state_->AdmitsClient(handle))
      return internal::FailStart(overlapped, error);
    DisconnectNamedPipe(handle);
    memset(overlapped, 0, sizeof(*overlapped));
  }
}

bool NamedPipe::Read(void* buffer, uint32_t size, Overlapped* overlapped) {
  std::lock_guard<std::mutex> hold(state_->mutex());
  uint32_t error = 0;
  HANDLE handle = state_->Prepare(*this, overlapped, &error);
  if (!handle) return internal::Fail(error);
  if (!ReadFile(handle, buffer, size, nullptr, reinterpret_cast<OVERLAPPED*>(overlapped)))
    return internal::FailStart(overlapped, GetLastError());
  SetLastIoError(kErrorSuccess);
  return true;
}

bool NamedPipe::Write(const void* data, uint32_t size, Overlapped* overlapped) {
  std::lock_guard<std::mutex> hold(state_->mutex());
  uint32_t error = 0;
  HANDLE handle = state_->Prepare(*this, overlapped, &error);
  if (!handle) return internal::Fail(error);
  if (!WriteFile(handle, data, size, nullptr, reinterpret_cast<OVERLAPPED*>(overlapped)))
    return internal::FailStart(overlapped, GetLastError());
  SetLastIoError(kErrorSuccess);
  return true;
}

std::string NamedPipe::LocationForLog(const std::string& pipe_name) { return pipe_name; }

}  // namespace platform
