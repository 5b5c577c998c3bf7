// zuvoipc: list the IPC services that run, serve an IPC service name and
// print each message that reaches it, or join a server as a client and send
// texts to it. For people who debug a running system; besides the library's
// public entry points it uses the platform's listing of live pipes.
//
//   zuvoipc list
//   zuvoipc serve NAME [--count N] [--output FILE]
//   zuvoipc send NAME [--to ID] TEXT...
//   zuvoipc --version
//
// Threads: main parses, creates the service and waits; the message callback
// runs on the library's EVENT thread and is the only writer of the output
// once the service exists.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/pipe_list.h"
#include "Platform/signals.h"
#include "zuvogame/ipc.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: zuvoipc list\n"
    "       zuvoipc serve NAME [--count N] [--output FILE]\n"
    "       zuvoipc send NAME [--to ID] TEXT...\n"
    "       zuvoipc --version\n"
    "       zuvoipc --help | zuvoipc list --help | zuvoipc serve --help | zuvoipc send --help\n"
    "\n"
    "  list     print the names of this user's IPC services that are live now\n"
    "  serve    serve NAME and print each message sent to it\n"
    "  send     join the server of NAME and send each TEXT to it\n"
    "  --version  print the version of zuvoipc\n";

const char kListHelp[] =
    "usage: zuvoipc list\n"
    "\n"
    "Prints the names of the IPC services of this user that are live now (a\n"
    "server-mode service of that name runs in some process), one per line,\n"
    "sorted. A service that is starting or stopping at this moment may be\n"
    "missed or still shown.\n"
    "\n"
    "Exit status: 0 when listed (also when nothing runs), 1 when the runtime\n"
    "directory cannot be read, 2 on bad usage.\n";

const char kServeHelp[] =
    "usage: zuvoipc serve NAME [--count N] [--output FILE]\n"
    "\n"
    "Runs a server-mode IPC service named NAME and prints one line for each\n"
    "message sent to the server host:\n"
    "  from SENDER_ID: SIZE bytes: TEXT          (printable ASCII)\n"
    "  from SENDER_ID: SIZE bytes: hex HEXBYTES  (anything else)\n"
    "until interrupted (Ctrl-C, SIGTERM).\n"
    "\n"
    "  --count N      stop after N messages\n"
    "  --output FILE  write the lines to FILE (replaced) instead of stdout\n"
    "\n"
    "Exit status: 0 when stopped, 1 when NAME cannot be served, 2 on bad usage.\n";

const char kSendHelp[] =
    "usage: zuvoipc send NAME [--to ID] TEXT...\n"
    "\n"
    "Joins the server of the IPC service NAME as a client and sends each TEXT\n"
    "as one message, then leaves once the server has them.\n"
    "\n"
    "  --to ID  send to endpoint ID instead of the server host (10000);\n"
    "           -1 sends to every other client of the server\n"
    "  --       ends the options (for a TEXT that starts with '-')\n"
    "\n"
    "Exit status: 0 when every message was sent, 1 when the service cannot be\n"
    "joined or a message is refused, 2 on bad usage.\n";

int UsageError(const char* message) {
  std::fprintf(stderr, "zuvoipc: %s\n%s", message, kUsage);
  return kExitUsage;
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

// One output line for a message: the text when every byte is printable
// ASCII, else the bytes in hex.
std::string FormatMessage(int sender, const unsigned char* data, unsigned int size) {
  bool printable = true;
  for (unsigned int i = 0; i < size && printable; ++i)
    printable = data[i] >= 0x20 && data[i] < 0x7f;
  std::string line = "from " + std::to_string(sender) + ": " + std::to_string(size) +
                     (size == 1 ? " byte: " : " bytes: ");
  if (printable) {
    line.append(reinterpret_cast<const char*>(data), size);
  } else {
    static const char kHex[] = "0123456789abcdef";
    line += "hex ";
    for (unsigned int i = 0; i < size; ++i) {
      line.push_back(kHex[data[i] >> 4]);
      line.push_back(kHex[data[i] & 0xf]);
    }
  }
  line.push_back('\n');
  return line;
}

// What the serve callback needs; lives in main until the service is gone.
struct ServeState {
  std::FILE* out = nullptr;
  long remaining = -1;  // messages left before stopping; -1: no limit
  platform::TerminationSignalWaiter* waiter = nullptr;
};

// On the library's EVENT thread.
bool OnServedMessage(void* context, int sender_id, void* data, unsigned int size) {
  ServeState* state = static_cast<ServeState*>(context);
  if (state->remaining == 0) return true;  // stopping; more may come meanwhile
  const std::string line = FormatMessage(sender_id, static_cast<unsigned char*>(data), size);
  std::fwrite(line.data(), 1, line.size(), state->out);
  std::fflush(state->out);
  if (state->remaining > 0 && --state->remaining == 0) state->waiter->Wake();
  return true;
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

int List(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (IsHelp(argv[i])) {
      std::fputs(kListHelp, stdout);
      return kExitOk;
    }
  }
  if (argc > 0) return UsageError("list takes no arguments");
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
  for (int i = 0; i < argc; ++i) {
    if (IsHelp(argv[i])) {
      std::fputs(kServeHelp, stdout);
      return kExitOk;
    }
    if (std::strcmp(argv[i], "--count") == 0) {
      if (++i == argc || !ParseInt(argv[i], 1, 0x7fffffffL, &count))
        return UsageError("--count needs a positive number");
    } else if (std::strcmp(argv[i], "--output") == 0) {
      if (++i == argc) return UsageError("--output needs a file");
      output = argv[i];
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return UsageError((std::string("unknown option ") + argv[i]).c_str());
    } else if (!name) {
      name = argv[i];
    } else {
      return UsageError("serve takes one NAME");
    }
  }
  if (!name || !*name) return UsageError("serve needs a NAME");
  if (!waiter.ok()) {
    std::fprintf(stderr, "zuvoipc: cannot wait for termination signals\n");
    return kExitFailure;
  }

  ServeState state;
  state.out = stdout;
  state.remaining = count;
  state.waiter = &waiter;
  if (output) {
    state.out = std::fopen(output, "w");
    if (!state.out) {
      std::fprintf(stderr, "zuvoipc: cannot write %s: %s\n", output, std::strerror(errno));
      return kExitFailure;
    }
  }

  void* service = IPC_CreateService(IPC_MODE_SERVER, name);
  if (!service) {
    std::fprintf(stderr, "zuvoipc: cannot serve \"%s\"\n", name);
    if (output) std::fclose(state.out);
    return kExitFailure;
  }
  IPC_AddMessageCallback(service, &OnServedMessage, &state);
  std::fprintf(stderr, "zuvoipc: serving \"%s\" as id %d\n", name, IPC_GetServiceId(service));

  const int signal_number = waiter.Wait();
  // No callback runs once this has returned.
  IPC_DestroyService(service);
  if (output) std::fclose(state.out);
  if (signal_number < 0) {
    std::fprintf(stderr, "zuvoipc: waiting for termination signals failed\n");
    return kExitFailure;
  }
  return kExitOk;
}

int Send(int argc, char** argv) {
  const char* name = nullptr;
  long target = IPC_TARGET_HOST;
  std::vector<const char*> texts;
  bool options_done = false;
  for (int i = 0; i < argc; ++i) {
    if (!options_done && IsHelp(argv[i])) {
      std::fputs(kSendHelp, stdout);
      return kExitOk;
    }
    if (!options_done && std::strcmp(argv[i], "--") == 0) {
      options_done = true;
    } else if (!options_done && std::strcmp(argv[i], "--to") == 0) {
      if (++i == argc || !ParseInt(argv[i], -0x7fffffffL - 1, 0x7fffffffL, &target))
        return UsageError("--to needs an endpoint id");
    } else if (!options_done && argv[i][0] == '-' && argv[i][1] == '-') {
      return UsageError((std::string("unknown option ") + argv[i]).c_str());
    } else if (!name) {
      name = argv[i];
    } else {
      texts.push_back(argv[i]);
    }
  }
  if (!name || !*name) return UsageError("send needs a NAME");
  if (texts.empty()) return UsageError("send needs at least one TEXT");
  for (const char* text : texts) {
    if (!*text) return UsageError("an empty TEXT cannot be sent");
  }

  void* service = IPC_CreateService(IPC_MODE_CLIENT, name);
  if (!service) {
    std::fprintf(stderr,
                 "zuvoipc: cannot join \"%s\": no server answered (is one serving that name "
                 "for this user?)\n",
                 name);
    return kExitFailure;
  }
  int status = kExitOk;
  for (size_t i = 0; i < texts.size(); ++i) {
    const int result = IPC_SendMessage(service, static_cast<int>(target), texts[i],
                                       static_cast<unsigned int>(std::strlen(texts[i])));
    if (result != IPC_SEND_ACCEPTED) {
      std::fprintf(stderr, "zuvoipc: message %zu to %ld refused (%d)%s\n", i + 1, target,
                   result,
                   target == IPC_GetServiceId(service) ? ": that is this client's own id" : "");
      status = kExitFailure;
      break;
    }
  }
  // Hands what was sent to the server before leaving.
  IPC_DestroyService(service);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return UsageError("missing command");
  if (IsHelp(argv[1])) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::puts("zuvoipc " ZUVO_VERSION);
    return kExitOk;
  }
  if (std::strcmp(argv[1], "list") == 0) return List(argc - 2, argv + 2);
  if (std::strcmp(argv[1], "serve") == 0) return Serve(argc - 2, argv + 2);
  if (std::strcmp(argv[1], "send") == 0) return Send(argc - 2, argv + 2);
  return UsageError((std::string("unknown command ") + argv[1]).c_str());
}
