// The Linux log file rule and its rotation (log_file.h declares the file).
//
// Path (DefaultLogFilePath): ZUVOGAME_LOG_FILE when set and not empty;
// otherwise $XDG_STATE_HOME/zuvogame/debug.log ($XDG_STATE_HOME when it is
// an absolute path, else ~/.local/state of an existing home), creating the
// missing directories with mode 0700. Never beside the executable, never the
// working directory: when no place can be found the path is empty and
// nothing is logged.
//
// Rotation: a writer that finds the file at kLogFileRotationSize bytes or
// more, while it holds the file's lock, renames it to PATH.1 (replacing the
// one kept before) and writes to a new PATH. Every writer checks under the
// lock that its descriptor is still the file at PATH, and moves to the file
// there otherwise, so processes that had the old file open write their next
// line to the new one.
#ifndef ZUVO_PLATFORM_POSIX_LOG_FILE_POSIX_H_
#define ZUVO_PLATFORM_POSIX_LOG_FILE_POSIX_H_

#include <cstdint>

namespace platform {

constexpr uint64_t kLogFileRotationSize = uint64_t{8} << 20;  // 8 MiB

}  // namespace platform

#endif  // ZUVO_PLATFORM_POSIX_LOG_FILE_POSIX_H_
