// Turns a pipe name (the text after "\\.\pipe\") or a mutex name (the text
// after "Global\") into the one file name that stands for it inside the
// runtime directory's pipes/ or mutexes/ folder. Every process that meets on
// a name computes the same file name, so the rule is part of what peers speak:
//
//   - bytes A-Z, a-z, 0-9, '.', '_' and '-' stay; every other byte becomes
//     '%' and two upper-case hex digits;
//   - a result longer than 64 bytes becomes its first 40 bytes (cut earlier
//     rather than inside a %XX escape), '~', and the 16 lower-case hex digits
//     of the 64-bit FNV-1a hash of the unencoded name's bytes.
//
// The result never contains '/' or NUL. It can be "", "." or ".." (for the
// names "", "." and ".."), which denote no file of their own inside a folder:
// callers refuse those with IsUsableFileName before they touch the file system.
//
// Thread rules: pure functions; any thread may call them.
#ifndef ZUVO_PLATFORM_POSIX_FILE_NAME_H_
#define ZUVO_PLATFORM_POSIX_FILE_NAME_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Longest file name the rule produces without hashing, and the lengths of the
// hashed form's parts.
constexpr size_t kMaxPlainFileNameLength = 64;
constexpr size_t kHashedFileNamePrefixLength = 40;

// 64-bit FNV-1a of `size` bytes at `data` (offset basis 0xcbf29ce484222325,
// prime 0x100000001b3).
uint64_t Fnv1a64(const void* data, size_t size);

// The file name of an arbitrary byte string under the rule above.
std::string EncodeFileName(const std::string& name_bytes);

// The file name of a pipe name given as bytes (the pipe name as the channel
// builds it, byte by byte).
std::string PipeFileName(const std::string& pipe_name);

// The file name of a mutex name given as UTF-8 (callers holding UTF-16 convert
// first). The bytes are taken as they are; no normalisation happens.
std::string MutexFileName(const std::string& mutex_name_utf8);

// False for "", "." and "..": encoded names that would name the folder itself
// or its parent. Everything else EncodeFileName returns is a plain entry name.
bool IsUsableFileName(const std::string& file_name);

}  // namespace platform

#endif  // ZUVO_PLATFORM_POSIX_FILE_NAME_H_
