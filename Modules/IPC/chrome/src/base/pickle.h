// Pickle is the byte buffer in which every IPC message is built and from which
// it is read; PickleIterator reads its fields back in the order they were
// written. The layout defined here is what goes over the pipe, byte for byte,
// so it binds this process and the peer alike:
//
//   offset 0            uint32 payload_size: payload bytes in use
//   offset 4            further header fields of the derived type
//   offset header_size  payload: fields at 4-aligned offsets, zero fill between
//
// Every integer is little-endian; the code encodes and decodes bytes
// explicitly and never copies structs to or from the wire. payload_size ends
// at the last byte of the last field: the zero fill after the final field is
// in the buffer but not counted, so it need not be a multiple of 4.
//
// Ownership: a writable pickle owns one heap buffer whose capacity (header and
// payload together) is a multiple of kPayloadUnit and doubles when it grows. A
// read-only view (the (data, length) constructor) points at bytes that the
// caller owns and keeps alive; the pickle never changes or frees them, and
// growing it is a fatal check.
//
// Thread rules: no locks. One thread uses a pickle (and its iterators) at a
// time; ownership moves with the message that carries it.
#ifndef ZUVO_BASE_PICKLE_H_
#define ZUVO_BASE_PICKLE_H_

#include <cstddef>
#include <cstdint>
#include <string>

class Pickle;

// Reads the payload fields of a pickle in order. The iterator does not own
// the bytes: it is valid only while its pickle (or, for a view, the viewed
// bytes) is alive and unchanged. A read that fails to take its bytes leaves
// the cursor where it was; a string or data read whose length could be read
// but does not fit has still moved past the length.
class PickleIterator {
 public:
  // An iterator with nothing to read: every read fails.
  PickleIterator();
  // Starts at the payload of `pickle` and ends after payload_size bytes. A
  // pickle without a buffer gives an iterator whose every read fails.
  explicit PickleIterator(const Pickle& pickle);

  // Reads the first byte of a 4-byte slot (non-zero is true). Needs only one
  // byte to remain; the cursor still moves by 4.
  bool ReadBool(bool* result);
  // Reads a little-endian int32 (also used for uint32 values).
  bool ReadInt(int* result);
  // Reads an int32 length and that many bytes. Fails, leaving `result`
  // unchanged, when the length is missing, negative or larger than what
  // remains.
  bool ReadString(std::string* result);
  // Like ReadString, but returns a pointer into the pickle's buffer. Sets the
  // outputs to null and 0 first, so they are defined on failure too.
  bool ReadData(const char** data, int* length);
  // Returns a pointer to the next `length` bytes, whose length the reader
  // already knows. Fails when `length` is negative or more than remains.
  bool ReadBytes(const char** data, int length);
  // Moves past `num_bytes` bytes by the same rule as ReadBytes.
  bool SkipBytes(int num_bytes);

 private:
  // Returns the current position and moves the cursor on by `num_bytes`
  // rounded up to a multiple of 4, when at least `needed` bytes remain (and
  // `num_bytes` is not negative); null otherwise, cursor unchanged.
  const char* Advance(int64_t num_bytes, size_t needed);

  const char* payload_;  // Null: nothing to read.
  size_t read_index_;    // May pass end_index_ after a bool read at the end.
  size_t end_index_;
};

namespace pickle_internal {

// The little-endian uint32 at `p`; inline, since the header fields behind it
// are read several times for every message that passes.
inline uint32_t LoadLE32(const char* p) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

}  // namespace pickle_internal

class Pickle {
 public:
  // Capacity granule: the buffer (header included) is always a multiple of it.
  static constexpr size_t kPayloadUnit = 64;
  // The capacity of a read-only view.
  static constexpr size_t kCapacityReadOnly = 0xFFFFFFFF;

  // An empty writable pickle whose header is only payload_size.
  Pickle();
  // An empty writable pickle. `header_size` is rounded up to a multiple of 4
  // (and is at least 4); the header bytes after payload_size start at zero
  // for the derived type to fill. The buffer starts with capacity 64 (or the
  // header rounded up to 64 when it is larger).
  explicit Pickle(int header_size);
  // The same with a buffer of at least `capacity` bytes (header included,
  // rounded up to 64), for a writer that knows how much it will write.
  Pickle(int header_size, size_t capacity);
  // A read-only view over `data_len` bytes at `data`, which must outlive the
  // view. The header size is data_len - payload_size (payload_size read from
  // `data`); a result larger than data_len or not a multiple of 4, or a
  // data_len below 4, leaves the view without a buffer.
  Pickle(const char* data, int data_len);
  // A writable deep copy of header and payload (of a view too), with capacity
  // size() rounded up to 64. Failing to allocate is a fatal check.
  Pickle(const Pickle& other);
  Pickle& operator=(const Pickle& other);
  virtual ~Pickle();

  // Header size + payload_size; 0 without a buffer.
  size_t size() const { return header_ ? header_size_ + payload_size() : 0; }
  // Start of the header; null without a buffer.
  const char* data() const { return header_; }
  // Start of the payload; null without a buffer.
  const char* payload() const { return header_ ? header_ + header_size_ : nullptr; }
  // The payload_size header field; 0 without a buffer.
  size_t payload_size() const { return header_ ? pickle_internal::LoadLE32(header_) : 0; }
  size_t header_size() const { return header_size_; }
  // Bytes allocated (header and payload), or kCapacityReadOnly for a view.
  size_t capacity() const { return capacity_; }

  // Each write appends one field at the next 4-aligned payload offset and
  // returns true, or returns false and leaves the pickle unchanged when the
  // buffer cannot grow (also when the message would outgrow the 32-bit
  // payload_size). Writing to a read-only view is a fatal check.
  bool WriteBool(bool value);  // As the int32 1 or 0.
  bool WriteInt(int value);    // Also used for uint32 values.
  bool WriteString(const std::string& value);  // int32 length, then the bytes.
  // int32 length, then the bytes; a negative length writes nothing and fails.
  bool WriteData(const char* data, int length);
  // The bytes only; the reader must know their length. Negative fails.
  bool WriteBytes(const void* data, int data_len);

  // Returns the end of the message with a `header_size`-byte header that
  // starts at `range_start`, or null when fewer than 4 bytes are there or
  // the message does not end at or before `range_end` (it is not complete
  // yet, or its size does not fit the address range).
  static const char* FindNext(size_t header_size, const char* range_start,
                              const char* range_end);

 protected:
  // Grows a writable pickle at once to hold `payload_bytes` of payload in
  // all (rounded up to 64 with the header), so that a writer that knows its
  // size pays one allocation; false when that fails (nothing changes).
  bool ReservePayload(size_t payload_bytes);

  // Copies `len` bytes to `at` bytes past the end of the payload (bytes
  // that travel after the pickle's own but are not part of it, see
  // IPC::Message::Pack), growing the buffer to at least `min_capacity` when
  // it has to grow. REQUIRES: the `at` bytes before were written the same
  // way, and no field is written after. False (nothing changes) when the
  // buffer cannot grow; a view is a fatal check.
  bool WriteBeyondEnd(size_t at, const void* data, size_t len, size_t min_capacity);
  // The same place for `len` bytes that the caller writes, when the buffer
  // holds them without growing; null otherwise (and for a view).
  char* RoomBeyondEnd(size_t at, size_t len);

  // Turns a writable pickle into a read-only view of its own bytes and hands
  // its buffer (from std::malloc) to the caller, who frees it with std::free
  // once every view of it is gone. Null for a view or a pickle without a
  // buffer (nothing changes).
  char* DetachBuffer();

  // For derived headers: a read-only view whose header is shorter than
  // `min_header_size` is left without a buffer, since its header fields
  // would lie outside the viewed bytes.
  Pickle(const char* data, int data_len, size_t min_header_size);

  // Little-endian uint32 header field at byte `offset` (a multiple of 4 below
  // header_size()); 0 without a buffer.
  uint32_t header_field(size_t offset) const {
    if (!header_ || offset + sizeof(uint32_t) > header_size_) return 0;
    return pickle_internal::LoadLE32(header_ + offset);
  }
  // Sets a header field of a writable pickle; no effect on a view (its bytes
  // belong to someone else) or without a buffer.
  void set_header_field(size_t offset, uint32_t value);

 private:
  // Appends up to two pieces as one field (the second right after the first,
  // which is a 4-byte length when there is a second), growing the buffer at
  // most once by the doubling rule. The old buffer is freed only after the
  // field is in place, so the bytes may come from this pickle's own payload.
  bool AppendField(const void* first, size_t first_len, const void* second,
                   size_t second_len);
  void CopyFrom(const Pickle& other);

  char* header_;         // Null: no buffer (an invalid view, or no memory).
  size_t header_size_;   // Multiple of 4; 0 for a view without a buffer.
  size_t capacity_;      // Multiple of kPayloadUnit, or kCapacityReadOnly.
};

#endif  // ZUVO_BASE_PICKLE_H_
