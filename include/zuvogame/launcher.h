/*
 * zuvogame launcher API: what a game launcher needs to meet the SDK, so that
 * it never parses the SDK's command line, builds JSON or names a mutex itself.
 *
 * The SDK starts one launcher process per request (open a game, open a page,
 * pass a message), also while another launcher runs. A launcher:
 *
 *   1. reads the request it was started with      ZuvoLauncher_ReadRequest
 *   2. claims the launcher instance for its OEM id and user, and learns
 *      whether another instance already runs      ZuvoLauncher_ClaimInstance
 *   3. joins the SDK's IPC service                ZuvoLauncher_Join
 *   4a. when another instance runs: hands the request over to it
 *                                                 ZuvoLauncher_HandOver
 *       and exits;
 *   4b. otherwise it is the running instance: it sends the host messages
 *       (login content, events)                   ZuvoLauncher_SendToHost
 *       and receives the requests that later instances hand over (the
 *       callback given to ZuvoLauncher_Join).
 *
 * docs/launcher.md describes the same protocol for launchers written without
 * this library.
 *
 * Plain C; usable from C and C++. Implemented in the IPC library
 * (libzuvogame_ipc.so, pkg-config zuvogame_ipc; zuvogame_ipc.dll), whose
 * entry points (zuvogame/ipc.h) it builds on. Every call here is since
 * version 1.1 of the library (version node ZUVOGAME_IPC_1.1 on Linux).
 *
 * TEXT
 *   Every text in and out is zero-terminated UTF-8.
 *
 * OBJECTS AND OWNERSHIP
 *   ZuvoLauncher_Request, ZuvoLauncher_Instance and ZuvoLauncher_Session are
 *   opaque. Each is owned by whoever received it and released with its own
 *   free/release/leave call. Texts that an accessor returns belong to the
 *   request and live as long as it does. A null handle is refused with
 *   ZUVOLAUNCHER_E_INVALID_ARGUMENT (or an empty/zero answer for accessors);
 *   a handle that was already released must not be passed again.
 *
 * THREADS
 *   Every call may be made from any thread. A request is read-only after it
 *   was made, so several threads may read one at a time. A session may be
 *   used by several threads at once (sends, hand-overs), but ZuvoLauncher_Leave
 *   must not race with other calls on the same session.
 *   The hand-over callback runs on the IPC library's EVENT thread (see
 *   zuvogame/ipc.h, IPC_MessageCallback), never on the thread that joined.
 *
 * ERRORS
 *   Calls that can fail return ZUVOLAUNCHER_OK (0) or one of the negative
 *   ZUVOLAUNCHER_E_* values below; ZuvoLauncher_ResultText names each one.
 *   A call that fails leaves nothing behind and writes null to its output
 *   handle. Bad input (a command line that is not the SDK's, a text that is
 *   not UTF-8, a malformed message from a peer) is reported, and logged in
 *   the library's log file, never a crash.
 *
 * LINKING
 *   ZUVOGAME_LAUNCHER_API marks the declarations for the shared library; it
 *   carries no import attribute, so the same header serves a program that
 *   links the IPC module statically. Define it before the include to
 *   override it.
 */
#ifndef ZUVOGAME_LAUNCHER_H_
#define ZUVOGAME_LAUNCHER_H_

#include <stddef.h>

#ifndef ZUVOGAME_LAUNCHER_API
#if defined(__GNUC__)
#define ZUVOGAME_LAUNCHER_API __attribute__((visibility("default")))
#else
#define ZUVOGAME_LAUNCHER_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results. */
enum {
  ZUVOLAUNCHER_OK = 0,
  ZUVOLAUNCHER_E_INVALID_ARGUMENT = -1, /* a required pointer or handle is null */
  ZUVOLAUNCHER_E_NOT_SDK_REQUEST = -2,  /* empty, or does not begin with "-scmd" */
  ZUVOLAUNCHER_E_BAD_SCMD = -3,         /* "-scmd" lacks its three values, or the
                                           start tick is neither empty nor a
                                           decimal number */
  ZUVOLAUNCHER_E_BAD_SWITCHES = -4,     /* a switch without a value, a name that
                                           is not "-" and more, or a second
                                           "-scmd" */
  ZUVOLAUNCHER_E_NOT_UTF8 = -5,         /* a text (or credential) is not UTF-8 */
  ZUVOLAUNCHER_E_BAD_OEM_ID = -6,       /* the OEM id holds a path or name character */
  ZUVOLAUNCHER_E_BAD_USER_ID = -7,      /* the user id holds a path or name character */
  ZUVOLAUNCHER_E_NO_OEM_ID = -8,        /* the request names no OEM id: there is no
                                           instance to claim and no service to join */
  ZUVOLAUNCHER_E_MUTEX = -9,            /* the instance mutex cannot be created */
  ZUVOLAUNCHER_E_JOIN = -10,            /* the SDK's service cannot be joined */
  ZUVOLAUNCHER_E_DISCONNECTED = -11,    /* the session lost its connection to the SDK */
  ZUVOLAUNCHER_E_QUEUE_FULL = -12       /* too much unsent towards the SDK; retry later */
};

/* Message ids with a meaning of their own in the SDK. Every other id reaches
   the host's event listener. */
enum {
  ZUVOLAUNCHER_LOGIN_MESSAGE_ID = 65537,           /* to the host's login callback */
  ZUVOLAUNCHER_RELAUNCH_PENDING_MESSAGE_ID = 65551 /* the SDK resets its launch throttle
                                                      and starts the request it held
                                                      back, then the host's event
                                                      listener sees it */
};

typedef struct ZuvoLauncher_Request ZuvoLauncher_Request;   /* a request, read or parsed */
typedef struct ZuvoLauncher_Instance ZuvoLauncher_Instance; /* a claimed launcher instance */
typedef struct ZuvoLauncher_Session ZuvoLauncher_Session;   /* a session with the SDK */

/*
 * A short English text for a result above (for messages to people), or
 * "unknown result" for any other value. Static storage; never null.
 */
ZUVOGAME_LAUNCHER_API const char* ZuvoLauncher_ResultText(int result);

/* ---- The request ------------------------------------------------------ */

/*
 * Reads the request this process was started with: on Linux from main's
 * `argc` and `argv` (the command line is argv[1]) and, for the credential
 * switches "-cookie", "-token" and "-ticket" that the command line carries
 * with an empty value, from the environment variables ZUVOGAME_COOKIE,
 * ZUVOGAME_TOKEN and ZUVOGAME_TICKET; on Windows from the process's command
 * line (GetCommandLineW; `argc` and `argv` are not used and may be 0 and
 * null). So a launcher sees the same request on both.
 *
 * On success *request is a new request (free it with ZuvoLauncher_FreeRequest)
 * and the result is ZUVOLAUNCHER_OK; otherwise *request is null and the
 * result is one of the errors of ZuvoLauncher_ParseRequest,
 * ZUVOLAUNCHER_E_NOT_SDK_REQUEST when there is no command line at all (on
 * Linux: argc is not 2), or ZUVOLAUNCHER_E_NOT_UTF8 when a credential
 * variable is not UTF-8 or (Windows) the command line holds a lone
 * surrogate.
 *
 * Does not block. The credential variables stay in this process's
 * environment, and programs it starts inherit them unless it removes them.
 */
ZUVOGAME_LAUNCHER_API int ZuvoLauncher_ReadRequest(int argc, char** argv,
                                                   ZuvoLauncher_Request** request);

/*
 * Reads `command_line`, a launcher command line as the SDK writes it: blank-
 * separated tokens, each usually in double quotes, where a quote inside a
 * token is written \" and backslashes before a quote are doubled (the
 * Windows argv rules). The first four tokens are "-scmd", the first game id,
 * the source and the start tick; switch/value pairs follow. Credentials are
 * taken as written (the environment is not looked at).
 *
 * Results: ZUVOLAUNCHER_OK with a new *request, or with *request null:
 * ZUVOLAUNCHER_E_INVALID_ARGUMENT (a null pointer), ZUVOLAUNCHER_E_NOT_UTF8,
 * ZUVOLAUNCHER_E_NOT_SDK_REQUEST, ZUVOLAUNCHER_E_BAD_SCMD,
 * ZUVOLAUNCHER_E_BAD_SWITCHES, ZUVOLAUNCHER_E_BAD_OEM_ID or
 * ZUVOLAUNCHER_E_BAD_USER_ID. An OEM id or user id is refused when it holds
 * a control character or one of  \ / : * ? " < > |  (these ids become part
 * of mutex, pipe and file names). A request without "-oemid" is accepted:
 * the SDK writes none before its host has set one.
 *
 * Switch names are compared without regard to ASCII case and stored in small
 * letters; a switch given twice keeps its last value, except "-gameid",
 * whose values add game ids. Does not block.
 */
ZUVOGAME_LAUNCHER_API int ZuvoLauncher_ParseRequest(const char* command_line,
                                                    ZuvoLauncher_Request** request);

/* A copy of `request` (null for a null request), to keep beyond a call that
   lends one. Free it with ZuvoLauncher_FreeRequest. */
ZUVOGAME_LAUNCHER_API ZuvoLauncher_Request* ZuvoLauncher_CopyRequest(
    const ZuvoLauncher_Request* request);

/* Frees `request` and every text it returned. Null is ignored. */
ZUVOGAME_LAUNCHER_API void ZuvoLauncher_FreeRequest(ZuvoLauncher_Request* request);

/* The number of game ids (at least 1 for a request that was read: the
   "-scmd" group's first game id, then each "-gameid" value in order), and the
   id at `index` (null past the end). */
ZUVOGAME_LAUNCHER_API size_t ZuvoLauncher_GameIdCount(const ZuvoLauncher_Request* request);
ZUVOGAME_LAUNCHER_API const char* ZuvoLauncher_GameId(const ZuvoLauncher_Request* request,
                                                      size_t index);

/* The "-scmd" group's source (where the request came from; may be empty) and
   start tick (the SDK's milliseconds since system start, in decimal; may be
   empty). Never null for a request; null for a null request. */
ZUVOGAME_LAUNCHER_API const char* ZuvoLauncher_Source(const ZuvoLauncher_Request* request);
ZUVOGAME_LAUNCHER_API const char* ZuvoLauncher_StartTick(const ZuvoLauncher_Request* request);

/* The OEM id ("-oemid"; empty when absent) and the user ("-uid", or "guest"
   when absent or empty), as the SDK's names use them. */
ZUVOGAME_LAUNCHER_API const char* ZuvoLauncher_OemId(const ZuvoLauncher_Request* request);
ZUVOGAME_LAUNCHER_API const char* ZuvoLauncher_UserId(const ZuvoLauncher_Request* request);

/* The name of the SDK's IPC service for this request: "zuvogame_sdk-" + OEM
   id, and for OEM id "0" "zuvogame_sdk-0-" + user. Empty without an OEM id. */
ZUVOGAME_LAUNCHER_API const char* ZuvoLauncher_ServiceName(const ZuvoLauncher_Request* request);

/*
 * The value of switch `name` (for example "-cookie", "-create", "-msg"; any
 * ASCII case), or null when the request does not carry it. An empty value is
 * returned as "" (on Linux a credential switch whose value was in neither the
 * command line nor the environment). "-gameid" is not a switch here: see
 * ZuvoLauncher_GameId.
 */
ZUVOGAME_LAUNCHER_API const char* ZuvoLauncher_Switch(const ZuvoLauncher_Request* request,
                                                      const char* name);

/* Every switch in the order of the command line ("-gameid" pairs left out):
   the count, and the name (small letters) and value at `index` (null past
   the end). */
ZUVOGAME_LAUNCHER_API size_t ZuvoLauncher_SwitchCount(const ZuvoLauncher_Request* request);
ZUVOGAME_LAUNCHER_API const char* ZuvoLauncher_SwitchName(const ZuvoLauncher_Request* request,
                                                          size_t index);
ZUVOGAME_LAUNCHER_API const char* ZuvoLauncher_SwitchValue(const ZuvoLauncher_Request* request,
                                                           size_t index);

/*
 * The message that the host sent with SendMsgToZuvoGame, from the request's
 * "-msg" envelope: 1 with *message_id and *content (may be "", owned by the
 * request) set when the request carries one, 0 (outputs untouched) when it
 * does not, its "-msg" is not a JSON object, or its "message_id" is not a
 * 32-bit integer. Either output may be null.
 */
ZUVOGAME_LAUNCHER_API int ZuvoLauncher_RequestMessage(const ZuvoLauncher_Request* request,
                                                      int* message_id, const char** content);

/* ---- The instance ----------------------------------------------------- */

/*
 * Claims the launcher instance for the request's OEM id and user: the named
 * mutex that tells the SDK a launcher runs for them (Windows
 * "Global\zuvogame-<oem>-<user>"; Linux a lock on a file in the runtime
 * directory, docs/launcher.md). *another_runs is 1 when the mutex already
 * existed (another instance runs: hand the request over to it), else 0.
 *
 * Either way the claim holds the mutex until ZuvoLauncher_ReleaseInstance or
 * the end of the process, so the SDK counts a launcher as running meanwhile.
 *
 * Results: ZUVOLAUNCHER_OK with a new *instance; ZUVOLAUNCHER_E_INVALID_ARGUMENT,
 * ZUVOLAUNCHER_E_NO_OEM_ID or ZUVOLAUNCHER_E_MUTEX with *instance null.
 * May block briefly while another process is creating the same mutex.
 */
ZUVOGAME_LAUNCHER_API int ZuvoLauncher_ClaimInstance(const ZuvoLauncher_Request* request,
                                                     int* another_runs,
                                                     ZuvoLauncher_Instance** instance);

/* Releases the claim; the mutex ends when no process holds it any more.
   Null is ignored. */
ZUVOGAME_LAUNCHER_API void ZuvoLauncher_ReleaseInstance(ZuvoLauncher_Instance* instance);

/* ---- The session with the SDK ---------------------------------------- */

/*
 * A request that another instance handed over, for the running instance:
 * `context` as given to ZuvoLauncher_Join, the `session` that received it
 * (the one Join returns, which may not have returned yet), and `request`,
 * lent for the call only (ZuvoLauncher_CopyRequest keeps it).
 *
 * >>> RUNS ON THE IPC LIBRARY'S EVENT THREAD. <<< It holds up every later
 * message of the process while it runs, so it must return quickly. It may
 * call ZuvoLauncher_SendToHost and ZuvoLauncher_HandOver, but not
 * ZuvoLauncher_Leave on its own session.
 */
typedef void (*ZuvoLauncher_HandoverCallback)(void* context, ZuvoLauncher_Session* session,
                                              const ZuvoLauncher_Request* request);

/*
 * Joins the SDK's IPC service for the request (ZuvoLauncher_ServiceName) as a
 * client. `on_handover` (may be null: an instance that only hands over) is
 * called with `context` for each request that another instance hands over
 * while the session lasts, from the moment the join has succeeded (it may
 * run before this call returns).
 *
 * Results: ZUVOLAUNCHER_OK with a new *session; ZUVOLAUNCHER_E_INVALID_ARGUMENT,
 * ZUVOLAUNCHER_E_NO_OEM_ID or ZUVOLAUNCHER_E_JOIN (no SDK serves that name, or
 * the join failed) with *session null.
 *
 * A process keeps one session per service name: a second Join of the same
 * name would share the first one's connection (see IPC_CreateService), so
 * Leave the first before joining again.
 *
 * Blocks until the join has ended: up to about 10 s (see IPC_CreateService).
 */
ZUVOGAME_LAUNCHER_API int ZuvoLauncher_Join(const ZuvoLauncher_Request* request,
                                            ZuvoLauncher_HandoverCallback on_handover,
                                            void* context, ZuvoLauncher_Session** session);

/*
 * Sends the host the message `message_id` with `content` (UTF-8; null or ""
 * for none), packed in the SDK's JSON envelope. ZUVOLAUNCHER_LOGIN_MESSAGE_ID
 * reaches the host's login callback, ZUVOLAUNCHER_RELAUNCH_PENDING_MESSAGE_ID
 * releases the request the SDK held back, any other id reaches the host's
 * event listener.
 *
 * Results: ZUVOLAUNCHER_OK (accepted: messages of one session arrive in the
 * order sent), ZUVOLAUNCHER_E_INVALID_ARGUMENT, ZUVOLAUNCHER_E_NOT_UTF8 (the
 * content; nothing is sent), ZUVOLAUNCHER_E_DISCONNECTED or
 * ZUVOLAUNCHER_E_QUEUE_FULL. Does not block.
 */
ZUVOGAME_LAUNCHER_API int ZuvoLauncher_SendToHost(ZuvoLauncher_Session* session,
                                                  int message_id, const char* content);

/*
 * Hands `request` (credentials included) over to the running instance: it
 * goes through the SDK's service to the other launchers of that service
 * (the body {"handover": command line} to IPC_TARGET_BROADCAST,
 * docs/launcher.md), where the running instance's hand-over callback
 * receives it. Only processes of the same user can be connected there.
 *
 * Results as for ZuvoLauncher_SendToHost. Accepted means sent, not yet
 * received: it reaches the instances joined at that moment, so a running
 * instance joins right after its claim; ZuvoLauncher_Leave delivers what was accepted before it ends the
 * session. Does not block.
 */
ZUVOGAME_LAUNCHER_API int ZuvoLauncher_HandOver(ZuvoLauncher_Session* session,
                                                const ZuvoLauncher_Request* request);

/* The session's IPC service handle (zuvogame/ipc.h), for IPC_GetServiceId and
   the like; null for a null session. It belongs to the session: do not
   destroy it. */
ZUVOGAME_LAUNCHER_API void* ZuvoLauncher_Service(ZuvoLauncher_Session* session);

/*
 * Ends the session: what was accepted for sending is handed to the SDK first,
 * then the service is destroyed. Afterwards the hand-over callback is not
 * running and will not run, so its context may be freed. Null is ignored.
 * Blocks for up to about 4 s (see IPC_DestroyService). Not from inside the
 * session's own hand-over callback.
 */
ZUVOGAME_LAUNCHER_API void ZuvoLauncher_Leave(ZuvoLauncher_Session* session);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* ZUVOGAME_LAUNCHER_H_ */
