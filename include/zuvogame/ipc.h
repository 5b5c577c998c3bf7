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
 *     Every message callback runs on ONE of them, the library's EVENT
 *     thread, never on the thread that registered it. Callbacks of all
 *     services of the process run there one at a time, in arrival order.
 *   - A service handle is valid from a successful IPC_CreateService until
 *     its IPC_DestroyService. Calls with any other handle (null, destroyed,
 *     made up) fail cleanly with the result given below; they never crash.
 *
 * A call that fails changes nothing and never invokes a callback.
 */
#ifndef ZUVOGAME_IPC_H_
#define ZUVOGAME_IPC_H_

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
 * to arrive first.
 *
 * From inside a callback the application may call:
 *   - IPC_SendMessage and IPC_GetServiceId (they do not block);
 *   - IPC_AddMessageCallback;
 *   - IPC_DestroyService, of any service, its own and the last one
 *     included: it returns after the service is shut down (up to about 2 s);
 *     when it was the last service the library's threads stop only after
 *     the callback has returned;
 *   - IPC_CreateService; a client-mode create blocks this thread, and with
 *     it every delivery, until the join has finished (up to about 10 s).
 */
typedef bool (*IPC_MessageCallback)(void* context, int sender_id, void* data,
                                    unsigned int size);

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
 * could not join.
 *
 * Blocks the calling thread until the service runs (server) or the join has
 * ended (client). Any thread, the EVENT thread included (see above).
 */
ZUVOGAME_IPC_API void* IPC_CreateService(int mode, const char* name);

/*
 * Registers `fn` to be called with `context` for each message that reaches
 * the service `handle` (server: messages sent to IPC_TARGET_HOST; client:
 * messages sent to its id or broadcast by other clients).
 *
 * Returns 0 when accepted, -1 when `handle` is not a live service (then `fn`
 * is never called). Registration is asynchronous: messages that arrive
 * before it has taken effect on the EVENT thread do not reach `fn`. The same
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
 * server first (waiting up to about 1.5 s for it).
 *
 * Returns true when a live service was destroyed, false (and changes
 * nothing) for any other handle. A handle is the service's address: once
 * destroyed, the same value may name a service created later, so forget it.
 *
 * Blocks while the service shuts down (about 2 s at most), then until a
 * callback running on the EVENT thread at that moment has returned (about
 * 2 s at most again). Once it has returned, no callback of this service is
 * running or will start, so their context may be freed. Called from inside a
 * callback, that callback is the exception: it goes on running, and the
 * callbacks registered after it are not called for that message.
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

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* ZUVOGAME_IPC_H_ */
