// errno to Win32 codes: the one place where OS errors are translated.
#include "Platform/posix/translate_errno.h"
#include "Platform/win_error.h"

#include <errno.h>

namespace platform {

uint32_t TranslateErrno(int errno_value) {
  switch (errno_value) {
    case 0:
      return kErrorSuccess;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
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

}  // namespace platform
