// Plain blocking local stream connections (Unix domain sockets on Linux;
// on Windows blocking byte-mode named pipes "\\.\pipe\zuvo-socket-" + the
// path with '\' made '/'), with none of the channel's machinery: for
// baselines that measure what the transport adds, for tools, and for tests
// that need a side channel between processes.
//
// Ownership: the creator owns each StreamSocket; destroying it closes it
// (a Linux listener also removes its socket file).
// Thread rules: one thread at a time per socket; distinct sockets are
// independent.
#ifndef ZUVO_PLATFORM_STREAM_SOCKET_H_
#define ZUVO_PLATFORM_STREAM_SOCKET_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class StreamSocket {
 public:
  ~StreamSocket();
  StreamSocket(const StreamSocket&) = delete;
  StreamSocket& operator=(const StreamSocket&) = delete;

  // A listening socket at `path` (a file left there is replaced); null when
  // the path does not fit a socket address or the OS refuses.
  static std::unique_ptr<StreamSocket> Listen(const std::string& path);
  // A connection to the listener at `path`; null on failure.
  static std::unique_ptr<StreamSocket> Connect(const std::string& path);

  // Waits for the next connection to this listener; null on failure.
  std::unique_ptr<StreamSocket> Accept();

  // Writes all `size` bytes with as few calls as the OS allows (one for a
  // message that fits the socket buffer). False when the peer has gone
  // (never a signal) or on another error.
  bool WriteAll(const void* data, size_t size);
  // Reads exactly `size` bytes. False at end of stream or on error.
  bool ReadAll(void* buffer, size_t size);
  // Reads what has arrived, at least 1 and at most `size` bytes, waiting for
  // the first. 0 at end of stream or on error.
  size_t ReadSome(void* buffer, size_t size);

 private:
  StreamSocket(intptr_t descriptor, const std::string& unlink_path);

  intptr_t descriptor_;      // descriptor or handle
  std::string unlink_path_;  // the listener's socket file (Linux) or pipe name, else empty
};

}  // namespace platform

#endif  // ZUVO_PLATFORM_STREAM_SOCKET_H_
