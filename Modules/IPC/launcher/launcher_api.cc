// The C entry points of zuvogame/launcher.h over launcher_request.h, the
// platform's named mutex and the IPC entry points.
#include <new>
#include <string>
#include <utility>

#include "Platform/launcher_process.h"
#include "Platform/named_mutex.h"
#include "Platform/process.h"
#include "base/logging.h"
#include "IPC/launcher/launcher_request.h"
#include "zuvogame/ipc.h"
#include "zuvogame/launcher.h"

// Turns a launcher command line into an opaque request that C callers read through accessors, and
// uses that request to detect a running instance and to join the SDK's service. A request comes
// from parsing, from copying or, for the length of a callback, from another client's hand-over.
// Its mutex name serves the instance claim and its service name the session. A program would
// typically read the request, claim the instance, join, and then either hand its request over to
// the running instance or carry on itself. Entry points that hand out an object clear the
// out-pointer before they do any work.
struct ZuvoLauncher_Request {
  launcher::Request request;
};

// Owns the mutex wrapper for as long as the caller keeps the claim; ZuvoLauncher_ReleaseInstance
// destroys both together.
struct ZuvoLauncher_Instance {
  platform::NamedMutex mutex;
};

// Doubles as the context of the service's message callback, so it must stay at one address until
// the service is destroyed.
struct ZuvoLauncher_Session {
  void* service = nullptr;
  ZuvoLauncher_HandoverCallback on_handover = nullptr;
  void* context = nullptr;
};

namespace {

// Hands a new request out, or the error.
int Hand(int result, launcher::Request request, ZuvoLauncher_Request** out) {
  if (result != ZUVOLAUNCHER_OK) return result;
  *out = new (std::nothrow) ZuvoLauncher_Request{std::move(request)};
  // A failed allocation shares the code for a bad argument; *out is null then.
  return *out != nullptr ? ZUVOLAUNCHER_OK : ZUVOLAUNCHER_E_INVALID_ARGUMENT;
}

// Common path of both public parsing calls. The log gets only the result's text, not the command
// line itself.
int Parse(const std::string& line, const launcher::EnvironmentLookup& lookup,
          ZuvoLauncher_Request** out) {
  launcher::Request request;
  const int result = launcher::ParseRequest(line, &request, lookup);
  if (result != ZUVOLAUNCHER_OK) {
    LOG(WARNING) << "launcher request refused: " << ZuvoLauncher_ResultText(result);
  }
  return Hand(result, std::move(request), out);
}

int FromSend(int sent) {
  switch (sent) {
    case IPC_SEND_ACCEPTED:
      return ZUVOLAUNCHER_OK;
    case IPC_SEND_QUEUE_FULL:
      return ZUVOLAUNCHER_E_QUEUE_FULL;
    // Every send result other than accepted or queue full is reported as a lost connection.
    default:
      return ZUVOLAUNCHER_E_DISCONNECTED;
  }
}

int Send(ZuvoLauncher_Session* session, int target, const std::string& body) {
  return FromSend(IPC_SendMessage(session->service, target, body.data(),
                                  static_cast<unsigned>(body.size())));
}

// EVENT thread: a message to this client, which is a hand-over or nothing of
// ours.
bool OnServiceMessage(void* context, int sender_id, void* data, unsigned size) {
  auto* session = static_cast<ZuvoLauncher_Session*>(context);
  std::string line;
  // The view is built from the given size, so the data needs no terminating zero.
  if (!launcher::ReadHandover(std::string_view(static_cast<const char*>(data), size), &line)) {
    LOG(WARNING) << "launcher: a message of " << size << " bytes from " << sender_id
                 << " is no hand-over; dropped";
    return false;
  }
  // Lives on this stack frame, so the callback may use the request only until it returns and must
  // not free it. To keep it, the callback takes a ZuvoLauncher_CopyRequest.
  ZuvoLauncher_Request handed;
  const int result = launcher::ParseRequest(line, &handed.request);
  if (result != ZUVOLAUNCHER_OK) {
    LOG(WARNING) << "launcher: hand-over from " << sender_id
                 << " refused: " << ZuvoLauncher_ResultText(result);
    return false;
  }
  // Needs no null test, since ZuvoLauncher_Join registers this function only when a hand-over
  // callback was given.
  session->on_handover(session->context, session, &handed);
  return true;
}

// The returned text belongs to the request and ends with it. A null request gives null, whereas an
// empty field gives "".
const char* Text(const ZuvoLauncher_Request* request, const std::string launcher::Request::*field) {
  return request != nullptr ? (request->request.*field).c_str() : nullptr;
}

}  // namespace

extern "C" {

const char* ZuvoLauncher_ResultText(int result) {
  switch (result) {
    case ZUVOLAUNCHER_OK:
      return "ok";
    case ZUVOLAUNCHER_E_INVALID_ARGUMENT:
      return "invalid argument";
    case ZUVOLAUNCHER_E_NOT_SDK_REQUEST:
      return "not a request of the SDK (no \"-scmd\" group first)";
    case ZUVOLAUNCHER_E_BAD_SCMD:
      return "malformed \"-scmd\" group";
    case ZUVOLAUNCHER_E_BAD_SWITCHES:
      return "malformed switches";
    case ZUVOLAUNCHER_E_NOT_UTF8:
      return "text is not UTF-8";
    case ZUVOLAUNCHER_E_BAD_OEM_ID:
      return "OEM id holds a path or name character";
    case ZUVOLAUNCHER_E_BAD_USER_ID:
      return "user id holds a path or name character";
    case ZUVOLAUNCHER_E_NO_OEM_ID:
      return "the request names no OEM id";
    case ZUVOLAUNCHER_E_MUTEX:
      return "the instance mutex cannot be created";
    case ZUVOLAUNCHER_E_JOIN:
      return "the SDK's service cannot be joined";
    case ZUVOLAUNCHER_E_DISCONNECTED:
      return "not connected to the SDK";
    case ZUVOLAUNCHER_E_QUEUE_FULL:
      return "too much unsent towards the SDK";
    default:
      return "unknown result";
  }
}

int ZuvoLauncher_ReadRequest(int argc, char** argv, ZuvoLauncher_Request** request) {
  if (request == nullptr) return ZUVOLAUNCHER_E_INVALID_ARGUMENT;
  *request = nullptr;
  bool well_formed = true;
  const std::string line = platform::LauncherCommandLine(argc, argv, &well_formed);
  if (!well_formed) return ZUVOLAUNCHER_E_NOT_UTF8;
  if (line.empty()) return ZUVOLAUNCHER_E_NOT_SDK_REQUEST;
  launcher::EnvironmentLookup lookup;
  // The lookup stays empty unless the platform layer reports secrets in the environment; only then
  // can parsing ask for variables through it.
  if (platform::LauncherSecretsInEnvironment()) {
    lookup = [](const char* variable, std::string* value) {
      return platform::GetEnvironmentValue(variable, value);
    };
  }
  return Parse(line, lookup, request);
}

int ZuvoLauncher_ParseRequest(const char* command_line, ZuvoLauncher_Request** request) {
  if (request == nullptr) return ZUVOLAUNCHER_E_INVALID_ARGUMENT;
  *request = nullptr;
  if (command_line == nullptr) return ZUVOLAUNCHER_E_INVALID_ARGUMENT;
  // Passes a null lookup, unlike ZuvoLauncher_ReadRequest, which may pass one that reads this
  // process's environment.
  return Parse(command_line, nullptr, request);
}

ZuvoLauncher_Request* ZuvoLauncher_CopyRequest(const ZuvoLauncher_Request* request) {
  // The copy has its own lifetime and must be freed with ZuvoLauncher_FreeRequest. Null means
  // either a null request or a failed allocation.
  return request != nullptr ? new (std::nothrow) ZuvoLauncher_Request(*request) : nullptr;
}

void ZuvoLauncher_FreeRequest(ZuvoLauncher_Request* request) { delete request; }

size_t ZuvoLauncher_GameIdCount(const ZuvoLauncher_Request* request) {
  return request != nullptr ? request->request.game_ids.size() : 0;
}

const char* ZuvoLauncher_GameId(const ZuvoLauncher_Request* request, size_t index) {
  // Valid indexes run from 0 to the count less one: with two game ids, index 1 gives the second
  // and index 2 gives null.
  if (request == nullptr || index >= request->request.game_ids.size()) return nullptr;
  return request->request.game_ids[index].c_str();
}

const char* ZuvoLauncher_Source(const ZuvoLauncher_Request* request) {
  return Text(request, &launcher::Request::source);
}

const char* ZuvoLauncher_StartTick(const ZuvoLauncher_Request* request) {
  return Text(request, &launcher::Request::start_tick);
}

const char* ZuvoLauncher_OemId(const ZuvoLauncher_Request* request) {
  return Text(request, &launcher::Request::oem_id);
}

const char* ZuvoLauncher_UserId(const ZuvoLauncher_Request* request) {
  return Text(request, &launcher::Request::user_id);
}

const char* ZuvoLauncher_ServiceName(const ZuvoLauncher_Request* request) {
  return Text(request, &launcher::Request::service_name);
}

const char* ZuvoLauncher_Switch(const ZuvoLauncher_Request* request, const char* name) {
  if (request == nullptr || name == nullptr) return nullptr;
  // Null from Find means the switch is absent, which callers can tell from a switch whose value is
  // "".
  const std::string* value = request->request.Find(name);
  return value != nullptr ? value->c_str() : nullptr;
}

size_t ZuvoLauncher_SwitchCount(const ZuvoLauncher_Request* request) {
  return request != nullptr ? request->request.switches.size() : 0;
}

const char* ZuvoLauncher_SwitchName(const ZuvoLauncher_Request* request, size_t index) {
  if (request == nullptr || index >= request->request.switches.size()) return nullptr;
  return request->request.switches[index].first.c_str();
}

// The same index in ZuvoLauncher_SwitchName gives the name that belongs to this value.
const char* ZuvoLauncher_SwitchValue(const ZuvoLauncher_Request* request, size_t index) {
  if (request == nullptr || index >= request->request.switches.size()) return nullptr;
  return request->request.switches[index].second.c_str();
}

int ZuvoLauncher_RequestMessage(const ZuvoLauncher_Request* request, int* message_id,
                                const char** content) {
  // On 0 neither out-parameter is written, so callers must test the result before using them.
  // Either pointer may be null when that part is not wanted.
  if (request == nullptr || !request->request.has_message) return 0;
  if (message_id != nullptr) *message_id = request->request.message_id;
  if (content != nullptr) *content = request->request.message_content.c_str();
  return 1;
}

int ZuvoLauncher_ClaimInstance(const ZuvoLauncher_Request* request, int* another_runs,
                               ZuvoLauncher_Instance** instance) {
  if (instance == nullptr) return ZUVOLAUNCHER_E_INVALID_ARGUMENT;
  *instance = nullptr;
  if (request == nullptr || another_runs == nullptr) return ZUVOLAUNCHER_E_INVALID_ARGUMENT;
  if (request->request.mutex_name.empty()) return ZUVOLAUNCHER_E_NO_OEM_ID;
  uint32_t error = 0;
  // Opening a mutex that already exists also succeeds. A second instance therefore gets
  // ZUVOLAUNCHER_OK and a claim of its own, and learns of the first through another_runs, not
  // through the result.
  platform::NamedMutex mutex =
      platform::NamedMutex::CreateOrOpen(request->request.mutex_name, &error);
  if (!mutex.is_valid()) {
    LOG(WARNING) << "launcher: instance mutex " << request->request.mutex_name
                 << " cannot be created (error " << error << ")";
    return ZUVOLAUNCHER_E_MUTEX;
  }
  *another_runs = mutex.already_existed() ? 1 : 0;
  *instance = new (std::nothrow) ZuvoLauncher_Instance{std::move(mutex)};
  return *instance != nullptr ? ZUVOLAUNCHER_OK : ZUVOLAUNCHER_E_MUTEX;
}

void ZuvoLauncher_ReleaseInstance(ZuvoLauncher_Instance* instance) { delete instance; }

int ZuvoLauncher_Join(const ZuvoLauncher_Request* request, ZuvoLauncher_HandoverCallback on_handover,
                      void* context, ZuvoLauncher_Session** session) {
  if (session == nullptr) return ZUVOLAUNCHER_E_INVALID_ARGUMENT;
  *session = nullptr;
  if (request == nullptr) return ZUVOLAUNCHER_E_INVALID_ARGUMENT;
  const std::string& name = request->request.service_name;
  if (name.empty()) return ZUVOLAUNCHER_E_NO_OEM_ID;
  // Allocated before the service is created, so that its address is ready to serve as the
  // callback's context.
  auto* joined = new (std::nothrow) ZuvoLauncher_Session{nullptr, on_handover, context};
  if (joined == nullptr) return ZUVOLAUNCHER_E_JOIN;
  joined->service = IPC_CreateService(IPC_MODE_CLIENT, name.c_str());
  if (joined->service == nullptr) {
    LOG(WARNING) << "launcher: the SDK's service " << name << " cannot be joined";
    delete joined;
    return ZUVOLAUNCHER_E_JOIN;
  }
  // From here the callback may run on the event thread, even before *session is set below. That is
  // why it receives the session as an argument. Without a hand-over callback, nothing is
  // registered.
  if (on_handover != nullptr) IPC_AddMessageCallback(joined->service, &OnServiceMessage, joined);
  *session = joined;
  return ZUVOLAUNCHER_OK;
}

int ZuvoLauncher_SendToHost(ZuvoLauncher_Session* session, int message_id, const char* content) {
  if (session == nullptr) return ZUVOLAUNCHER_E_INVALID_ARGUMENT;
  // Null content is sent as an empty text, not refused.
  const std::string text = content != nullptr ? content : "";
  if (!launcher::IsUtf8(text)) return ZUVOLAUNCHER_E_NOT_UTF8;
  return Send(session, IPC_TARGET_HOST, launcher::WriteEnvelope(message_id, text));
}

int ZuvoLauncher_HandOver(ZuvoLauncher_Session* session, const ZuvoLauncher_Request* request) {
  if (session == nullptr || request == nullptr) return ZUVOLAUNCHER_E_INVALID_ARGUMENT;
  // Goes to the broadcast target, not the host; a client that receives it parses it again in
  // OnServiceMessage.
  return Send(session, IPC_TARGET_BROADCAST, launcher::WriteHandover(request->request));
}

void* ZuvoLauncher_Service(ZuvoLauncher_Session* session) {
  // The session keeps ownership: the handle is good until ZuvoLauncher_Leave, which destroys it,
  // so the caller must not.
  return session != nullptr ? session->service : nullptr;
}

void ZuvoLauncher_Leave(ZuvoLauncher_Session* session) {
  if (session == nullptr) return;
  // The service goes first because it holds the session as callback context; deleting the session
  // before it could leave a callback using freed memory.
  IPC_DestroyService(session->service);
  delete session;
}

}  // extern "C"
