/*
 * zuvogame SDK: what a host application (a chat client) calls to open games
 * and web pages in the game launcher, and the callbacks through which the
 * launcher's messages come back.
 *
 * Library: libzuvogame_sdk.so (pkg-config zuvogame_sdk). It exports exactly
 * the 23 functions below. Plain C; usable from C and C++.
 *
 * HOW IT WORKS
 *   - The host tells the SDK who it is (SetOemId) and who is signed in
 *     (SetUserInfo, SetUserCookie, SetUserLoginInfo, SetUserToken), and
 *     registers its callbacks.
 *   - Every request (open a game, open a page, pass a message) starts a new
 *     launcher process, "ZuvoLauncher" in the directory of this library, with
 *     the request on its command line. It returns 1 when a launcher process
 *     was started, 0 when the request was held back (waiting for a ticket or
 *     for the launch throttle), dropped, or the launcher could not start.
 *   - The SDK runs an IPC server ("zuvogame_sdk-" + OEM id, or for OEM id "0"
 *     "zuvogame_sdk-0-" + user id) that the running launcher joins; its JSON
 *     messages ({"message_id": int, "content": string}) reach the callbacks.
 *
 * TEXT
 *   Every text is a NUL-terminated UTF-16 string (ZuvoChar). A null pointer
 *   and an empty string mean the same: "missing". The SDK copies what it
 *   keeps and holds no pointer of the host's except the callback pointers.
 *
 * THREADS
 *   - The exports may be called from any thread of the host, and from inside
 *     the callbacks. Each returns after its work is done; SetOemId,
 *     SetUserInfo, SetUserCookie, SetUserLoginInfo, OnLogout and OnUnload may
 *     block while the IPC server is created or shut down (up to about 2 s).
 *   - The callbacks run on the SDK's IPC EVENT thread, never on the host's
 *     thread (except the ticket request, see below). See each callback.
 *
 * RESULTS
 *   int, 1 for accepted and 0 otherwise, unless stated.
 */
#ifndef ZUVOGAME_SDK_H_
#define ZUVOGAME_SDK_H_

#include <stdint.h>

#if defined(_WIN32)
#include <wchar.h>
/* One UTF-16 code unit. */
typedef wchar_t ZuvoChar;
/* A text literal of that type: ZUVOGAME_TEXT("7") is L"7". */
#define ZUVOGAME_TEXT(literal) L##literal
#define ZUVOGAME_SDK_CALL __stdcall
#define ZUVOGAME_SDK_CALLBACK __cdecl
#else
#if !defined(__cplusplus)
#include <uchar.h>
#endif
/* One UTF-16 code unit. */
typedef char16_t ZuvoChar;
/* A text literal of that type: ZUVOGAME_TEXT("7") is u"7". */
#define ZUVOGAME_TEXT(literal) u##literal
#define ZUVOGAME_SDK_CALL
#define ZUVOGAME_SDK_CALLBACK
#endif

#if !defined(__cplusplus)
#include <stdbool.h>
#endif

#if defined(__GNUC__)
#define ZUVOGAME_SDK_API __attribute__((visibility("default")))
#else
#define ZUVOGAME_SDK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Message ids with a meaning of their own (messages from the launcher). */
enum {
  /* Login content: goes to the LoginCallback (to the EventListener while no
   * LoginCallback is set). */
  ZUVOGAME_LOGIN_MESSAGE_ID = 65537,
  /* Resets the launch throttle and starts the request held back, if any;
   * then goes to the EventListener. */
  ZUVOGAME_RELAUNCH_PENDING_MESSAGE_ID = 65551
};

/*
 * Login content from the launcher (message id 65537). Non-zero: handled.
 * For OEM id "100" every "&" of the content is replaced by ";" and every ":"
 * by "=" before the call.
 *
 * >>> RUNS ON THE SDK's IPC EVENT THREAD. <<<
 * `content` is valid only during the call. Every later launcher message
 * waits while it runs: return promptly, and do not wait for anything that
 * needs another launcher message first. Any export may be called from inside
 * (signing the user in here is the expected answer); none of them blocks on
 * this callback.
 */
typedef int(ZUVOGAME_SDK_CALLBACK* LoginCallback)(const ZuvoChar* content);

/*
 * Every other launcher message: its id and content (the content unchanged;
 * empty when the message had none or was not a JSON object; see
 * SetEventListener for ill-formed messages). The result is passed back to
 * the IPC layer, which ignores it.
 *
 * >>> RUNS ON THE SDK's IPC EVENT THREAD. <<<
 * The same rules as for LoginCallback apply.
 */
typedef bool(ZUVOGAME_SDK_CALLBACK* EventListener)(int message_id,
                                                   const ZuvoChar* content);

/*
 * A request for a signed-in user without credentials (no cookie, no
 * token/application id pair, no ticket) while no launcher runs: the SDK holds
 * the request back and asks for a ticket. Answer with SetTicket, from inside
 * the callback or later; until then the request waits (a later request that
 * is held back replaces it).
 *
 * Runs on the thread that made the request: the host's thread for the open
 * and message exports, the SDK's IPC EVENT thread when a launcher message
 * re-issued the held request (then the LoginCallback rules apply).
 */
typedef void(ZUVOGAME_SDK_CALLBACK* RequestTicketCallback)(void);

/* 1. Returns 1. */
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL OnLoad(void);

/*
 * 2. Clears the three callbacks, shuts the IPC server down and releases the
 * SDK's mutex. The identity, credentials and the held-back request stay, and
 * later exports keep working (a later user change under OEM id "0" starts a
 * new server). Returns 0. A callback already running on the EVENT thread
 * when this is called may still finish.
 */
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL OnUnload(void);

/* 3. Returns 0. */
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL QueryCanUnload(void);

/*
 * 4. Stores the OEM id. For any id other than "0" the user becomes "guest"
 * and the IPC server is (re)named "zuvogame_sdk-" + id; for "0" the server is
 * named after the user once one is set. 0 when `oem_id` is missing.
 */
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL SetOemId(const ZuvoChar* oem_id);

/* 5. SetOemId(oem_id); `ignored` is not read. */
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL SetClientInfo(const ZuvoChar* oem_id,
                                                     int32_t ignored);

/*
 * 6. Stores the user id (`name` must be present and is not used otherwise).
 * Under OEM id "0" the IPC server is renamed after the user. 0 when `name` or
 * `uid` is missing.
 */
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL SetUserInfo(const ZuvoChar* name,
                                                   const ZuvoChar* uid);

/*
 * 7. Stores user id and cookie, takes the SDK's mutex (once), renames the
 * server under OEM id "0", and starts the held-back request with the cookie.
 * 0, with nothing stored, when any text is missing.
 */
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL SetUserCookie(const ZuvoChar* name,
                                                     const ZuvoChar* uid,
                                                     const ZuvoChar* cookie);

/* 8. SetUserCookie with the user id `uid` written as an unsigned decimal. */
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL SetUserLoginInfo(
    const ZuvoChar* name, uint32_t uid, int32_t ignored1, const ZuvoChar* cookie,
    int32_t ignored2, int32_t ignored3);

/* 9. Stores (null: clears) the ticket request callback. Returns 1. */
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL SetRequestTicketCallback(
    RequestTicketCallback callback);

/*
 * 10. Stores the application id and token and starts the held-back request
 * with them. 0 when either is missing.
 */
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL SetUserToken(const ZuvoChar* app_id,
                                                    const ZuvoChar* token);

/*
 * 11. Starts the held-back request with `ticket` (the answer to
 * RequestTicketCallback; may be called from inside it). 1 also when nothing
 * was held back (the ticket is then not kept); 0 when `ticket` is missing.
 */
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL SetTicket(const ZuvoChar* ticket);

/*
 * 12. Opens game `game_id` ("|"-separated ids; "default" when missing); a
 * first id without "-" gets "-" + `suffix`. 1 when a launcher was started.
 */
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL OpenGame(const ZuvoChar* game_id,
                                                const ZuvoChar* suffix,
                                                int32_t ignored1, int32_t ignored2);

/* 13. OpenGame with the source `from`. */
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL OpenGameEx(const ZuvoChar* game_id,
                                                  const ZuvoChar* suffix,
                                                  int32_t ignored1, int32_t ignored2,
                                                  const ZuvoChar* from);

/*
 * 14. OpenGame with the source composed of its parts: from_primary
 * ("|" from_secondary), else `from`; then "/ref=" ref ("|" ref_secondary).
 */
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL OpenGameEx2(
    const ZuvoChar* game_id, const ZuvoChar* suffix, int32_t ignored1,
    int32_t ignored2, const ZuvoChar* from, const ZuvoChar* from_primary,
    const ZuvoChar* from_secondary, const ZuvoChar* ref, const ZuvoChar* ref_secondary);

/* 15. OpenGameEx for the user "guest", whoever is signed in (no ticket). */
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL OpenGameGuest(const ZuvoChar* game_id,
                                                     const ZuvoChar* suffix,
                                                     int32_t ignored1, int32_t ignored2,
                                                     const ZuvoChar* from);

/* 16. Opens web page `url` with the source "from_link". 0 when `url` is missing. */
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL OpenUrl(const ZuvoChar* url);

/* 17. OpenUrl with the source `from`. */
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL OpenUrlEx(const ZuvoChar* url,
                                                 const ZuvoChar* from);

/* 18. OpenUrl with the source composed as for OpenGameEx2. */
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL OpenUrlEx2(
    const ZuvoChar* url, const ZuvoChar* from, const ZuvoChar* from_primary,
    const ZuvoChar* from_secondary, const ZuvoChar* ref, const ZuvoChar* ref_secondary);

/*
 * 19. Passes a message to the launcher: starts one with the envelope
 * {"content": content, "message_id": message_id} on its command line. With
 * `create` false (only its low byte counts) the launcher is asked not to
 * create anything, and the request skips the ticket and the throttle.
 * 0 when no OEM id is set.
 */
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL SendMsgToZuvoGame(int32_t message_id,
                                                         const ZuvoChar* content,
                                                         int create,
                                                         const ZuvoChar* from);

/*
 * 20. Signs the user out: user "guest", credentials emptied; under OEM id "0"
 * the server is renamed for "guest". Returns 1.
 */
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL OnLogout(void);

/* 21. Returns 1. */
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL OnExit(void);

/* 22. Stores (null: clears) the login callback. Returns 1. */
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL SetLoginCallback(LoginCallback callback);

/*
 * 23. Stores (null: clears) the event listener. Returns 1.
 *
 * A launcher message whose body is not a JSON object, or whose "message_id"
 * is not a 32-bit integer, reaches the listener with the id 0; its content
 * is the "content" string when the body is an object that has one, else
 * empty.
 */
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL SetEventListener(EventListener listener);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* ZUVOGAME_SDK_H_ */
