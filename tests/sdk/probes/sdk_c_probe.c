/* Compiled as C11 with -pedantic-errors: the SDK header must stay plain C.
 * Run by the tests, it checks that the callback and export types fit a host
 * written in C, without loading the library. */
#include <stddef.h>

#include "zuvogame/sdk.h"

static int ZUVOGAME_SDK_CALLBACK OnLogin(const ZuvoChar* content) {
  return content != NULL;
}

static bool ZUVOGAME_SDK_CALLBACK OnEvent(int message_id, const ZuvoChar* content) {
  return message_id != 0 && content != NULL;
}

static void ZUVOGAME_SDK_CALLBACK OnTicketRequest(void) {}

int main(void) {
  static const ZuvoChar kText[] = ZUVOGAME_TEXT("text");
  LoginCallback login = OnLogin;
  EventListener listener = OnEvent;
  RequestTicketCallback ticket = OnTicketRequest;
  /* Pointers to the exports, as a host that resolves them itself keeps them. */
  int(ZUVOGAME_SDK_CALL * open_game)(const ZuvoChar*, const ZuvoChar*, int32_t, int32_t) =
      &OpenGame;
  int(ZUVOGAME_SDK_CALL * login_info)(const ZuvoChar*, uint32_t, int32_t, const ZuvoChar*,
                                      int32_t, int32_t) = &SetUserLoginInfo;
  int(ZUVOGAME_SDK_CALL * send)(int32_t, const ZuvoChar*, int, const ZuvoChar*) =
      &SendMsgToZuvoGame;
  ticket();
  return (login(kText) == 1 && listener(ZUVOGAME_LOGIN_MESSAGE_ID, kText) &&
          open_game != NULL && login_info != NULL && send != NULL &&
          sizeof(ZuvoChar) == 2)
             ? 0
             : 1;
}
