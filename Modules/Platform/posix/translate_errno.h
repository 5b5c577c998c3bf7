// The one table of the Linux port that turns an OS error (errno) into the
// Win32 codes of win_error.h. Any thread; it remembers, per thread, the last
// errno it translated, for DescribeErrorForLog.
#ifndef ZUVO_PLATFORM_POSIX_TRANSLATE_ERRNO_H_
#define ZUVO_PLATFORM_POSIX_TRANSLATE_ERRNO_H_

#include <cstdint>

#include "Platform/win_error.h"

namespace platform {

// Translates an errno value into the Win32 code that the logic above expects.
// 0 gives kErrorSuccess; a value without a closer match gives kErrorGenFailure
// (never kErrorSuccess, never kErrorIoPending), so an unknown failure is never
// mistaken for success or for an operation in flight.
//
// The table follows what the errors mean on local stream sockets standing in
// for pipes, and on the files of the runtime directory:
//   EAGAIN/EWOULDBLOCK, EINPROGRESS, EALREADY -> kErrorIoPending (the operation goes on;
//     a connect refused for a full backlog is the caller's to report as
//     kErrorPipeBusy, since the errno alone cannot tell it from a read)
//   EPIPE, ESHUTDOWN -> kErrorNoData (writing to a pipe being closed)
//   ECONNRESET -> kErrorBrokenPipe (the peer went away)
//   ECONNREFUSED, ENOENT, ENXIO -> kErrorFileNotFound (no such pipe or file)
//   EADDRINUSE -> kErrorAccessDenied (a first instance that already exists)
//   ECANCELED, EINTR -> kErrorOperationAborted
// See the definition for the rest.
uint32_t TranslateErrno(int errno_value);

}  // namespace platform

#endif  // ZUVO_PLATFORM_POSIX_TRANSLATE_ERRNO_H_
