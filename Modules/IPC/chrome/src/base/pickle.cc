// Pickle buffer and iterator; the layout is described in pickle.h.
#include "base/pickle.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/logging.h"

namespace {

// Largest capacity a writable pickle may reach: a multiple of the granule
// below kCapacityReadOnly, so that payload_size always fits its 32 bits.
constexpr uint64_t kMaxCapacity = Pickle::kCapacityReadOnly & ~uint64_t{Pickle::kPayloadUnit - 1};

// Where the fatal checks of this file report from, which peers and log
// readers know them by: the lines that this system's documented design fixes
// for them, not lines of this file.
constexpr char kSourceFile[] = "Modules/IPC/chrome/src/base/pickle.cc";
constexpr int kReadOnlyGrowthLine = 330;
constexpr int kCopyAllocationLine = 195;

using pickle_internal::LoadLE32;

void StoreLE32(char* p, uint32_t value) {
  unsigned char* b = reinterpret_cast<unsigned char*>(p);
  b[0] = static_cast<unsigned char>(value);
  b[1] = static_cast<unsigned char>(value >> 8);
  b[2] = static_cast<unsigned char>(value >> 16);
  b[3] = static_cast<unsigned char>(value >> 24);
}

constexpr uint64_t AlignUp(uint64_t value, uint64_t unit) {
  return (value + unit - 1) / unit * unit;
}

}  // namespace

// ---------------------------------------------------------------------------
// PickleIterator

PickleIterator::PickleIterator() : payload_(nullptr), read_index_(0), end_index_(0) {}

PickleIterator::PickleIterator(const Pickle& pickle)
    : payload_(pickle.payload()),
      read_index_(0),
      end_index_(pickle.payload() ? pickle.payload_size() : 0) {}

const char* PickleIterator::Advance(int64_t num_bytes, size_t needed) {
  if (!payload_ || num_bytes < 0) return nullptr;
  size_t remaining = read_index_ < end_index_ ? end_index_ - read_index_ : 0;
  if (needed > remaining) return nullptr;
  const char* current = payload_ + std::min(read_index_, end_index_);
  read_index_ += static_cast<size_t>(AlignUp(static_cast<uint64_t>(num_bytes), 4));
  return current;
}

bool PickleIterator::ReadBool(bool* result) {
  const char* p = Advance(4, 1);
  if (!p) return false;
  *result = p[0] != 0;
  return true;
}

bool PickleIterator::ReadInt(int* result) {
  const char* p = Advance(4, 4);
  if (!p) return false;
  *result = static_cast<int>(LoadLE32(p));
  return true;
}

bool PickleIterator::ReadString(std::string* result) {
  const char* data = nullptr;
  int length = 0;
  if (!ReadData(&data, &length)) return false;
  result->assign(data, static_cast<size_t>(length));
  return true;
}

bool PickleIterator::ReadData(const char** data, int* length) {
  *data = nullptr;
  *length = 0;
  // A length that reads but does not fit leaves the cursor after it.
  int size = 0;
  const char* bytes = nullptr;
  if (!ReadInt(&size) || !ReadBytes(&bytes, size)) return false;
  *data = bytes;
  *length = size;
  return true;
}

bool PickleIterator::ReadBytes(const char** data, int length) {
  const char* p = Advance(length, length < 0 ? 0 : static_cast<size_t>(length));
  if (!p) return false;
  *data = p;
  return true;
}

bool PickleIterator::SkipBytes(int num_bytes) {
  return Advance(num_bytes, num_bytes < 0 ? 0 : static_cast<size_t>(num_bytes)) != nullptr;
}

// ---------------------------------------------------------------------------
// Pickle

Pickle::Pickle() : Pickle(static_cast<int>(sizeof(uint32_t))) {}

Pickle::Pickle(int header_size) : Pickle(header_size, 0) {}

Pickle::Pickle(int header_size, size_t capacity_hint)
    : header_(nullptr),
      header_size_(static_cast<size_t>(
          AlignUp(static_cast<uint64_t>(std::max<int>(header_size, sizeof(uint32_t))), 4))),
      capacity_(0) {
  const uint64_t wanted = std::min<uint64_t>(capacity_hint, kMaxCapacity);
  size_t capacity = static_cast<size_t>(
      std::max<uint64_t>({uint64_t{kPayloadUnit}, AlignUp(header_size_, kPayloadUnit),
                          AlignUp(wanted, kPayloadUnit)}));
  // Without a buffer every write fails, which is all a caller can be told.
  header_ = static_cast<char*>(std::malloc(capacity));
  if (header_) {
    capacity_ = capacity;
    std::memset(header_, 0, header_size_);
  }
}

Pickle::Pickle(const char* data, int data_len) : Pickle(data, data_len, sizeof(uint32_t)) {}

Pickle::Pickle(const char* data, int data_len, size_t min_header_size)
    : header_(nullptr), header_size_(0), capacity_(kCapacityReadOnly) {
  if (!data || data_len < static_cast<int>(sizeof(uint32_t))) return;
  uint32_t length = static_cast<uint32_t>(data_len);
  uint32_t header_size = length - LoadLE32(data);  // Unsigned: a payload beyond
                                                   // the data wraps to a large value.
  if (header_size > length || header_size % 4 != 0 || header_size < min_header_size ||
      header_size == 0)
    return;
  header_size_ = header_size;
  // The view never writes through this pointer: every write path refuses a
  // read-only pickle first.
  header_ = const_cast<char*>(data);
}

Pickle::Pickle(const Pickle& other) : header_(nullptr), header_size_(0), capacity_(0) {
  CopyFrom(other);
}

Pickle& Pickle::operator=(const Pickle& other) {
  if (this != &other) {
    Pickle copy(other);
    std::swap(header_, copy.header_);
    std::swap(header_size_, copy.header_size_);
    std::swap(capacity_, copy.capacity_);
  }
  return *this;
}

Pickle::~Pickle() {
  if (capacity_ != kCapacityReadOnly) std::free(header_);
}

void Pickle::CopyFrom(const Pickle& other) {
  header_size_ = other.header_size_;
  if (!other.header_) return;  // Nothing to copy: a pickle without a buffer.
  size_t size = other.size();
  size_t capacity = static_cast<size_t>(AlignUp(size, kPayloadUnit));
  char* buffer = static_cast<char*>(std::malloc(capacity));
  if (!buffer) {
    logging::LogMessage(kSourceFile, kCopyAllocationLine, logging::LOG_FATAL).stream()
        << "Check failed: resized. ";
    return;  // Not reached: a FATAL message ends the process.
  }
  std::memcpy(buffer, other.header_, size);
  // The zero fill after the last field is not part of the source's size;
  // the next field written to the copy relies on it.
  std::memset(buffer + size, 0, static_cast<size_t>(AlignUp(size, 4)) - size);
  header_ = buffer;
  capacity_ = capacity;
}

void Pickle::set_header_field(size_t offset, uint32_t value) {
  if (!header_ || capacity_ == kCapacityReadOnly || offset + sizeof(uint32_t) > header_size_)
    return;
  StoreLE32(header_ + offset, value);
}

bool Pickle::WriteBool(bool value) { return WriteInt(value ? 1 : 0); }

bool Pickle::WriteInt(int value) {
  char bytes[4];
  StoreLE32(bytes, static_cast<uint32_t>(value));
  return AppendField(bytes, sizeof(bytes), nullptr, 0);
}

bool Pickle::WriteString(const std::string& value) {
  if (value.size() > static_cast<size_t>(INT32_MAX)) return false;
  return WriteData(value.data(), static_cast<int>(value.size()));
}

bool Pickle::WriteData(const char* data, int length) {
  if (length < 0) return false;
  char bytes[4];
  StoreLE32(bytes, static_cast<uint32_t>(length));
  return AppendField(bytes, sizeof(bytes), data, static_cast<size_t>(length));
}

bool Pickle::WriteBytes(const void* data, int data_len) {
  if (data_len < 0) return false;
  return AppendField(data, static_cast<size_t>(data_len), nullptr, 0);
}

bool Pickle::ReservePayload(size_t payload_bytes) {
  if (!header_ || capacity_ == kCapacityReadOnly) return false;
  const uint64_t needed = AlignUp(uint64_t{header_size_} + payload_bytes, kPayloadUnit);
  if (needed <= capacity_) return true;
  if (needed > kMaxCapacity) return false;
  char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(needed)));
  if (!buffer) return false;
  std::memcpy(buffer, header_, header_size_ + payload_size());
  std::free(header_);
  header_ = buffer;
  capacity_ = static_cast<size_t>(needed);
  return true;
}

bool Pickle::WriteBeyondEnd(size_t at, const void* data, size_t len, size_t min_capacity) {
  if (logging::CheckOpResult check = logging::CheckNEImpl(
          capacity_, kCapacityReadOnly, "capacity_ != kCapacityReadOnly")) {
  } else {
    logging::LogMessage(kSourceFile, kReadOnlyGrowthLine, check.message());
    return false;  // Not reached: a FATAL message ends the process.
  }
  if (!header_) return false;
  const uint64_t used = uint64_t{size()} + at;
  const uint64_t needed = used + len;
  if (needed > capacity_) {
    const uint64_t capacity = AlignUp(
        std::max<uint64_t>({needed, uint64_t{min_capacity}, 2 * uint64_t{capacity_}}),
        kPayloadUnit);
    if (capacity > kMaxCapacity) return false;
    char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(capacity)));
    if (!buffer) return false;
    std::memcpy(buffer, header_, static_cast<size_t>(used));
    std::free(header_);
    header_ = buffer;
    capacity_ = static_cast<size_t>(capacity);
  }
  std::memcpy(header_ + used, data, len);
  return true;
}

char* Pickle::DetachBuffer() {
  if (!header_ || capacity_ == kCapacityReadOnly) return nullptr;
  capacity_ = kCapacityReadOnly;
  return header_;
}

char* Pickle::RoomBeyondEnd(size_t at, size_t len) {
  if (!header_ || capacity_ == kCapacityReadOnly) return nullptr;
  const uint64_t used = uint64_t{size()} + at;
  if (used + len > capacity_) return nullptr;
  return header_ + used;
}

bool Pickle::AppendField(const void* first, size_t first_len, const void* second,
                         size_t second_len) {
  // A view has no room of its own: its bytes end where the viewed data ends,
  // so any write would have to grow it.
  if (logging::CheckOpResult check = logging::CheckNEImpl(
          capacity_, kCapacityReadOnly, "capacity_ != kCapacityReadOnly")) {
  } else {
    logging::LogMessage(kSourceFile, kReadOnlyGrowthLine, check.message());
    return false;  // Not reached: a FATAL message ends the process.
  }
  if (!header_) return false;

  const uint64_t old_payload = payload_size();
  const uint64_t offset = AlignUp(old_payload, 4);
  const uint64_t new_payload = offset + first_len + second_len;
  const uint64_t needed = header_size_ + new_payload;
  if (new_payload > UINT32_MAX || AlignUp(needed, 4) > kMaxCapacity) return false;

  char* old_buffer = nullptr;
  if (needed > capacity_) {
    uint64_t capacity =
        std::min(AlignUp(std::max<uint64_t>(2 * uint64_t{capacity_}, needed), kPayloadUnit),
                 kMaxCapacity);
    char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(capacity)));
    if (!buffer) return false;
    std::memcpy(buffer, header_, header_size_ + static_cast<size_t>(old_payload));
    // Freed only after the new field is in place: its bytes may come from
    // this pickle's own payload.
    old_buffer = header_;
    header_ = buffer;
    capacity_ = static_cast<size_t>(capacity);
  }

  char* payload = header_ + header_size_;
  std::memset(payload + old_payload, 0, static_cast<size_t>(offset - old_payload));
  char* dest = payload + offset;
  if (first_len) std::memcpy(dest, first, first_len);
  if (second_len) std::memcpy(dest + first_len, second, second_len);
  std::memset(dest + first_len + second_len, 0,
              static_cast<size_t>(AlignUp(new_payload, 4) - new_payload));
  StoreLE32(header_, static_cast<uint32_t>(new_payload));
  std::free(old_buffer);
  return true;
}

const char* Pickle::FindNext(size_t header_size, const char* range_start,
                             const char* range_end) {
  if (!range_start || !range_end || range_end < range_start) return nullptr;
  const size_t available = static_cast<size_t>(range_end - range_start);
  if (available < sizeof(uint32_t)) return nullptr;
  // Computed as a length, never as a pointer, so a huge payload_size cannot
  // wrap around the address range into a false "complete".
  const uint64_t message_size = uint64_t{header_size} + LoadLE32(range_start);
  if (message_size > available) return nullptr;
  return range_start + message_size;
}
