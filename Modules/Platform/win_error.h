// The Win32 error codes that the channel, pump and SDK logic reason about.
// Code above the platform layer sees only these codes. On Windows they are the
// OS's own; the Linux port translates errno into them in one table at the
// platform edge (posix/translate_errno.h), so that log lines and error paths
// look the same on every port.
//
// Thread rules: everything here is a pure function or a constant; any thread
// may call it.
#ifndef ZUVO_PLATFORM_WIN_ERROR_H_
#define ZUVO_PLATFORM_WIN_ERROR_H_

#include <cstdint>
#include <string>

namespace platform {

// Values are those of the Win32 API (peers and log lines print them in
// decimal). Spelled kName so that they never collide with the platform's own
// macros in a later Windows port.
constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorInvalidFunction = 1;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorTooManyOpenFiles = 4;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorGenFailure = 31;
constexpr uint32_t kErrorHandleEof = 38;
constexpr uint32_t kErrorNotSupported = 50;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorBrokenPipe = 109;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorSemTimeout = 121;
constexpr uint32_t kErrorInvalidName = 123;
constexpr uint32_t kErrorBusy = 170;
constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kErrorFilenameExcedRange = 206;
constexpr uint32_t kErrorPipeBusy = 231;
constexpr uint32_t kErrorNoData = 232;
constexpr uint32_t kErrorPipeNotConnected = 233;
constexpr uint32_t kErrorMoreData = 234;
constexpr uint32_t kWaitTimeout = 258;
constexpr uint32_t kErrorDirectory = 267;
constexpr uint32_t kErrorPipeConnected = 535;
constexpr uint32_t kErrorPipeListening = 536;
constexpr uint32_t kErrorOperationAborted = 995;
constexpr uint32_t kErrorIoIncomplete = 996;
constexpr uint32_t kErrorIoPending = 997;
constexpr uint32_t kErrorConnectionAborted = 1236;
// A pipe's peer runs as another user (the channel refuses it): mutual
// authentication of the two processes failed.
constexpr uint32_t kErrorMutualAuthFailed = 1397;
constexpr uint32_t kErrorNoSystemResources = 1450;
constexpr uint32_t kErrorCantResolveFilename = 1921;

// How a log line gives `code`, the error of an operation that just failed on
// the calling thread. Windows: the code in decimal ("2"), as the Win32 log
// lines read. Linux: the OS's error number and its text, the one the failure
// came from ("2 (No such file or directory)"; for a failure found without the
// OS, the number that means the same), or the code in decimal when there is
// none.
std::string DescribeErrorForLog(uint32_t code);

}  // namespace platform

#endif  // ZUVO_PLATFORM_WIN_ERROR_H_
