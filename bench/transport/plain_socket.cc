// The plain-socket baseline (see plain_socket.h).
#include "plain_socket.h"

namespace plain_socket {

namespace {

// The bytes go through unsigned char because a plain char of 0x80 or more could sign-extend and
// spoil the OR. Bytes 20 4E 00 00 give 0x4E20, which is 20000.
uint32_t ReadLE32(const char* p) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  return u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<uint32_t>(u[3]) << 24);
}

void AppendLE32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

}  // namespace

std::unique_ptr<Connection> Connection::Listen(const std::string& path) {
  std::unique_ptr<Connection> c(new Connection());
  c->listener_ = platform::StreamSocket::Listen(path);
  return c->listener_ ? std::move(c) : nullptr;
}

// Works once, on a Connection from Listen: listener_ must be set on entry and is gone afterwards,
// whether or not a peer was taken.
bool Connection::Accept() {
  socket_ = listener_->Accept();
  // The one peer is in: the name is no longer needed.
  listener_.reset();
  return socket_ != nullptr;
}

std::unique_ptr<Connection> Connection::Connect(const std::string& path) {
  std::unique_ptr<Connection> c(new Connection());
  c->socket_ = platform::StreamSocket::Connect(path);
  return c->socket_ ? std::move(c) : nullptr;
}

Connection::~Connection() = default;

// Prefix and payload are joined in write_buffer_ so that one WriteAll carries both; the member
// buffer is reused from message to message.
bool Connection::WriteMessage(const char* data, uint32_t size) {
  write_buffer_.clear();
  AppendLE32(&write_buffer_, size);
  write_buffer_.append(data, size);
  return socket_->WriteAll(write_buffer_.data(), write_buffer_.size());
}

bool Connection::ReadMessage(std::string* payload) {
  char prefix[4];
  if (!socket_->ReadAll(prefix, sizeof(prefix))) return false;
  payload->resize(ReadLE32(prefix));
  // An empty payload is complete with its prefix, so nothing more is read.
  return payload->empty() || socket_->ReadAll(&(*payload)[0], payload->size());
}

// Returns 1 without a connection, 2 or 3 when an answer cannot be written, and 0 once ReadMessage
// fails, as it does when the other side closes.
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
        // A request too short to hold a count gives 0; the first value compared with it is 1.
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
