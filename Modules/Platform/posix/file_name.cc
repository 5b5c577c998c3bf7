// The name-to-file-name rule shared by pipes and mutexes.
#include "Platform/posix/file_name.h"

namespace platform {

namespace {

// A name is escaped byte by byte, and a result that grows too long has its tail replaced by a
// hash, so that long names with a common prefix still get different file names, barring a hash
// collision. Pipes and mutexes go through the same encoder, so equal bytes give equal file names
// for both.
constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

bool IsKeptByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

}  // namespace

uint64_t Fnv1a64(const void* data, size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  uint64_t hash = kFnvOffsetBasis;
  for (size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= kFnvPrime;
  }
  return hash;
}

std::string EncodeFileName(const std::string& name_bytes) {
  static const char kUpperHex[] = "0123456789ABCDEF";
  static const char kLowerHex[] = "0123456789abcdef";
  std::string encoded;
  encoded.reserve(name_bytes.size());
  for (char ch : name_bytes) {
    // Plain char may be signed; a negative value would index outside the digit tables.
    unsigned char c = static_cast<unsigned char>(ch);
    if (IsKeptByte(c)) {
      encoded.push_back(ch);
    } else {
      encoded.push_back('%');
      encoded.push_back(kUpperHex[c >> 4]);
      encoded.push_back(kUpperHex[c & 0xF]);
    }
  }
  if (encoded.size() <= kMaxPlainFileNameLength) return encoded;

  // '%' never stands for itself in the encoding, so a '%' among the last two
  // bytes of the prefix starts an escape that the cut would split.
  size_t cut = kHashedFileNamePrefixLength;
  // With the cut at 40, a '%' at index 39 moves it to 39 and one at 38 moves it to 38; an escape
  // starting at 37 ends at 39 and fits.
  if (encoded[cut - 1] == '%') {
    cut -= 1;
  } else if (encoded[cut - 2] == '%') {
    cut -= 2;
  }
  encoded.resize(cut);
  encoded.push_back('~');
  uint64_t hash = Fnv1a64(name_bytes.data(), name_bytes.size());
  // Highest digit first, leading zeros included, so the hashed form is at most 40 + 1 + 16 = 57
  // bytes.
  for (int shift = 60; shift >= 0; shift -= 4) {
    encoded.push_back(kLowerHex[(hash >> shift) & 0xF]);
  }
  return encoded;
}

std::string PipeFileName(const std::string& pipe_name) {
  return EncodeFileName(pipe_name);
}

std::string MutexFileName(const std::string& mutex_name_utf8) {
  return EncodeFileName(mutex_name_utf8);
}

bool IsUsableFileName(const std::string& file_name) {
  return !file_name.empty() && file_name != "." && file_name != "..";
}

}  // namespace platform
