/* A launcher as someone else would write it: C, zuvogame/launcher.h and the
 * C library alone (and so also the check that the header is plain C). It
 * reads its request, claims the instance, joins the SDK's service and
 * either hands the request over to the running instance or, being that
 * instance, sends the host a login message built from the request, whose
 * credentials it got back from wherever they travelled. Then it leaves.
 * Exit status: 0 done, 10 + the step that failed. */
#include <stdio.h>
#include <string.h>

#include "zuvogame/launcher.h"

int main(int argc, char** argv) {
  ZuvoLauncher_Request* request = NULL;
  ZuvoLauncher_Instance* instance = NULL;
  ZuvoLauncher_Session* session = NULL;
  int another_runs = 0;
  int result = ZuvoLauncher_ReadRequest(argc, argv, &request);
  int status = 0;
  char login[512];
  const char* cookie;

  if (result != ZUVOLAUNCHER_OK) {
    fprintf(stderr, "plain launcher: %s\n", ZuvoLauncher_ResultText(result));
    return 11;
  }
  if (ZuvoLauncher_ClaimInstance(request, &another_runs, &instance) != ZUVOLAUNCHER_OK) {
    ZuvoLauncher_FreeRequest(request);
    return 12;
  }
  if (ZuvoLauncher_Join(request, NULL, NULL, &session) != ZUVOLAUNCHER_OK) {
    status = 13;
  } else if (another_runs) {
    status = ZuvoLauncher_HandOver(session, request) == ZUVOLAUNCHER_OK ? 0 : 14;
  } else {
    cookie = ZuvoLauncher_Switch(request, "-cookie");
    snprintf(login, sizeof(login), "plain uid=%s cookie=%s game=%s", ZuvoLauncher_UserId(request),
             cookie != NULL ? cookie : "(none)", ZuvoLauncher_GameId(request, 0));
    status = ZuvoLauncher_SendToHost(session, ZUVOLAUNCHER_LOGIN_MESSAGE_ID, login) ==
                     ZUVOLAUNCHER_OK
                 ? 0
                 : 15;
  }
  ZuvoLauncher_Leave(session);
  ZuvoLauncher_ReleaseInstance(instance);
  ZuvoLauncher_FreeRequest(request);
  return status;
}
