// zuvoipc: list the IPC services that run, serve an IPC service name and
// print each message that reaches it, or join a server as a client and send
// texts to it. For people who debug a running system; besides the library's
// public entry points it uses the platform's listing of live pipes and its
// standard input.
//
//   zuvoipc list
//   zuvoipc serve NAME [--count N] [--output FILE] [--standby]
//   zuvoipc send NAME [--to ID] TEXT...|-
//   zuvoipc --version
//
// Threads: main parses, creates the service and waits; the message and
// status callbacks run on the library's EVENT thread and are the only
// writers of the output once the service exists.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/pipe_list.h"
#include "Platform/process.h"
#include "Platform/signals.h"
#include "Platform/std_input.h"
#include "zuvogame/ipc.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: zuvoipc list\n"
    "       zuvoipc serve NAME [--count N] [--output FILE] [--standby]\n"
    "       zuvoipc send NAME [--to ID] TEXT...|-\n"
    "       zuvoipc --version\n"
    "       zuvoipc --help | zuvoipc list --help | zuvoipc serve --help | zuvoipc send --help\n"
    "\n"
    "  list     print the names of this user's IPC services that are live now\n"
    "  serve    serve NAME and print each message sent to it\n"
    "  send     join the server of NAME and send each TEXT to it\n"
    "  --version  print the version of zuvoipc\n";

const char kListUsage[] = "usage: zuvoipc list\n";

const char kListHelp[] =
    "\n"
    "Prints the names of the IPC services of this user that are live now (a\n"
    "server-mode service of that name runs in some process), one per line,\n"
    "sorted. A service that is starting or stopping at this moment may be\n"
    "missed or still shown.\n"
    "\n"
    "Exit status: 0 when listed (also when nothing runs), 1 when the runtime\n"
    "directory cannot be read, 2 on bad usage.\n";

const char kServeUsage[] = "usage: zuvoipc serve NAME [--count N] [--output FILE] [--standby]\n";

const char kServeHelp[] =
    "\n"
    "Runs a server-mode IPC service named NAME and prints one line for each\n"
    "message sent to the server host, and for each client that joins or leaves:\n"
    "  from SENDER_ID: SIZE bytes: TEXT          (UTF-8 text)\n"
    "  from SENDER_ID: SIZE bytes: hex HEXBYTES  (anything else)\n"
    "  joined: CLIENT_ID\n"
    "  left: CLIENT_ID\n"
    "until interrupted (Ctrl-C, SIGTERM). In TEXT a backslash is written \\\\ and\n"
    "a control character \\xHH (U+0080 to U+009F: \\u0080 to \\u009f).\n"
    "\n"
    "  --count N      stop after N messages\n"
    "  --output FILE  write the lines to FILE (replaced) instead of stdout\n"
    "  --standby      when another process serves NAME, wait until it stops\n"
    "                 and serve then (without it: exit 1 at once)\n"
    "\n"
    "Exit status: 0 when stopped, 1 when NAME cannot be served, 2 on bad usage.\n";

const char kSendUsage[] = "usage: zuvoipc send NAME [--to ID] TEXT...|-\n";

const char kSendHelp[] =
    "\n"
    "Joins the server of the IPC service NAME as a client and sends each TEXT\n"
    "as one message; a TEXT of - sends what standard input holds (up to 16 MiB)\n"
    "as one message instead. Then waits until everything is written to the\n"
    "server (up to 10 s) and leaves.\n"
    "\n"
    "  --to ID  send to endpoint ID instead of the server host (10000);\n"
    "           -1 sends to every other client of the server\n"
    "  --       ends the options (for a TEXT that starts with '-')\n"
    "\n"
    "Exit status: 0 when every message was written to the server, 1 when the\n"
    "service cannot be joined, a message is refused or stayed unwritten (the\n"
    "reason is printed), 2 on bad usage.\n";

// A usage error prints the usage of the subcommand at fault only.
int UsageError(const std::string& message, const char* usage = kUsage) {
  std::fprintf(stderr, "zuvoipc: %s\n%s", message.c_str(), usage);
  return kExitUsage;
}

int PrintHelp(const char* usage, const char* help) {
  std::fputs(usage, stdout);
  std::fputs(help, stdout);
  return kExitOk;
}

// Why a call of the library failed, from IPC_GetLastError.
const char* Reason(int error) {
  switch (error) {
    case IPC_ERROR_INVALID_ARGUMENT:
      return "invalid argument";
    case IPC_ERROR_NAME_IN_OTHER_MODE:
      return "the name is in use in the other mode";
    case IPC_ERROR_NO_SERVER:
      return "nobody serves that name for this user";
    case IPC_ERROR_JOIN_TIMED_OUT:
      return "the server did not answer in time";
    case IPC_ERROR_TURNED_AWAY:
      return "the server turned this client away";
    case IPC_ERROR_OUT_OF_RESOURCES:
      return "out of resources";
    case IPC_ERROR_INVALID_HANDLE:
      return "no such service";
    case IPC_ERROR_DISCONNECTED:
      return "the server went away";
    case IPC_ERROR_QUEUE_FULL:
      return "too much is waiting to be written";
    case IPC_ERROR_TIMED_OUT:
      return "timed out";
    default:
      return "unknown reason";
  }
}

bool IsHelp(const char* arg) {
  return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

// A whole decimal int, nothing else.
bool ParseInt(const char* text, long min, long max, long* out) {
  if (!*text) return false;
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < min || value > max) return false;
  *out = value;
  return true;
}

// The length of the well-formed UTF-8 sequence at `data` (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF), or 0; its code
// point in `*code`.
size_t Utf8Sequence(const unsigned char* data, size_t left, unsigned* code) {
  const unsigned char lead = data[0];
  size_t length;
  unsigned min;
  if (lead < 0x80) {
    *code = lead;
    return 1;
  } else if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    min = 0x80;
    *code = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    min = 0x800;
    *code = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    min = 0x10000;
    *code = lead & 0x07;
  } else {
    return 0;
  }
  if (left < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((data[i] & 0xc0) != 0x80) return 0;
    *code = (*code << 6) | (data[i] & 0x3f);
  }
  if (*code < min || *code > 0x10ffff || (*code >= 0xd800 && *code <= 0xdfff)) return 0;
  return length;
}

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHexByte(unsigned value, std::string* out) {
  out->push_back(kHexDigits[(value >> 4) & 0xf]);
  out->push_back(kHexDigits[value & 0xf]);
}

// `data` as text when it is well-formed UTF-8, with backslashes and control
// characters escaped so that a line stays one line and the terminal is not
// driven; false (and `*out` unusable) when it is not UTF-8.
bool EscapeUtf8(const unsigned char* data, size_t size, std::string* out) {
  for (size_t i = 0; i < size;) {
    unsigned code = 0;
    const size_t length = Utf8Sequence(data + i, size - i, &code);
    if (length == 0) return false;
    if (code == '\\') {
      *out += "\\\\";
    } else if (code < 0x20 || code == 0x7f) {
      *out += "\\x";
      AppendHexByte(code, out);
    } else if (code >= 0x80 && code <= 0x9f) {
      *out += "\\u00";
      AppendHexByte(code, out);
    } else {
      out->append(reinterpret_cast<const char*>(data + i), length);
    }
    i += length;
  }
  return true;
}

// One output line for a message: the text when it is UTF-8 (escaped), else
// the bytes in hex.
std::string FormatMessage(int sender, const unsigned char* data, unsigned int size) {
  std::string line = "from " + std::to_string(sender) + ": " + std::to_string(size) +
                     (size == 1 ? " byte: " : " bytes: ");
  const size_t prefix = line.size();
  if (!EscapeUtf8(data, size, &line)) {
    line.resize(prefix);
    line += "hex ";
    for (unsigned int i = 0; i < size; ++i) AppendHexByte(data[i], &line);
  }
  line.push_back('\n');
  return line;
}

// What the serve callbacks need; lives in main until the service is gone.
struct ServeState {
  std::FILE* out = nullptr;
  long remaining = -1;  // messages left before stopping; -1: no limit
  bool standby = false;  // --standby
  const char* name = nullptr;
  platform::TerminationSignalWaiter* waiter = nullptr;
  int status = kExitOk;  // the exit status once woken
};

void WriteLine(std::FILE* out, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

// On the library's EVENT thread.
bool OnServedMessage(void* context, int sender_id, void* data, unsigned int size) {
  ServeState* state = static_cast<ServeState*>(context);
  if (state->remaining == 0) return true;  // stopping; more may come meanwhile
  WriteLine(state->out, FormatMessage(sender_id, static_cast<unsigned char*>(data), size));
  if (state->remaining > 0 && --state->remaining == 0) state->waiter->Wake();
  return true;
}

bool NameIsLive(const char* name);

// On the library's EVENT thread, in order with the messages.
void OnServedStatus(void* context, int event, int peer_id) {
  ServeState* state = static_cast<ServeState*>(context);
  if (state->remaining == 0 || state->status != kExitOk) return;  // stopping
  switch (event) {
    case IPC_STATUS_PEER_JOINED:
      WriteLine(state->out, "joined: " + std::to_string(peer_id) + "\n");
      break;
    case IPC_STATUS_PEER_LEFT:
      WriteLine(state->out, "left: " + std::to_string(peer_id) + "\n");
      break;
    case IPC_STATUS_STANDBY: {
      const bool other = NameIsLive(state->name);
      if (!state->standby) {
        if (other)
          std::fprintf(stderr, "zuvoipc: %s is served by another process\n", state->name);
        else
          std::fprintf(stderr, "zuvoipc: cannot open the pipes of %s (out of resources)\n",
                       state->name);
        state->status = kExitFailure;
        state->waiter->Wake();
        break;
      }
      std::fprintf(stderr, "zuvoipc: %s is %s; waiting\n", state->name,
                   other ? "served by another process" : "out of reach (out of resources)");
      break;
    }
    case IPC_STATUS_SERVING:
      std::fprintf(stderr, "zuvoipc: serving \"%s\" as id %d\n", state->name, peer_id);
      break;
    default:
      break;
  }
}

// Pipe names of services are their name after this prefix; the pipes of the
// channels that a server hands to its clients carry generated names
// "PID.COUNTER.DIGITS", which are not services.
constexpr char kServicePipePrefix[] = "chrome.";

bool IsGeneratedChannelName(const std::string& name) {
  int dots = 0;
  bool digits_before_dot = false;
  for (char c : name) {
    if (c == '.') {
      if (!digits_before_dot && dots < 2) return false;
      ++dots;
      digits_before_dot = false;
    } else if (c >= '0' && c <= '9') {
      digits_before_dot = true;
    } else {
      return false;
    }
  }
  return dots == 2;
}

// Whether a process serves `name` now (its host pipe is live).
bool NameIsLive(const char* name) {
  std::vector<std::string> pipes;
  uint32_t error = 0;
  if (!platform::ListLivePipeNames(&pipes, &error)) return false;
  const std::string pipe = std::string(kServicePipePrefix) + name;
  for (const std::string& live : pipes) {
    if (live == pipe) return true;
  }
  return false;
}

int List(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (IsHelp(argv[i])) return PrintHelp(kListUsage, kListHelp);
  }
  if (argc > 0) return UsageError("list takes no arguments", kListUsage);
  std::vector<std::string> pipes;
  uint32_t error = 0;
  if (!platform::ListLivePipeNames(&pipes, &error)) {
    std::fprintf(stderr, "zuvoipc: cannot read this user's runtime directory (error %u)\n",
                 static_cast<unsigned>(error));
    return kExitFailure;
  }
  const std::string prefix = kServicePipePrefix;
  for (const std::string& pipe : pipes) {
    if (pipe.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string name = pipe.substr(prefix.size());
    if (name.empty() || IsGeneratedChannelName(name)) continue;
    std::fwrite(name.data(), 1, name.size(), stdout);
    std::fputc('\n', stdout);
  }
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

int Serve(int argc, char** argv) {
  // Before the library starts its threads, so that they leave the
  // termination signals to the waiter.
  platform::TerminationSignalWaiter waiter;
  const char* name = nullptr;
  const char* output = nullptr;
  long count = -1;
  bool standby = false;
  for (int i = 0; i < argc; ++i) {
    if (IsHelp(argv[i])) return PrintHelp(kServeUsage, kServeHelp);
    if (std::strcmp(argv[i], "--count") == 0) {
      if (++i == argc || !ParseInt(argv[i], 1, 0x7fffffffL, &count))
        return UsageError("--count needs a positive number", kServeUsage);
    } else if (std::strcmp(argv[i], "--output") == 0) {
      if (++i == argc) return UsageError("--output needs a file", kServeUsage);
      output = argv[i];
    } else if (std::strcmp(argv[i], "--standby") == 0) {
      standby = true;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return UsageError(std::string("unknown option ") + argv[i], kServeUsage);
    } else if (!name) {
      name = argv[i];
    } else {
      return UsageError("serve takes one NAME", kServeUsage);
    }
  }
  if (!name || !*name) return UsageError("serve needs a NAME", kServeUsage);
  if (!waiter.ok()) {
    std::fprintf(stderr, "zuvoipc: cannot wait for termination signals\n");
    return kExitFailure;
  }

  ServeState state;
  state.out = stdout;
  state.remaining = count;
  state.standby = standby;
  state.name = name;
  state.waiter = &waiter;
  if (output) {
    state.out = std::fopen(output, "w");
    if (!state.out) {
      std::fprintf(stderr, "zuvoipc: cannot write %s: %s\n", output, std::strerror(errno));
      return kExitFailure;
    }
  }

  IPC_ServiceOptions options;
  std::memset(&options, 0, sizeof(options));
  options.size = sizeof(options);
  options.on_message = &OnServedMessage;
  options.message_context = &state;
  options.on_status = &OnServedStatus;
  options.status_context = &state;
  void* service = IPC_CreateServiceEx(IPC_MODE_SERVER, name, &options);
  if (!service) {
    std::fprintf(stderr, "zuvoipc: cannot serve \"%s\": %s\n", name, Reason(IPC_GetLastError()));
    if (output) std::fclose(state.out);
    return kExitFailure;
  }

  const int signal_number = waiter.Wait();
  // No callback runs once this has returned.
  IPC_DestroyService(service);
  if (output) std::fclose(state.out);
  if (signal_number < 0) {
    std::fprintf(stderr, "zuvoipc: waiting for termination signals failed\n");
    return kExitFailure;
  }
  return state.status;
}

// The most that `send -` reads: two send queues' worth.
constexpr size_t kMaxStdinMessage = 2 * IPC_SEND_QUEUE_LIMIT;
// How long `send` waits for its messages to be written before it leaves.
constexpr unsigned int kSendFlushMs = 10000;

int Send(int argc, char** argv) {
  const char* name = nullptr;
  long target = IPC_TARGET_HOST;
  std::vector<std::string> texts;
  bool options_done = false;
  bool from_stdin = false;
  for (int i = 0; i < argc; ++i) {
    if (!options_done && IsHelp(argv[i])) return PrintHelp(kSendUsage, kSendHelp);
    if (!options_done && std::strcmp(argv[i], "--") == 0) {
      options_done = true;
    } else if (!options_done && std::strcmp(argv[i], "--to") == 0) {
      if (++i == argc || !ParseInt(argv[i], -0x7fffffffL - 1, 0x7fffffffL, &target))
        return UsageError("--to needs an endpoint id", kSendUsage);
    } else if (!options_done && argv[i][0] == '-' && argv[i][1] == '-') {
      return UsageError(std::string("unknown option ") + argv[i], kSendUsage);
    } else if (!name) {
      name = argv[i];
    } else if (std::strcmp(argv[i], "-") == 0 && !options_done) {
      from_stdin = true;
      texts.push_back(argv[i]);
    } else {
      texts.push_back(argv[i]);
    }
  }
  if (!name || !*name) return UsageError("send needs a NAME", kSendUsage);
  if (texts.empty()) return UsageError("send needs at least one TEXT, or -", kSendUsage);
  if (from_stdin && texts.size() > 1)
    return UsageError("- (standard input) is the only message when given", kSendUsage);
  if (from_stdin) {
    texts[0].clear();
    uint32_t error = 0;
    if (!platform::ReadStandardInput(kMaxStdinMessage, &texts[0], &error)) {
      std::fprintf(stderr, "zuvoipc: cannot read standard input (error %u)\n",
                   static_cast<unsigned>(error));
      return kExitFailure;
    }
    if (texts[0].empty()) {
      std::fprintf(stderr, "zuvoipc: standard input is empty; an empty message cannot be sent\n");
      return kExitFailure;
    }
  }
  for (const std::string& text : texts) {
    if (text.empty()) return UsageError("an empty TEXT cannot be sent", kSendUsage);
  }

  IPC_ServiceOptions options;
  std::memset(&options, 0, sizeof(options));
  options.size = sizeof(options);
  void* service = IPC_CreateServiceEx(IPC_MODE_CLIENT, name, &options);
  if (!service) {
    std::fprintf(stderr, "zuvoipc: cannot join \"%s\": %s\n", name, Reason(IPC_GetLastError()));
    return kExitFailure;
  }
  int status = kExitOk;
  for (size_t i = 0; i < texts.size(); ++i) {
    const int result = IPC_SendMessage(service, static_cast<int>(target), texts[i].data(),
                                       static_cast<unsigned int>(texts[i].size()));
    if (result != IPC_SEND_ACCEPTED) {
      const int error = IPC_GetLastError();
      std::fprintf(stderr, "zuvoipc: message %zu to %ld refused: %s\n", i + 1, target,
                   target == IPC_GetServiceId(service) ? "that is this client's own id"
                                                       : Reason(error));
      status = kExitFailure;
      break;
    }
  }
  const int unwritten = IPC_FlushService(service, kSendFlushMs);
  if (unwritten > 0) {
    std::fprintf(stderr, "zuvoipc: %d message%s not written to the server within %u s\n",
                 unwritten, unwritten == 1 ? "" : "s", kSendFlushMs / 1000);
    status = kExitFailure;
  }
  IPC_DestroyService(service);
  return status;
}

}  // namespace

int main(int raw_argc, char** raw_argv) {
  // UTF-8 on every platform (Windows hands argv over in its ANSI code page).
  std::vector<std::string> arguments = platform::ProgramArguments(raw_argc, raw_argv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(&argument[0]);
  pointers.push_back(nullptr);
  const int argc = static_cast<int>(arguments.size());
  char** argv = pointers.data();
  if (argc < 2) return UsageError("missing command");
  if (IsHelp(argv[1])) return PrintHelp(kUsage, "");
  if (std::strcmp(argv[1], "--version") == 0) {
    std::puts("zuvoipc " ZUVO_VERSION);
    return kExitOk;
  }
  if (std::strcmp(argv[1], "list") == 0) return List(argc - 2, argv + 2);
  if (std::strcmp(argv[1], "serve") == 0) return Serve(argc - 2, argv + 2);
  if (std::strcmp(argv[1], "send") == 0) return Send(argc - 2, argv + 2);
  return UsageError(std::string("unknown command ") + argv[1]);
}
