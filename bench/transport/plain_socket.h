// The benchmark's baseline: a plain blocking Unix stream socket carrying
// messages as a 4-byte little-endian length and the payload, written with
// one write call per message, on the platform layer's plain stream sockets.
#ifndef ZUVO_BENCH_TRANSPORT_PLAIN_SOCKET_H_
#define ZUVO_BENCH_TRANSPORT_PLAIN_SOCKET_H_

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/stream_socket.h"

namespace plain_socket {

// Payload kinds (first payload byte) of the peer protocol.
constexpr char kData = 'd';    // counted
constexpr char kExpect = 'n';  // "expect this many", then a 4-byte count
constexpr char kPing = 'p';    // echoed whole
constexpr char kDone = 'a';    // the peer's answer once the count is reached

class Connection {
 public:
  // Server: a listening socket at `path`; Accept takes the one peer.
  static std::unique_ptr<Connection> Listen(const std::string& path);
  bool Accept();
  // Client.
  static std::unique_ptr<Connection> Connect(const std::string& path);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // One write of the prefix and `size` bytes.
  bool WriteMessage(const char* data, uint32_t size);
  // Blocks for the next whole message: the prefix, then its payload.
  bool ReadMessage(std::string* payload);

 private:
  Connection() = default;

  std::unique_ptr<platform::StreamSocket> listener_;
  std::unique_ptr<platform::StreamSocket> socket_;
  std::string write_buffer_;
};

// The peer process: serves `path` by the protocol above until it closes.
int RunPeer(const std::string& path);

}  // namespace plain_socket

#endif  // ZUVO_BENCH_TRANSPORT_PLAIN_SOCKET_H_
