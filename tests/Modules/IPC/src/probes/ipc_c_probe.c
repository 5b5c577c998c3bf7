/* A C program that drives libzuvogame_ipc.so through its public header only,
 * so that the header is compiled as C (with -pedantic-errors) and the library
 * is used the way a C client would.
 *
 * usage: ipc_c_probe NAME
 *
 * Checks the failure results of every entry point, joins the server of NAME
 * as a client (with the options of ABI 1.1), sends "hello from C" to the
 * server host, flushes and leaves. The exit
 * status is 0 when everything was as documented, else the number of the
 * first check that failed. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "zuvogame/ipc.h"

static bool OnMessage(void* context, int sender_id, void* data, unsigned int size) {
  (void)context;
  (void)sender_id;
  (void)data;
  (void)size;
  return true;
}

#define CHECK_OR_EXIT(number, condition)                        \
  do {                                                          \
    if (!(condition)) {                                         \
      fprintf(stderr, "ipc_c_probe: check %d failed: %s\n",     \
              (number), #condition);                            \
      return (number);                                          \
    }                                                           \
  } while (0)

int main(int argc, char** argv) {
  static const char kHello[] = "hello from C";
  IPC_MessageCallback callback = &OnMessage;
  IPC_ServiceOptions options;
  void* service;
  int id;
  if (argc != 2) {
    fprintf(stderr, "usage: ipc_c_probe NAME\n");
    return 100;
  }

  CHECK_OR_EXIT(1, IPC_CreateService(0, argv[1]) == NULL);
  CHECK_OR_EXIT(2, IPC_CreateService(IPC_MODE_SERVER | IPC_MODE_CLIENT, argv[1]) == NULL);
  CHECK_OR_EXIT(3, IPC_CreateService(IPC_MODE_CLIENT, NULL) == NULL);
  CHECK_OR_EXIT(4, IPC_AddMessageCallback(NULL, callback, NULL) == -1);
  CHECK_OR_EXIT(5, IPC_SendMessage(NULL, IPC_TARGET_HOST, kHello, 1) == IPC_SEND_INVALID_HANDLE);
  CHECK_OR_EXIT(6, IPC_GetServiceId(NULL) == -1);
  CHECK_OR_EXIT(7, IPC_DestroyService(NULL) == false);
  CHECK_OR_EXIT(8, IPC_GetLastError() == IPC_ERROR_INVALID_HANDLE);
  CHECK_OR_EXIT(9, IPC_CreateServiceEx(IPC_MODE_CLIENT, argv[1], NULL) == NULL &&
                       IPC_GetLastError() == IPC_ERROR_INVALID_ARGUMENT);
  CHECK_OR_EXIT(30, IPC_FlushService(NULL, 0) == -1 && IPC_GetServerId(NULL) == -1);

  memset(&options, 0, sizeof(options));
  options.size = sizeof(options);
  options.on_message = callback;
  service = IPC_CreateServiceEx(IPC_MODE_CLIENT, argv[1], &options);
  CHECK_OR_EXIT(10, service != NULL && IPC_GetLastError() == IPC_ERROR_NONE);
  CHECK_OR_EXIT(11, IPC_AddMessageCallback(service, callback, &id) == 0);
  id = IPC_GetServiceId(service);
  CHECK_OR_EXIT(12, id > IPC_TARGET_HOST);
  CHECK_OR_EXIT(13, IPC_SendMessage(service, IPC_TARGET_HOST, NULL, 4) == IPC_SEND_REFUSED);
  CHECK_OR_EXIT(14, IPC_SendMessage(service, IPC_TARGET_HOST, kHello, 0) == IPC_SEND_REFUSED);
  CHECK_OR_EXIT(15, IPC_SendMessage(service, id, kHello, 1) == IPC_SEND_REFUSED);
  CHECK_OR_EXIT(16, IPC_SendMessage(service, IPC_TARGET_HOST, kHello,
                                    (unsigned int)(sizeof(kHello) - 1)) == IPC_SEND_ACCEPTED);
  CHECK_OR_EXIT(31, IPC_GetServerId(service) > IPC_TARGET_HOST);
  CHECK_OR_EXIT(32, IPC_FlushService(service, 10000) == 0);
  CHECK_OR_EXIT(17, IPC_DestroyService(service) == true);

  CHECK_OR_EXIT(20, IPC_DestroyService(service) == false);
  CHECK_OR_EXIT(21,
                IPC_SendMessage(service, IPC_TARGET_HOST, kHello, 1) == IPC_SEND_INVALID_HANDLE);
  CHECK_OR_EXIT(22, IPC_AddMessageCallback(service, callback, NULL) == -1);
  CHECK_OR_EXIT(23, IPC_GetServiceId(service) == -1);
  return 0;
}
