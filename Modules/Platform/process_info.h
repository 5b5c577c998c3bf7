// Facts about and operations on the current process: the host executable's
// directory, the debugger, immediate termination and the thread's last
// error code. Any thread.
#ifndef ZUVO_PLATFORM_PROCESS_INFO_H_
#define ZUVO_PLATFORM_PROCESS_INFO_H_

#include <cstdint>
#include <string>

namespace platform {

// The directory of the process's executable (/proc/self/exe on Linux,
// GetModuleFileNameW(NULL) on Windows) with a trailing separator ('/' or
// '\\'), or empty when it cannot be found. Paths are UTF-8.
std::string ExecutableDirectory();

// True when a debugger (a tracer) is attached to the process.
bool IsDebuggerAttached();

// Stops in the attached debugger (SIGTRAP, DebugBreak); the process goes on
// when the debugger resumes it. REQUIRES: IsDebuggerAttached(), since without
// a debugger the break ends the process.
void BreakIntoDebugger();

// Ends the process at once with `status`: no destructors, no exit
// callbacks, no flushing of C streams.
[[noreturn]] void TerminateProcessNow(int status);

// The calling thread's last OS error code (errno on Linux, GetLastError on
// Windows), and setting it.
uint32_t GetLastErrorCode();
void SetLastErrorCode(uint32_t code);

}  // namespace platform

#endif  // ZUVO_PLATFORM_PROCESS_INFO_H_
