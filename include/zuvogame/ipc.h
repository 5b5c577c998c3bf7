/*
 * zuvogame IPC: named message endpoints between the processes of one user.
 *
 * A process creates a service under a name, in server mode (it listens under
 * that name) or in client mode (it joins the server of that name). Each
 * endpoint has an id: the server's is its host id, each client's is the id
 * the server gave it when it joined. Messages are byte strings sent to an
 * id; the server host is addressed as IPC_TARGET_HOST, every other client of
 * the same server as IPC_TARGET_BROADCAST.
 *
 * Plain C; usable from C and C++. Library: libzuvogame_ipc.so
 * (pkg-config zuvogame_ipc).
 *
 * THREADS
 *   - The entry points may be called from any thread of the application.
 *     IPC_CreateService and IPC_DestroyService block the caller (see each).
 *   - The library runs three threads of its own while any service exists.
 *     Every message and status callback runs on ONE of them, the library's
 *     EVENT thread, never on the thread that registered it. Callbacks of all
 *     services of the process run there one at a time, in arrival order.
 *     A service created with IPC_SERVICE_DISPATCH is the exception: its
 *     callbacks run on the application's thread that calls IPC_Dispatch
 *     (see there), never on EVENT.
 *   - A service handle is valid from a successful IPC_CreateService until
 *     its IPC_DestroyService. Calls with any other handle (null, destroyed,
 *     made up) fail cleanly with the result given below; they never crash.
 *
 * A call that fails changes nothing and never invokes a callback; the
 * calling thread's IPC_GetLastError then says why.
 *
 * VERSIONS
 *   ABI 1.0: IPC_CreateService, IPC_AddMessageCallback, IPC_DestroyService,
 *   IPC_SendMessage, IPC_GetServiceId. ABI 1.1 adds IPC_CreateServiceEx,
 *   IPC_GetLastError, IPC_FlushService and IPC_GetServerId (on Linux under
 *   the version node ZUVOGAME_IPC_1.1). ABI 1.2 adds the flag
 *   IPC_SERVICE_DISPATCH, IPC_GetDispatchHandle and IPC_Dispatch (node
 *   ZUVOGAME_IPC_1.2). A program built against an older ABI runs unchanged
 *   with a newer one.
 */
#ifndef ZUVOGAME_IPC_H_
#define ZUVOGAME_IPC_H_

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(__GNUC__)
#define ZUVOGAME_IPC_API __attribute__((visibility("default")))
#else
#define ZUVOGAME_IPC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Modes of IPC_CreateService. */
enum {
  IPC_MODE_SERVER = 1,
  IPC_MODE_CLIENT = 2
};

/* Special targets of IPC_SendMessage (any other value is an endpoint id). */
enum {
  IPC_TARGET_HOST = 10000,    /* the server host itself */
  IPC_TARGET_BROADCAST = -1   /* every client of the server but the sender */
};

/* Results of IPC_SendMessage. */
enum {
  IPC_SEND_ACCEPTED = 0,
  IPC_SEND_INVALID_HANDLE = -1,
  IPC_SEND_REFUSED = -2,
  IPC_SEND_QUEUE_FULL = -3    /* too much unsent towards the target; retry later */
};

/*
 * Flow control. Each connection holds at most about this many bytes of
 * accepted messages that are not yet written to the other process; past it
 * IPC_SendMessage returns IPC_SEND_QUEUE_FULL for that connection until half
 * of it has gone out. (On the receiving side a connection stops reading
 * while 4 MiB of what it read wait for the callbacks, so a slow callback
 * slows its senders down instead of growing the process.)
 */
#define IPC_SEND_QUEUE_LIMIT (8u * 1024u * 1024u)

/*
 * Reasons of IPC_GetLastError. Each entry point sets the calling thread's
 * reason: IPC_ERROR_NONE when it succeeded, one of these when it failed.
 */
enum {
  IPC_ERROR_NONE = 0,
  /* a null or empty name, a mode other than 1 or 2, null or too small
     options, options with unknown flags; data or size missing in a send, or
     a send to the service's own id */
  IPC_ERROR_INVALID_ARGUMENT = 1,
  /* this process already has a service of that name in the other mode */
  IPC_ERROR_NAME_IN_OTHER_MODE = 2,
  /* client: nobody serves the name (nothing listens under it) */
  IPC_ERROR_NO_SERVER = 3,
  /* client: the join deadline passed (the server stayed busy, or accepted
     and did not answer in time) */
  IPC_ERROR_JOIN_TIMED_OUT = 4,
  /* client: the server turned the client away (it closed the connection
     during the join, had no channel to hand out, or runs as another user) */
  IPC_ERROR_TURNED_AWAY = 5,
  /* out of descriptors, threads or memory */
  IPC_ERROR_OUT_OF_RESOURCES = 6,
  /* the handle is not a live service */
  IPC_ERROR_INVALID_HANDLE = 7,
  /* a client's send after its server went away */
  IPC_ERROR_DISCONNECTED = 8,
  /* IPC_SEND_QUEUE_FULL */
  IPC_ERROR_QUEUE_FULL = 9,
  /* IPC_FlushService: the time-out passed with messages still unwritten */
  IPC_ERROR_TIMED_OUT = 10
};

/*
 * Events of an IPC_StatusCallback, with what its `peer_id` then is.
 */
enum {
  /* server: client `peer_id` joined; before any message of that client */
  IPC_STATUS_PEER_JOINED = 1,
  /* server: client `peer_id` left (or was dropped); after its last
     message. Every join is followed by exactly one leave while the service
     lives. */
  IPC_STATUS_PEER_LEFT = 2,
  /* client: its server (`peer_id`, as IPC_GetServerId) went away or dropped
     it. The handle stays valid until destroyed; sends return
     IPC_SEND_REFUSED from then on. Destroy it and create it again to join
     the next server of that name. Once at most. */
  IPC_STATUS_DISCONNECTED = 3,
  /* server: it cannot open its pipes (another process serves the name, or
     descriptors ran out); it keeps trying (see IPC_CreateService), clients
     that joined before are served meanwhile. `peer_id` is its own id. */
  IPC_STATUS_STANDBY = 4,
  /* server: all its pipes are open, clients can join. `peer_id` is its own
     id. A server's first event is IPC_STATUS_SERVING or IPC_STATUS_STANDBY,
     for what its create found; afterwards the two alternate. */
  IPC_STATUS_SERVING = 5
};

/*
 * A message callback.
 *
 *   context    the pointer given to IPC_AddMessageCallback, unchanged
 *   sender_id  the id of the endpoint that sent the message (for messages
 *              a server forwards, the original sender's id)
 *   data       the message bytes; valid ONLY during the call (copy what you
 *              keep). Never null: empty messages are never delivered.
 *   size       the byte count, at least 1
 *
 * The result is ignored.
 *
 * >>> RUNS ON THE LIBRARY'S EVENT THREAD, not on the application's. <<<
 * Protect whatever it shares with the application's threads. It holds up
 * every later message of every service of the process while it runs, so it
 * must return quickly and must not wait for anything that needs a message
 * to arrive first. (A service created with IPC_SERVICE_DISPATCH runs its
 * callbacks inside IPC_Dispatch instead, on the thread that calls it, and
 * holds up only that thread; the calls allowed below are allowed there too.)
 *
 * From inside a callback the application may call:
 *   - IPC_SendMessage, IPC_GetServiceId, IPC_GetServerId and
 *     IPC_GetLastError (they do not block);
 *   - IPC_FlushService (it blocks every delivery while it waits);
 *   - IPC_AddMessageCallback;
 *   - IPC_DestroyService, of any service, its own and the last one
 *     included: it returns after the service is shut down (up to about 2 s);
 *     when it was the last service the library's threads stop only after
 *     the callback has returned;
 *   - IPC_CreateService and IPC_CreateServiceEx; a client-mode create
 *     blocks this thread, and with it every delivery, until the join has
 *     finished (up to about 10 s, or the join time-out given).
 */
typedef bool (*IPC_MessageCallback)(void* context, int sender_id, void* data,
                                    unsigned int size);

/*
 * A status callback: `event` is one of IPC_STATUS_*, `peer_id` as given
 * there; `context` is the pointer given with it, unchanged.
 *
 * Runs on the library's EVENT thread, under the same rules as a message
 * callback (see above: return quickly; the same calls are allowed), and in
 * order with the service's messages: a server sees IPC_STATUS_PEER_JOINED
 * of a client before that client's first message and IPC_STATUS_PEER_LEFT
 * after its last.
 */
typedef void (*IPC_StatusCallback)(void* context, int event, int peer_id);

/*
 * Options of IPC_CreateServiceEx. Zero the whole struct, set `size` to
 * sizeof(IPC_ServiceOptions), then what you need; later versions only add
 * members at the end, and the library reads only the first `size` bytes.
 */
typedef struct IPC_ServiceOptions {
  unsigned int size;             /* sizeof(IPC_ServiceOptions): lets the struct grow */
  IPC_MessageCallback on_message; void* message_context;   /* may be null */
  IPC_StatusCallback on_status;   void* status_context;    /* may be null */
  unsigned int join_timeout_ms;  /* client: 0 = the default deadline */
  unsigned int flags;            /* 0, or IPC_SERVICE_DISPATCH */
} IPC_ServiceOptions;

/* Bits of IPC_ServiceOptions.flags (ABI 1.2). */
enum {
  /* The service's callbacks run on the application's thread, inside
     IPC_Dispatch, instead of on the library's EVENT thread. The application
     waits for IPC_GetDispatchHandle's descriptor (Linux) or handle
     (Windows) in its own event loop and calls IPC_Dispatch when it is
     ready. Everything else holds as on EVENT: the callbacks of the service
     run one at a time, messages from one sender in the order sent, status
     events in order with the messages; IPC_DestroyService waits for a
     callback that runs at that moment; a service that does not dispatch
     slows its senders down (their sends meet IPC_SEND_QUEUE_FULL) rather
     than growing without bound. Whatever is not yet dispatched when the
     service is destroyed is dropped. */
  IPC_SERVICE_DISPATCH = 1
};

/*
 * Creates a service named `name` (a zero-terminated byte string, not empty)
 * in `mode` IPC_MODE_SERVER or IPC_MODE_CLIENT, and returns its handle.
 *
 * Server: listens under the name; returns once it does. A pipe it cannot
 * open (another process serves the name, no descriptors are left) is opened
 * again and again, 10 ms after the failure and then twice as long each time
 * up to 1 s, until it works; clients that joined meanwhile are served.
 * Client: joins the server of that name: up to three connection attempts
 * 200 ms apart (a server that is busy with another joining client, which
 * Windows reports at once, is tried again every 200 ms and not counted),
 * then the exchange that gives it its id; the whole join gives up after
 * 10 s, also when the server stays busy or accepts but does not answer. A join waits
 * only for its own server: it holds up no other service of the process.
 *
 * Asking again for a name that this process already serves returns the
 * same handle when the mode matches (no second service is made), and null
 * when it does not. The same holds for creates of one name on several
 * threads at once: one service is made; a create of the same mode waits for
 * it and returns its handle (null if it failed), one of the other mode
 * returns null at once. A create of a name whose destroy is under way waits
 * for that destroy (see IPC_DestroyService) and then creates.
 *
 * Returns null, and no service exists, for a null or empty name, a mode
 * other than 1 or 2, a name in use with the other mode, or a client that
 * could not join; IPC_GetLastError then gives the reason (a create that
 * waited for another thread's create of the same name gets that create's).
 * A create that fails on its arguments starts no thread; one that fails
 * later leaves none running when the process has no other service.
 *
 * Blocks the calling thread until the service runs (server) or the join has
 * ended (client). Any thread, the EVENT thread included (see above).
 */
ZUVOGAME_IPC_API void* IPC_CreateService(int mode, const char* name);

/*
 * IPC_CreateService with options (ABI 1.1).
 *
 * `on_message` (with `message_context`) and `on_status` (with
 * `status_context`), when not null, are registered before anything can be
 * delivered: they see every message and every status event of the service,
 * from the first. `on_message` comes first among the service's message
 * callbacks; IPC_AddMessageCallback may add more later.
 *
 * `join_timeout_ms` (client only; a server ignores it) bounds the whole
 * join; 0 means the default, 10 s (values beyond about 12 days count as
 * 12 days). `flags` is 0 or IPC_SERVICE_DISPATCH (see there).
 *
 * For a name that this process already has in the same mode, the existing
 * handle is returned (as IPC_CreateService does) and the callbacks are
 * added to it as IPC_AddMessageCallback adds them: they see what arrives
 * once they have taken effect. IPC_SERVICE_DISPATCH counts as part of the
 * mode: a name that exists with the other choice gives null
 * (IPC_ERROR_NAME_IN_OTHER_MODE), and IPC_CreateService counts as without
 * it.
 *
 * Returns null, with the reason in IPC_GetLastError, as IPC_CreateService
 * does, and for a null `options`, a `size` smaller than the first version
 * of the struct (28 bytes on 32-bit systems, 48 on 64-bit ones) or
 * unknown bits in `flags` (IPC_ERROR_INVALID_ARGUMENT). A create that fails on its
 * arguments starts no thread; one that fails later leaves none running
 * when the process has no other service.
 *
 * Blocks as IPC_CreateService does (a client: up to its join time-out,
 * plus a moment). Any thread, the EVENT thread included.
 */
ZUVOGAME_IPC_API void* IPC_CreateServiceEx(int mode, const char* name,
                                           const IPC_ServiceOptions* options);

/*
 * The reason for the last failed call of this API on the calling thread:
 * one of IPC_ERROR_*, IPC_ERROR_NONE (0) when the last call succeeded (or
 * none was made on this thread). Each thread has its own; this call changes
 * nothing. Does not block. Any thread.
 */
ZUVOGAME_IPC_API int IPC_GetLastError(void);

/*
 * Registers `fn` to be called with `context` for each message that reaches
 * the service `handle` (server: messages sent to IPC_TARGET_HOST; client:
 * messages sent to its id or broadcast by other clients).
 *
 * Returns 0 when accepted, -1 when `handle` is not a live service (then `fn`
 * is never called). Registration is asynchronous: messages that arrive
 * before it has taken effect on the EVENT thread (with IPC_SERVICE_DISPATCH:
 * in the next IPC_Dispatch) do not reach `fn` (a
 * callback given to IPC_CreateServiceEx sees every message). The same
 * pair registered twice is called twice per message. A null `fn` is
 * accepted and ignored. Callbacks cannot be removed; they go with the
 * service.
 */
ZUVOGAME_IPC_API int IPC_AddMessageCallback(void* handle, IPC_MessageCallback fn,
                                            void* context);

/*
 * Destroys the service `handle`: closes its connections and, when it is the
 * last service of the process, stops the library's threads. A client's
 * messages accepted by IPC_SendMessage before this call are handed to the
 * server first (waiting up to about 1.5 s for it); call IPC_FlushService
 * first to wait longer. Messages that are still unwritten then are dropped,
 * and the log gets one WARNING with their count, their bytes and the
 * service's name.
 *
 * Returns true when a live service was destroyed, false (and changes
 * nothing) for any other handle. A handle is the service's address: once
 * destroyed, the same value may name a service created later, so forget it.
 *
 * Blocks while the service shuts down (about 2 s at most), then until a
 * callback of this service that runs at that moment has returned, however
 * long that takes (the log gets a WARNING every 2 s while it waits). Once it
 * has returned, no callback of this service is running or will start, so
 * their context may be freed. Called from inside a callback, that callback
 * is the exception: it goes on running, and the callbacks registered after
 * it are not called for that message. (So a callback must never wait for a
 * thread that is destroying its service.)
 */
ZUVOGAME_IPC_API bool IPC_DestroyService(void* handle);

/*
 * Sends `size` bytes at `data` as one message from service `handle` to
 * `target`: IPC_TARGET_HOST, IPC_TARGET_BROADCAST or an endpoint id. The
 * bytes are copied before the call returns.
 *
 * Returns IPC_SEND_ACCEPTED (0) when the message was handed on,
 * IPC_SEND_INVALID_HANDLE (-1) when `handle` is not a live service,
 * IPC_SEND_REFUSED (-2) when `data` is null, `size` is 0, `target` is the
 * service's own id, or a client is no longer connected to its server, and
 * IPC_SEND_QUEUE_FULL (-3) when the connection the message would take holds
 * IPC_SEND_QUEUE_LIMIT bytes or more that are not yet written (a client:
 * its connection to the server; a server: the target client's, and for a
 * broadcast any client's). A refused message is not sent; the connection
 * accepts again once it has drained below half of the limit, so retry after
 * a pause. A message larger than the limit is accepted when the connection
 * is below it.
 * Accepted is not delivered: a message to an id that has no endpoint is
 * dropped without notice. Every accepted message to a live endpoint is
 * delivered once. Messages from one service to one target arrive in the
 * order they were sent.
 *
 * IPC_GetLastError: IPC_ERROR_INVALID_HANDLE, IPC_ERROR_INVALID_ARGUMENT,
 * IPC_ERROR_DISCONNECTED (refused: a client whose server went away) or
 * IPC_ERROR_QUEUE_FULL for the failures above.
 *
 * Does not block (whatever other threads create or destroy meanwhile). Any
 * thread.
 */
ZUVOGAME_IPC_API int IPC_SendMessage(void* handle, int target, const void* data,
                                     unsigned int size);

/*
 * The endpoint id of service `handle` (server: its host id; client: the id
 * its server gave it), or -1 when `handle` is not a live service.
 */
ZUVOGAME_IPC_API int IPC_GetServiceId(void* handle);

/*
 * Waits until every message that service `handle` accepted (IPC_SendMessage
 * returned IPC_SEND_ACCEPTED) before this call has been written to its
 * connections, or until `timeout_ms` milliseconds have passed (0: only
 * counts). Written is not yet read: the other process may still be busy
 * with it; a client's IPC_DestroyService hands it over.
 *
 * Returns 0 when nothing is left unwritten; else how many accepted messages
 * are still unwritten at the time-out (IPC_ERROR_TIMED_OUT); -1 when
 * `handle` is not a live service. Messages that other threads send
 * meanwhile count too.
 *
 * Blocks up to `timeout_ms`; never busy. Any thread, a callback included
 * (it then holds up every delivery while it waits).
 */
ZUVOGAME_IPC_API int IPC_FlushService(void* handle, unsigned int timeout_ms);

/*
 * The id that messages from the server host carry as `sender_id` on this
 * client (the server's host id), on a server its own id (as
 * IPC_GetServiceId); -1 when `handle` is not a live service. Stays the same
 * after IPC_STATUS_DISCONNECTED. Does not block. Any thread.
 */
ZUVOGAME_IPC_API int IPC_GetServerId(void* handle);

/*
 * What an application's event loop waits for to serve a service created
 * with IPC_SERVICE_DISPATCH (ABI 1.2): on Linux a file descriptor that
 * polls readable (POLLIN, EPOLLIN, select's read set), on Windows an event
 * handle that is signalled (WaitForSingleObject, MsgWaitForMultipleObjects)
 * while something is due for IPC_Dispatch. It stays ready until
 * IPC_Dispatch has run everything that was due (level-triggered), and is
 * not ready while the service is idle: an idle loop sleeps. Right after a
 * delivery it may turn ready once more with nothing due; the IPC_Dispatch
 * that this wakes returns 0 and leaves it cleared.
 *
 * The descriptor or handle belongs to the service and is valid until its
 * IPC_DestroyService: wait on it, never read, write, reset or close it.
 * Take it out of the loop before destroying the service. The same value is
 * returned for the service's whole life.
 *
 * Returns -1 when `handle` is not a live service (IPC_ERROR_INVALID_HANDLE)
 * or was created without IPC_SERVICE_DISPATCH (IPC_ERROR_INVALID_ARGUMENT).
 * Check for it before waiting: on Windows -1 is also the pseudo handle of
 * the current process, which a wait would never see signalled.
 * Does not block. Any thread.
 */
ZUVOGAME_IPC_API intptr_t IPC_GetDispatchHandle(void* handle);

/*
 * Runs, on the calling thread, the callbacks of service `handle` (created
 * with IPC_SERVICE_DISPATCH) for what is due: at most `max` deliveries (a
 * message to every message callback counts one, a status event one; 0
 * means no limit), in order. It never waits for more to arrive, and a
 * steady stream cannot keep it from returning: one call delivers at most
 * the batches that were queued when it started. Returns how many
 * deliveries it made: 0 when nothing was due, and also when the call did
 * only the service's own work (a callback registration, say).
 *
 * Never blocks on the library: when another thread dispatches the same
 * service at that moment, or a callback of this service calls it again,
 * it returns 0 at once (one dispatcher at a time keeps the callbacks in
 * order). The callbacks may call what a callback may call (see
 * IPC_MessageCallback), IPC_DestroyService of their own service included;
 * the dispatch then stops after that callback.
 *
 * Returns -1 when `handle` is not a live service (IPC_ERROR_INVALID_HANDLE)
 * or was created without IPC_SERVICE_DISPATCH (IPC_ERROR_INVALID_ARGUMENT).
 * Any thread; usually the one whose loop waits for IPC_GetDispatchHandle.
 */
ZUVOGAME_IPC_API int IPC_Dispatch(void* handle, unsigned int max);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* ZUVOGAME_IPC_H_ */
