// Starting the game launcher: a program that runs on its own, detached from
// the host, and that nobody waits for. (Children that the caller waits for
// are process.h.)
//
// The caller owns nothing afterwards: no handle, no descriptor, no child to
// reap. Callable from any thread of a multi-threaded host.
#ifndef ZUVO_PLATFORM_LAUNCHER_PROCESS_H_
#define ZUVO_PLATFORM_LAUNCHER_PROCESS_H_

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// Command lines of this many UTF-16 code units or more are refused: the
// launcher's own platform cannot take them.
constexpr size_t kLauncherCommandLineLimit = 32768;

// Length of UTF-8 `text` in UTF-16 code units (a character above U+FFFF
// counts two). REQUIRES: `text` is well-formed UTF-8.
size_t Utf16Length(const std::string& text);

// One change to the environment that a started program gets: `name` set to
// `value` (UTF-8), or taken out when `remove`.
struct EnvironmentChange {
  std::string name;
  std::string value;
  bool remove = false;
};

// Whether a launcher's secrets travel in its environment rather than on its
// command line. Linux: yes, since every local user can read a process's
// command line (/proc/PID/cmdline) but only its own user the environment.
// Windows: no; launchers there read everything from the command line.
bool LauncherSecretsInEnvironment();

// Starts the program at `path` (UTF-8, used as given: no search) with
// `command_line` (UTF-8, leading blanks included) as what the program reads
// back with LauncherCommandLine. Windows: CreateProcessW with `path` as the
// application name and the UTF-16 form of `command_line` as the whole command
// line, no inherited handles, creation flags 0. Linux: exactly two arguments,
// `path` and `command_line` byte for byte; standard input from the null
// device, the caller's standard output and error and no other descriptor, a
// session of its own, an empty signal mask and default signal dispositions.
// Either way the program gets the caller's environment, with `changes`
// applied in order (a variable of that name that the caller has is replaced
// or taken out), and the caller's current directory.
//
// True once the program's image has been executed. False, with nothing
// left running, when: `path` is empty, either text holds a NUL, the
// command line is kLauncherCommandLineLimit UTF-16 units or longer, a change
// names no variable or holds a NUL or "=" in its name, or the
// program cannot be executed (missing, not executable, not a program).
//
// Blocks only until the program has been executed or has failed to be. The
// caller's other children and its SIGCHLD disposition are left alone; it may
// see one SIGCHLD for a short-lived intermediate process, which this call
// reaps itself by pid (a host that reaps every child, or that ignores
// SIGCHLD, does no harm).
bool StartDetachedProcess(const std::string& path, const std::string& command_line,
                          const std::vector<EnvironmentChange>& changes = {});

// In a program started by StartDetachedProcess: the command line it was given
// (UTF-8), from main's arguments on Linux (argv[1]; empty unless argc is 2)
// and from GetCommandLineW on Windows (argc and argv unused). Empty when the
// program was started some other way and has none. `*well_formed` (may be
// null) is false when the text had to be mended on its way to UTF-8
// (Windows: a lone surrogate became U+FFFD); Linux hands the bytes over as
// they are and sets it true.
std::string LauncherCommandLine(int argc, char** argv, bool* well_formed = nullptr);

}  // namespace platform

#endif  // ZUVO_PLATFORM_LAUNCHER_PROCESS_H_
