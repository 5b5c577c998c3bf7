// errno to Win32 codes: the one place where OS errors are translated.
#include "Platform/posix/translate_errno.h"
#include "Platform/win_error.h"

#include <errno.h>
#include <string.h>

namespace platform {

namespace {

// The last errno this thread translated, for DescribeErrorForLog.
thread_local int t_last_translated_errno = 0;

// Reads and writes no thread state, so DescribeErrorForLog can call it to test the remembered
// errno without replacing it.
uint32_t Translate(int errno_value) {
  switch (errno_value) {
    case 0:
      return kErrorSuccess;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // A switch can't hold the same case value twice, so this label is compiled only where the two
    // macros differ.
    case EWOULDBLOCK:
#endif
    case EINPROGRESS:
    case EALREADY:
      return kErrorIoPending;
    case EPIPE:
    case ESHUTDOWN:
      return kErrorNoData;
    case ECONNRESET:
      return kErrorBrokenPipe;
    case ENOTCONN:
      return kErrorPipeNotConnected;
    case EISCONN:
      return kErrorPipeConnected;
    case ECONNABORTED:
      return kErrorConnectionAborted;
    case ECONNREFUSED:
    case ENOENT:
    case ENXIO:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EADDRINUSE:
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return kErrorAccessDenied;
    case EEXIST:
      return kErrorAlreadyExists;
    case ECANCELED:
    case EINTR:
      return kErrorOperationAborted;
    case EBADF:
    case ENOTSOCK:
      return kErrorInvalidHandle;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case ENOBUFS:
      return kErrorNoSystemResources;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case ENAMETOOLONG:
      return kErrorFilenameExcedRange;
    case ELOOP:
      return kErrorCantResolveFilename;
    case EINVAL:
    case EFAULT:
      return kErrorInvalidParameter;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case ETIMEDOUT:
      return kErrorSemTimeout;
    case EMSGSIZE:
      return kErrorMoreData;
    case EBUSY:
      return kErrorBusy;
    case ENOSYS:
    case EOPNOTSUPP:
#if ENOTSUP != EOPNOTSUPP
    case ENOTSUP:
#endif
    case EAFNOSUPPORT:
    case EPROTONOSUPPORT:
      return kErrorNotSupported;
    case EIO:
    default:
      return kErrorGenFailure;
  }
}

// The errno that means what `code` says, for failures found without the OS.
int ErrnoForCode(uint32_t code) {
  // Not an inverse of Translate, which folds several errnos into one code: this picks one errno
  // per code. kErrorPipeBusy needs its entry because Translate never returns it; EAGAIN itself
  // becomes kErrorIoPending there. 0 means no errno fits.
  switch (code) {
    case kErrorFileNotFound:
    case kErrorPathNotFound:
      return ENOENT;
    case kErrorAccessDenied:
      return EACCES;
    case kErrorPipeBusy:
      return EAGAIN;
    case kErrorFilenameExcedRange:
      return ENAMETOOLONG;
    case kErrorInvalidName:
      return EINVAL;
    default:
      return 0;
  }
}

}  // namespace

uint32_t TranslateErrno(int errno_value) {
  // Stored for 0 as well, which clears the memory, so a later description relies on the code
  // alone.
  t_last_translated_errno = errno_value;
  return Translate(errno_value);
}

std::string DescribeErrorForLog(uint32_t code) {
  int os_error = t_last_translated_errno;
  // The remembered errno may belong to another failure, so it counts only if it translates to
  // `code`. After EPERM, kErrorAccessDenied is described as EPERM, the more exact cause, but
  // kErrorFileNotFound falls back to ENOENT.
  if (os_error == 0 || Translate(os_error) != code) os_error = ErrnoForCode(code);
  if (os_error == 0) return std::to_string(code);
  char buffer[256];
  // The GNU form: returns the text, in `buffer` or a static string.
  const char* text = strerror_r(os_error, buffer, sizeof(buffer));
  // The leading number here is the errno, as in "2 (No such file or directory)" for ENOENT; a bare
  // number from the return above is the Win32 code.
  return std::to_string(os_error) + " (" + text + ")";
}

}  // namespace platform
