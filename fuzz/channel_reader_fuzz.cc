// RunChannelReaderInput: drives ChannelReader over a fuzzed byte stream and
// checks every result against a small reference model of the wire format
// written here independently (framing, iterator reads, sync ids, replies).
//
// Input: byte 0 selects the mode (bit 0: a validating server that wants
// kSecret in the first hello; bit 1: overlapped reads completed through
// AsyncReadComplete instead of immediate ones; bits 2-7: seed of the read
// sizes); the rest is the peer's byte stream.
#include "fuzz/channel_reader_fuzz.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/pickle.h"
#include "ipc/ipc_channel_reader.h"
#include "ipc/ipc_message.h"
#include "ipc/ipc_sync_message.h"

namespace zuvo_fuzz {
namespace {

using IPC::internal::ChannelReader;

constexpr int kSecret = 0x2545F491;
constexpr size_t kHeaderSize = 16;
constexpr int kReadSizes[] = {1, 2, 3, 4, 5, 7, 15, 16, 17, 20, 31, 64, 255, 1000, 4095, 4096};

uint32_t LE32(const char* p) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

std::string PutLE32(uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(v >> (8 * i));
  return out;
}

size_t Align4(size_t n) { return (n + 3) & ~size_t{3}; }

bool IsHello(const std::string& wire) {
  return LE32(wire.data() + 4) == 0xFFFFFFFEu && LE32(wire.data() + 8) == 0xFFFFu;
}

// The reference iterator: a cursor over the payload that may pass its end
// after a bool read at the end.
struct RefCursor {
  const char* payload;
  size_t end;
  size_t pos = 0;
  size_t remaining() const { return pos < end ? end - pos : 0; }
  const char* here() const { return payload + std::min(pos, end); }
};

// Reads the payload by a script drawn from the type and flags, three bits a
// step, and compares each result with the reference cursor.
bool CheckReads(const IPC::Message& m) {
  PickleIterator iter(m);
  RefCursor ref{m.payload(), m.payload_size()};
  uint64_t script = uint64_t{m.type()} | uint64_t{m.flags()} << 32;
  int last_int = 0;
  for (int step = 0; step < 21; ++step) {
    switch ((script >> (3 * step)) & 7) {
      case 0: {
        bool value = false;
        bool ok = iter.ReadBool(&value);
        if (ok != (ref.remaining() >= 1)) return false;
        if (ok) {
          if (value != (*ref.here() != 0)) return false;
          ref.pos += 4;
        }
        break;
      }
      case 1: {
        int value = 0;
        bool ok = iter.ReadInt(&value);
        if (ok != (ref.remaining() >= 4)) return false;
        if (ok) {
          if (static_cast<uint32_t>(value) != LE32(ref.here())) return false;
          last_int = value;
          ref.pos += 4;
        }
        break;
      }
      case 2:
      case 3: {
        bool expect = false;
        bool length_read = false;
        size_t length = 0;
        if (ref.remaining() >= 4) {
          int32_t declared = static_cast<int32_t>(LE32(ref.here()));
          length_read = true;
          expect = declared >= 0 && ref.remaining() - 4 >= static_cast<size_t>(declared);
          length = expect ? static_cast<size_t>(declared) : 0;
        }
        const char* want = expect ? ref.here() + 4 : nullptr;
        if (((script >> (3 * step)) & 7) == 2) {
          std::string value = "unchanged";
          bool ok = iter.ReadString(&value);
          if (ok != expect) return false;
          if (ok ? value != std::string(want, length) : value != "unchanged") return false;
        } else {
          const char* data = "set";
          int got = -7;
          bool ok = iter.ReadData(&data, &got);
          if (ok != expect || data != want || static_cast<size_t>(got) != length) return false;
        }
        if (expect)
          ref.pos += 4 + Align4(length);
        else if (length_read)
          ref.pos += 4;  // The length was taken; the bytes were not.
        break;
      }
      case 4:
      case 5:
      case 6: {
        int n = ((script >> (3 * step)) & 7) == 6 ? 3 : last_int;
        bool expect = n >= 0 && ref.remaining() >= static_cast<size_t>(n);
        bool ok;
        if (((script >> (3 * step)) & 7) == 5) {
          ok = iter.SkipBytes(n);
        } else {
          const char* data = nullptr;
          ok = iter.ReadBytes(&data, n);
          if (ok && data != ref.here()) return false;
        }
        if (ok != expect) return false;
        if (ok) ref.pos += Align4(static_cast<size_t>(n));
        break;
      }
      case 7: {
        // A copy of the iterator reads the same.
        PickleIterator copy = iter;
        int a = 0, b = 0;
        if (copy.ReadInt(&a) != (ref.remaining() >= 4)) return false;
        PickleIterator again = iter;
        if (again.ReadInt(&b) != (ref.remaining() >= 4) || a != b) return false;
        break;
      }
    }
  }
  return true;
}

// Copies, rebuilds and answers a received message; compares with the wire.
bool CheckMessage(const IPC::Message& m, const std::string& wire) {
  if (m.size() != wire.size() || m.size() != kHeaderSize + m.payload_size()) return false;
  if (std::memcmp(m.data(), wire.data(), wire.size()) != 0) return false;
  if (static_cast<uint32_t>(m.routing_id()) != LE32(wire.data() + 4) ||
      m.type() != LE32(wire.data() + 8) || m.flags() != LE32(wire.data() + 12))
    return false;
  if (!CheckReads(m)) return false;

  // A copy is writable and zero-filled before the next field.
  IPC::Message copy(m);
  if (copy.size() != m.size() || std::memcmp(copy.data(), m.data(), m.size()) != 0) return false;
  if (!copy.WriteInt(0x01020304)) return false;
  const size_t offset = Align4(m.payload_size());
  if (copy.payload_size() != offset + 4 || copy.capacity() % Pickle::kPayloadUnit != 0 ||
      copy.capacity() < copy.size())
    return false;
  for (size_t i = m.payload_size(); i < offset; ++i)
    if (copy.payload()[i] != 0) return false;
  if (LE32(copy.payload() + offset) != 0x01020304u) return false;

  // Rebuilt field by field, the bytes are the same.
  IPC::Message rebuilt(m.routing_id(), m.type(), m.flags());
  if (!rebuilt.WriteBytes(m.payload(), static_cast<int>(m.payload_size()))) return false;
  if (rebuilt.size() != m.size() || std::memcmp(rebuilt.data(), m.data(), m.size()) != 0)
    return false;

  // Sync ids, reply matching and the out-parameter readers.
  const char* payload = wire.data() + kHeaderSize;
  const size_t payload_size = wire.size() - kHeaderSize;
  const uint32_t flags = m.flags();
  const bool sync_or_reply = (flags & (IPC::Message::SYNC_BIT | IPC::Message::REPLY_BIT)) != 0;
  const int id = sync_or_reply && payload_size >= 4 ? static_cast<int>(LE32(payload)) : 0;
  if (IPC::SyncMessage::GetMessageId(m) != id) return false;
  if (IPC::SyncMessage::IsMessageReplyTo(m, id) != m.is_reply()) return false;

  int number = 0x5A5A5A5A;
  IPC::ParamDeserializer<int> int_reader(number);
  const bool int_ok = payload_size >= 8;
  if (int_reader.SerializeOutputParameters(m) != int_ok) return false;
  if (number != (int_ok ? static_cast<int>(LE32(payload + 4)) : 0x5A5A5A5A)) return false;

  std::string text = "unchanged";
  IPC::ParamDeserializer<std::string> string_reader(text);
  bool string_ok = false;
  size_t length = 0;
  if (payload_size >= 8) {
    int32_t declared = static_cast<int32_t>(LE32(payload + 4));
    string_ok = declared >= 0 && payload_size - 8 >= static_cast<size_t>(declared);
    length = string_ok ? static_cast<size_t>(declared) : 0;
  }
  if (string_reader.SerializeOutputParameters(m) != string_ok) return false;
  if (text != (string_ok ? std::string(payload + 8, length) : std::string("unchanged")))
    return false;

  std::unique_ptr<IPC::Message> reply(IPC::SyncMessage::GenerateReply(&m));
  const std::string want = PutLE32(4) + wire.substr(4, 4) + PutLE32(IPC::IPC_REPLY_ID) +
                           PutLE32(IPC::Message::REPLY_BIT | (flags & 3)) +
                           PutLE32(static_cast<uint32_t>(id));
  if (reply->size() != want.size() || std::memcmp(reply->data(), want.data(), want.size()) != 0)
    return false;
  return true;
}

struct Dispatched {
  bool hello;
  std::string wire;
  int pid;  // Hellos only.
};

class FuzzChannel : public IPC::ChannelListener, public ChannelReader {
 public:
  FuzzChannel(const std::string& stream, bool validate, bool overlapped, unsigned seed)
      : ChannelReader(this),
        stream_(stream),
        validate_(validate),
        overlapped_(overlapped),
        seed_(seed) {}

  // Feeds the whole stream; false when the reader failed.
  bool Run() {
    if (!overlapped_) return ProcessIncomingMessages();
    while (offset_ < stream_.size()) {
      if (!ProcessIncomingMessages() || !buffer_) return false;  // Leaves a read pending.
      size_t n = NextReadSize();
      std::memcpy(buffer_, stream_.data() + offset_, n);
      offset_ += n;
      if (!AsyncReadComplete(static_cast<int>(n))) return false;
    }
    return true;
  }

  bool ok() const { return ok_; }
  const std::vector<Dispatched>& dispatched() const { return dispatched_; }

 protected:
  ReadState ReadData(char* buffer, int buffer_len, int* bytes_read) override {
    if (buffer_len != kReadBufferSize) ok_ = false;
    buffer_ = buffer;
    if (overlapped_ || offset_ >= stream_.size()) return READ_PENDING;
    size_t n = NextReadSize();
    std::memcpy(buffer, stream_.data() + offset_, n);
    offset_ += n;
    *bytes_read = static_cast<int>(n);
    return READ_SUCCEEDED;
  }

  bool WillDispatchInputMessage(IPC::Message* message) override {
    return !validate_ || IsHelloMessage(*message);
  }

  bool DidEmptyInputBuffers() override { return true; }

  // As the pipe channel: pid, then the secret while validating; a wrong
  // secret closes the channel but validation goes on.
  void HandleHelloMessage(const IPC::Message& message) override {
    Record(message, true);
    PickleIterator iter(message);
    int pid = -1;
    if (!iter.ReadInt(&pid)) pid = -1;
    dispatched_.back().pid = pid;
    if (validate_) {
      int secret = -1;
      if (!iter.ReadInt(&secret)) secret = -1;
      if (secret == kSecret) validate_ = false;
    }
  }

  bool OnMessageReceived(const IPC::Message& message) override {
    Record(message, false);
    return true;
  }

 private:
  size_t NextReadSize() {
    seed_ = seed_ * 1103515245u + 12345u;
    size_t size = static_cast<size_t>(kReadSizes[(seed_ >> 16) % std::size(kReadSizes)]);
    return std::min(size, stream_.size() - offset_);
  }

  void Record(const IPC::Message& message, bool hello) {
    std::string wire;
    if (message.data()) wire.assign(message.data(), message.size());
    if (!message.data() || !CheckMessage(message, wire)) ok_ = false;
    dispatched_.push_back({hello, wire, 0});
  }

  const std::string& stream_;
  bool validate_;
  const bool overlapped_;
  unsigned seed_;
  size_t offset_ = 0;
  char* buffer_ = nullptr;
  bool ok_ = true;
  std::vector<Dispatched> dispatched_;
};

}  // namespace

bool RunChannelReaderInput(const uint8_t* data, size_t size) {
  if (size == 0) return true;
  const bool validate = (data[0] & 1) != 0;
  const bool overlapped = (data[0] & 2) != 0;
  const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  FuzzChannel channel(stream, validate, overlapped, data[0] >> 2);
  const bool reader_ok = channel.Run();
  if (!channel.ok()) return false;

  // The reference: whole messages in stream order; a validating server
  // stops at the first message other than a hello until one carries the
  // secret.
  std::vector<Dispatched> expected;
  bool expect_failure = false;
  bool validating = validate;
  size_t pos = 0;
  while (stream.size() - pos >= 4) {
    const uint64_t total = kHeaderSize + uint64_t{LE32(stream.data() + pos)};
    if (total > stream.size() - pos) break;
    std::string wire = stream.substr(pos, static_cast<size_t>(total));
    pos += static_cast<size_t>(total);
    const bool hello = IsHello(wire);
    if (validating && !hello) {
      expect_failure = true;
      break;
    }
    const size_t payload = wire.size() - kHeaderSize;
    const int pid = payload >= 4 ? static_cast<int>(LE32(wire.data() + 16)) : -1;
    if (hello && validating && payload >= 8 && static_cast<int>(LE32(wire.data() + 20)) == kSecret)
      validating = false;
    expected.push_back({hello, wire, hello ? pid : 0});
  }

  if (reader_ok == expect_failure) return false;
  const std::vector<Dispatched>& got = channel.dispatched();
  if (got.size() != expected.size()) return false;
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i].hello != expected[i].hello || got[i].wire != expected[i].wire ||
        got[i].pid != expected[i].pid)
      return false;
  }
  return true;
}

}  // namespace zuvo_fuzz
