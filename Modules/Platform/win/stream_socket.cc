// Stream connections on blocking byte-mode named pipes: a listener keeps one
// waiting instance and makes the next one when a client takes it.
#include "Platform/stream_socket.h"

#include <windows.h>

#include "Platform/win/text.h"

namespace platform {
namespace {

// A pipe name may not contain a backslash after its prefix, so each becomes a slash; "a\b" and
// "a/b" therefore name the same pipe. Listen, Connect and Accept must all derive the name here to
// meet.
std::wstring PipeNameOf(const std::string& path) {
  std::wstring name = internal::Widen(path);
  for (wchar_t& c : name) {
    if (c == L'\\') c = L'/';
  }
  return L"\\\\.\\pipe\\zuvo-socket-" + name;
}

// With `first` set, creation fails if the name already has an instance, so a second listener on
// the same path gets an error instead of sharing clients. Accept passes false because the instance
// it has just connected still exists.
HANDLE NewInstance(const std::wstring& name, bool first) {
  return CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      PIPE_UNLIMITED_INSTANCES, 64 * 1024, 64 * 1024, 0, nullptr);
}

HANDLE Handle(intptr_t descriptor) { return reinterpret_cast<HANDLE>(descriptor); }

}  // namespace

// A non-empty `unlink_path` marks a listener: Accept refuses to run without it and builds the next
// instance's name from it. Connected sockets get an empty one.
StreamSocket::StreamSocket(intptr_t descriptor, const std::string& unlink_path)
    : descriptor_(descriptor), unlink_path_(unlink_path) {}

StreamSocket::~StreamSocket() {
  if (Handle(descriptor_) != INVALID_HANDLE_VALUE) CloseHandle(Handle(descriptor_));
}

std::unique_ptr<StreamSocket> StreamSocket::Listen(const std::string& path) {
  HANDLE instance = NewInstance(PipeNameOf(path), /*first=*/true);
  if (instance == INVALID_HANDLE_VALUE) return nullptr;
  return std::unique_ptr<StreamSocket>(
      new StreamSocket(reinterpret_cast<intptr_t>(instance), path));
}

std::unique_ptr<StreamSocket> StreamSocket::Connect(const std::string& path) {
  const std::wstring name = PipeNameOf(path);
  // Every instance taken: wait for the listener's next one, a few times.
  for (int attempt = 0; attempt < 10; ++attempt) {
    HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE)
      return std::unique_ptr<StreamSocket>(
          new StreamSocket(reinterpret_cast<intptr_t>(pipe), std::string()));
    // Only a busy pipe is worth another try. The wait reserves nothing, so another client may take
    // the freed instance first and the open has to be repeated.
    if (GetLastError() != ERROR_PIPE_BUSY || !WaitNamedPipeW(name.c_str(), 5000)) break;
  }
  return nullptr;
}

std::unique_ptr<StreamSocket> StreamSocket::Accept() {
  HANDLE instance = Handle(descriptor_);
  // The handle is invalid here once an earlier Accept failed to create the following instance;
  // that call still returned its own connection.
  if (unlink_path_.empty() || instance == INVALID_HANDLE_VALUE) return nullptr;
  // A client may connect between the instance's creation and this call; Windows then reports
  // ERROR_PIPE_CONNECTED, which counts as success.
  if (!ConnectNamedPipe(instance, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
    return nullptr;
  // The connected instance is the new socket; the listener waits on a fresh one.
  descriptor_ = reinterpret_cast<intptr_t>(NewInstance(PipeNameOf(unlink_path_), false));
  return std::unique_ptr<StreamSocket>(
      new StreamSocket(reinterpret_cast<intptr_t>(instance), std::string()));
}

bool StreamSocket::WriteAll(const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // WriteFile takes a 32-bit count, so large buffers go in pieces of at most 1 GiB: 2.5 GiB is
    // sent as 1, 1 and 0.5.
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    // Zero bytes written counts as failure, since the loop would otherwise make no progress.
    if (!WriteFile(Handle(descriptor_), bytes, chunk, &written, nullptr) || written == 0)
      return false;
    bytes += written;
    size -= written;
  }
  return true;
}

// False means the stream ended or failed before `size` bytes came; the buffer may already hold the
// first part.
bool StreamSocket::ReadAll(void* buffer, size_t size) {
  char* bytes = static_cast<char*>(buffer);
  while (size > 0) {
    const size_t got = ReadSome(bytes, size);
    if (got == 0) return false;
    bytes += got;
    size -= got;
  }
  return true;
}

// Returns as soon as some bytes are there, possibly fewer than asked. Zero stands for both a
// closed pipe and an error, which ReadAll relies on to stop.
size_t StreamSocket::ReadSome(void* buffer, size_t size) {
  const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!ReadFile(Handle(descriptor_), buffer, chunk, &got, nullptr)) return 0;
  return got;
}

}  // namespace platform
