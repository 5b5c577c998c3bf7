// Blocking Unix stream sockets.
#include "Platform/stream_socket.h"

#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

// Fills in the address; the path must leave room for its terminator, so with Linux's 108-byte
// sun_path the longest is 107 bytes.
bool MakeAddress(const std::string& path, struct sockaddr_un* address) {
  memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  // Never truncated: a path that does not fit fails.
  if (path.empty() || path.size() >= sizeof(address->sun_path)) return false;
  memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

// Takes ownership of the descriptor. The path is non-empty only for a listener, whose socket file
// the destructor removes.
StreamSocket::StreamSocket(intptr_t descriptor, const std::string& unlink_path)
    : descriptor_(descriptor), unlink_path_(unlink_path) {}

StreamSocket::~StreamSocket() {
  close(static_cast<int>(descriptor_));
  if (!unlink_path_.empty()) unlink(unlink_path_.c_str());
}

std::unique_ptr<StreamSocket> StreamSocket::Listen(const std::string& path) {
  struct sockaddr_un address;
  if (!MakeAddress(path, &address)) return nullptr;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // A socket file left by an earlier run would make bind fail with EADDRINUSE. Anything unlinkable
  // at this path is removed, so it must be the listener's own.
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(fd, 16) != 0) {
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<StreamSocket>(new StreamSocket(fd, path));
}

std::unique_ptr<StreamSocket> StreamSocket::Connect(const std::string& path) {
  struct sockaddr_un address;
  if (!MakeAddress(path, &address)) return nullptr;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  int result;
  do {
    result = connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address));
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    close(fd);
    return nullptr;
  }
  // The empty path keeps a client from deleting the server's socket file when it closes.
  return std::unique_ptr<StreamSocket>(new StreamSocket(fd, std::string()));
}

std::unique_ptr<StreamSocket> StreamSocket::Accept() {
  int fd;
  do {
    // Accepted sockets do not inherit close-on-exec from the listener, so it is asked for again.
    fd = accept4(static_cast<int>(descriptor_), nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  return std::unique_ptr<StreamSocket>(new StreamSocket(fd, std::string()));
}

bool StreamSocket::WriteAll(const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // With MSG_NOSIGNAL a closed peer gives an EPIPE error here instead of a SIGPIPE that could
    // end the process. send may take only part of the data; the loop goes on with the rest.
    ssize_t written = send(static_cast<int>(descriptor_), bytes, size, MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// True only when all `size` bytes have arrived. If the peer closes or an error comes first, the
// result is false and the buffer may hold the part received so far. A size of 0 succeeds without
// reading.
bool StreamSocket::ReadAll(void* buffer, size_t size) {
  char* bytes = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t got = recv(static_cast<int>(descriptor_), bytes, size, 0);
    if (got == 0) return false;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// Returns as soon as some bytes are there, which may be fewer than `size`. Both end of stream and
// an error give 0, so the caller cannot tell them apart.
size_t StreamSocket::ReadSome(void* buffer, size_t size) {
  for (;;) {
    ssize_t got = recv(static_cast<int>(descriptor_), buffer, size, 0);
    if (got > 0) return static_cast<size_t>(got);
    if (got < 0 && errno == EINTR) continue;
    return 0;
  }
}

}  // namespace platform
