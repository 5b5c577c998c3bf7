// An append-only log file shared by every process that logs to the same
// path: each Append reaches the file whole, never interleaved with another
// process's line. The processes meet on a lock of the path: on Windows the
// named mutex "Global\" + the path with every '\' turned into '/', held
// around a seek to the end and one write; on Linux an OFD lock on the file.
// Thread-compatible: the owner serialises calls on one LogFile (the logging
// code holds its lock around them).
#ifndef ZUVO_PLATFORM_LOG_FILE_H_
#define ZUVO_PLATFORM_LOG_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Where the log goes. Windows: "debug.log" in the executable's directory,
// and the fallback ".\debug.log", relative to the current directory, when
// that cannot be opened. Linux: ZUVOGAME_LOG_FILE, else the per-user state
// directory (the rule of posix/log_file_posix.h); the fallback is empty
// there: neither the executable's nor the working directory is ever used.
std::string DefaultLogFilePath();
extern const char kFallbackLogFilePath[];

class LogFile {
 public:
  LogFile() = default;
  ~LogFile();  // closes the file
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens `path` for appending, creating it when missing and keeping its
  // content (open-always). False on failure. REQUIRES: !is_open().
  bool Open(const std::string& path);
  bool is_open() const { return file_ != kNoFile; }
  // Closes the file (and its lock); Open may be called again. Harmless when
  // not open.
  void Close();

  // Appends `size` bytes at the end of the file in one piece, holding the
  // path's lock against other processes while it writes (when the lock cannot
  // be made, the write goes ahead without it and the next Append tries again).
  // False when the file is not open or the write failed or was cut short.
  // (Linux: also rotates the file, see posix/log_file_posix.h.)
  bool Append(const char* data, size_t size);

 private:
  static constexpr intptr_t kNoFile = -1;

  intptr_t file_ = kNoFile;  // descriptor or handle
  std::string path_;         // as opened
  // The named mutex where the lock is one, else 0 (only Windows has one).
  [[maybe_unused]] intptr_t lock_ = 0;
};

}  // namespace platform

#endif  // ZUVO_PLATFORM_LOG_FILE_H_
