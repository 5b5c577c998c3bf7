// The plain-socket baseline (see plain_socket.h).
#include "plain_socket.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace plain_socket {

namespace {

bool MakeAddress(const std::string& path, sockaddr_un* address) {
  memset(address, 0, sizeof(*address));
  if (path.size() >= sizeof(address->sun_path)) return false;
  address->sun_family = AF_UNIX;
  memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

uint32_t ReadLE32(const char* p) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  return u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<uint32_t>(u[3]) << 24);
}

void AppendLE32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

}  // namespace

std::unique_ptr<Connection> Connection::Listen(const std::string& path) {
  sockaddr_un address;
  if (!MakeAddress(path, &address)) return nullptr;
  std::unique_ptr<Connection> c(new Connection());
  c->listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  unlink(path.c_str());
  if (c->listen_fd_ < 0 ||
      bind(c->listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(c->listen_fd_, 1) != 0)
    return nullptr;
  c->path_ = path;
  return c;
}

bool Connection::Accept() {
  do {
    fd_ = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  // The one peer is in: the name is no longer needed.
  unlink(path_.c_str());
  return fd_ >= 0;
}

std::unique_ptr<Connection> Connection::Connect(const std::string& path) {
  sockaddr_un address;
  if (!MakeAddress(path, &address)) return nullptr;
  std::unique_ptr<Connection> c(new Connection());
  c->fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c->fd_ < 0 ||
      connect(c->fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    return nullptr;
  return c;
}

Connection::~Connection() {
  if (fd_ >= 0) close(fd_);
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    unlink(path_.c_str());
  }
}

bool Connection::WriteMessage(const char* data, uint32_t size) {
  write_buffer_.clear();
  AppendLE32(&write_buffer_, size);
  write_buffer_.append(data, size);
  const char* p = write_buffer_.data();
  size_t left = write_buffer_.size();
  while (left > 0) {
    ssize_t n = send(fd_, p, left, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

bool Connection::ReadExactly(char* data, size_t size) {
  while (size > 0) {
    ssize_t n = recv(fd_, data, size, MSG_WAITALL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool Connection::ReadMessage(std::string* payload) {
  char prefix[4];
  if (!ReadExactly(prefix, sizeof(prefix))) return false;
  payload->resize(ReadLE32(prefix));
  return payload->empty() || ReadExactly(&(*payload)[0], payload->size());
}

int RunPeer(const std::string& path) {
  std::unique_ptr<Connection> c = Connection::Connect(path);
  if (!c) return 1;
  std::string message;
  uint32_t expected = 0;
  uint32_t count = 0;
  while (c->ReadMessage(&message)) {
    if (message.empty()) continue;
    switch (message[0]) {
      case kExpect:
        expected = message.size() >= 5 ? ReadLE32(message.data() + 1) : 0;
        count = 0;
        break;
      case kData:
        if (++count == expected) {
          const char done = kDone;
          if (!c->WriteMessage(&done, 1)) return 2;
        }
        break;
      case kPing:
        if (!c->WriteMessage(message.data(), static_cast<uint32_t>(message.size())))
          return 3;
        break;
    }
  }
  return 0;
}

}  // namespace plain_socket
