// The 23 exports of libzuvogame_sdk: thin adapters from the C interface to
// SdkState. No exception crosses this boundary: a failure inside (memory
// exhausted) reports 0.
#include <string>

#include "sdk/host_text.h"
#include "sdk/open_request_util.h"
#include "sdk/sdk_state.h"
#include "zuvogame/sdk.h"

namespace {

// Adapts a C interface to the object that State() returns. Apart from two exports that answer with
// a constant, the exports fetch that object, turn host texts into owned UTF-16 strings and pass
// them to one of its methods. All of this runs in a lambda under Guarded, conversions included, so
// running out of memory in Text ends as 0 too. Text copies, so no text pointer of the host is
// kept, and a null text arrives as an empty one. The game and URL exports reorder their arguments,
// because the state's methods take them in another order.
std::u16string Text(const ZuvoChar* text) { return sdk::FromHostText(text); }

sdk::SdkState* State() { return sdk::SdkState::Get(); }

// Runs `body` before returning, which is why the lambdas may capture parameters by reference. The
// catch takes every type, since a C caller cannot handle a C++ exception. The caller cannot tell
// this 0 from a 0 that the body itself returned.
template <typename Body>
int Guarded(Body body) {
  try {
    return body();
  } catch (...) {
    return 0;
  }
}

}  // namespace

extern "C" {

// The pointer is dropped, so 1 means only that SdkState::Get returned without throwing.
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL OnLoad(void) {
  return Guarded([] {
    State();
    return 1;
  });
}

ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL OnUnload(void) {
  return Guarded([] { return State()->OnUnload(); });
}

// Constant, without a look at the state: the answer is the same before OnLoad and after OnUnload.
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL QueryCanUnload(void) { return 0; }

ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL SetOemId(const ZuvoChar* oem_id) {
  return Guarded([&] { return State()->SetOemId(Text(oem_id)); });
}

// Same effect as SetOemId; the number is accepted and dropped.
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL SetClientInfo(const ZuvoChar* oem_id,
                                                     int32_t /*ignored*/) {
  return Guarded([&] { return State()->SetOemId(Text(oem_id)); });
}

ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL SetUserInfo(const ZuvoChar* name,
                                                   const ZuvoChar* uid) {
  return Guarded([&] { return State()->SetUserInfo(Text(name), Text(uid)); });
}

ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL SetUserCookie(const ZuvoChar* name,
                                                     const ZuvoChar* uid,
                                                     const ZuvoChar* cookie) {
  return Guarded(
      [&] { return State()->SetUserCookie(Text(name), Text(uid), Text(cookie)); });
}

// Here the uid is a number and goes on unconverted, whereas SetUserInfo and SetUserCookie take it
// as text. The ignored integers must stay in the signature, as they fix the positions of the
// arguments around them.
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL
SetUserLoginInfo(const ZuvoChar* name, uint32_t uid, int32_t /*ignored1*/,
                 const ZuvoChar* cookie, int32_t /*ignored2*/, int32_t /*ignored3*/) {
  return Guarded(
      [&] { return State()->SetUserLoginInfo(Text(name), uid, Text(cookie)); });
}

// While the stored callback is null, SdkState::LaunchImpl drops a request that lacks credentials.
// Otherwise it calls the function on the launching thread, so the pointer must stay callable for
// as long as it is registered.
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL
SetRequestTicketCallback(RequestTicketCallback callback) {
  return Guarded([&] {
    State()->SetRequestTicketCallback(callback);
    return 1;
  });
}

ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL SetUserToken(const ZuvoChar* app_id,
                                                    const ZuvoChar* token) {
  return Guarded([&] { return State()->SetUserToken(Text(app_id), Text(token)); });
}

ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL SetTicket(const ZuvoChar* ticket) {
  return Guarded([&] { return State()->SetTicket(Text(ticket)); });
}

// The empty first argument stands where OpenGameGuest passes kGuestUser, and the empty last one
// means no source. Suffix and game id swap places on the way; both are strings, so the compiler
// would not notice a mix-up.
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL OpenGame(const ZuvoChar* game_id,
                                                const ZuvoChar* suffix,
                                                int32_t /*ignored1*/,
                                                int32_t /*ignored2*/) {
  return Guarded([&] {
    return State()->OpenGameRequest(u"", Text(suffix), Text(game_id), u"") ? 1 : 0;
  });
}

ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL OpenGameEx(const ZuvoChar* game_id,
                                                  const ZuvoChar* suffix,
                                                  int32_t /*ignored1*/,
                                                  int32_t /*ignored2*/,
                                                  const ZuvoChar* from) {
  return Guarded([&] {
    return State()->OpenGameRequest(u"", Text(suffix), Text(game_id), Text(from)) ? 1 : 0;
  });
}

// OpenGameRequest has room for one source text, so ComposeFrom first folds the five parts into
// one; a null part goes in as empty.
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL OpenGameEx2(
    const ZuvoChar* game_id, const ZuvoChar* suffix, int32_t /*ignored1*/,
    int32_t /*ignored2*/, const ZuvoChar* from, const ZuvoChar* from_primary,
    const ZuvoChar* from_secondary, const ZuvoChar* ref, const ZuvoChar* ref_secondary) {
  return Guarded([&] {
    const std::u16string source =
        sdk::ComposeFrom(Text(from), Text(from_primary), Text(from_secondary), Text(ref),
                         Text(ref_secondary));
    return State()->OpenGameRequest(u"", Text(suffix), Text(game_id), source) ? 1 : 0;
  });
}

// Differs from OpenGameEx only in the user. LaunchImpl asks for no credentials when the "-uid"
// switch equals kGuestUser.
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL OpenGameGuest(const ZuvoChar* game_id,
                                                     const ZuvoChar* suffix,
                                                     int32_t /*ignored1*/,
                                                     int32_t /*ignored2*/,
                                                     const ZuvoChar* from) {
  return Guarded([&] {
    return State()->OpenGameRequest(sdk::kGuestUser, Text(suffix), Text(game_id),
                                    Text(from))
               ? 1
               : 0;
  });
}

// Supplies a fixed source for callers that name none. OpenUrlEx does not fall back to it: a null
// `from` there goes on as the empty text.
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL OpenUrl(const ZuvoChar* url) {
  return Guarded(
      [&] { return State()->OpenUrlRequest(u"from_link", Text(url)) ? 1 : 0; });
}

ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL OpenUrlEx(const ZuvoChar* url,
                                                 const ZuvoChar* from) {
  return Guarded([&] { return State()->OpenUrlRequest(Text(from), Text(url)) ? 1 : 0; });
}

ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL OpenUrlEx2(
    const ZuvoChar* url, const ZuvoChar* from, const ZuvoChar* from_primary,
    const ZuvoChar* from_secondary, const ZuvoChar* ref, const ZuvoChar* ref_secondary) {
  return Guarded([&] {
    const std::u16string source =
        sdk::ComposeFrom(Text(from), Text(from_primary), Text(from_secondary), Text(ref),
                         Text(ref_secondary));
    return State()->OpenUrlRequest(source, Text(url)) ? 1 : 0;
  });
}

// For `create`, 256 (0x100) counts as false because its low byte is 0, while 257 and -1 count as
// true.
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL SendMsgToZuvoGame(int32_t message_id,
                                                         const ZuvoChar* content,
                                                         int create,
                                                         const ZuvoChar* from) {
  return Guarded([&] {
    // Only the low byte of the flag counts.
    const bool create_flag = (create & 0xFF) != 0;
    return State()->SendMessageRequest(message_id, Text(content), create_flag, Text(from))
               ? 1
               : 0;
  });
}

ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL OnLogout(void) {
  return Guarded([] { return State()->OnLogout(); });
}

ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL OnExit(void) { return 1; }

// The setter's result is not used, so the lambda supplies the 1.
ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL SetLoginCallback(LoginCallback callback) {
  return Guarded([&] {
    State()->SetLoginCallback(callback);
    return 1;
  });
}

ZUVOGAME_SDK_API int ZUVOGAME_SDK_CALL SetEventListener(EventListener listener) {
  return Guarded([&] {
    State()->SetEventListener(listener);
    return 1;
  });
}

}  // extern "C"
