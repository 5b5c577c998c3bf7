/* Uses both libraries as an application would: the SDK's plain results, and
 * an IPC server (a child process) and a client of it (this process), the
 * client sending one message that the server's callback must receive.
 *
 * usage: zuvogame_consumer NAME   (a service name nobody else uses)
 * Exit status 0 when all went as documented, else the failed step's number. */
#define _POSIX_C_SOURCE 200809L /* clock_gettime */

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "zuvogame/ipc.h"
#include "zuvogame/sdk.h"

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_arrived = PTHREAD_COND_INITIALIZER;
static int g_received; /* guarded by g_lock */

static const char kPing[] = "ping from the consumer";

/* On the IPC module's EVENT thread. */
static bool OnMessage(void* context, int sender_id, void* data, unsigned int size) {
  (void)context;
  (void)sender_id;
  pthread_mutex_lock(&g_lock);
  if (size == sizeof(kPing) - 1 && memcmp(data, kPing, size) == 0) g_received = 1;
  pthread_cond_signal(&g_arrived);
  pthread_mutex_unlock(&g_lock);
  return true;
}

#define STEP(number, condition)                                                  \
  do {                                                                           \
    if (!(condition)) {                                                          \
      fprintf(stderr, "zuvogame_consumer: step %d failed: %s\n", (number), #condition); \
      return (number);                                                           \
    }                                                                            \
  } while (0)

/* The server: serves NAME, tells the parent through `ready`, and ends with
 * 0 once the client's message has arrived. */
static int Serve(const char* name, int ready) {
  struct timespec deadline;
  int received;
  void* server = IPC_CreateService(IPC_MODE_SERVER, name);
  STEP(20, server != NULL);
  STEP(21, IPC_AddMessageCallback(server, &OnMessage, NULL) == 0);
  STEP(22, write(ready, "r", 1) == 1);
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 30;
  pthread_mutex_lock(&g_lock);
  while (!g_received && pthread_cond_timedwait(&g_arrived, &g_lock, &deadline) == 0) {
  }
  received = g_received;
  pthread_mutex_unlock(&g_lock);
  STEP(23, received);
  STEP(24, IPC_DestroyService(server));
  return 0;
}

int main(int argc, char** argv) {
  int ready[2];
  char byte;
  pid_t server;
  int status = -1;
  void* client;
  if (argc != 2) {
    fprintf(stderr, "usage: zuvogame_consumer NAME\n");
    return 100;
  }
  STEP(1, OnLoad() == 1);
  STEP(2, QueryCanUnload() == 0);
  STEP(3, SetOemId(NULL) == 0);

  /* Before any service exists, so that no IPC thread runs yet. */
  STEP(10, pipe(ready) == 0);
  server = fork();
  STEP(11, server >= 0);
  if (server == 0) {
    close(ready[0]);
    _exit(Serve(argv[1], ready[1]));
  }
  close(ready[1]);
  STEP(12, read(ready[0], &byte, 1) == 1);
  client = IPC_CreateService(IPC_MODE_CLIENT, argv[1]);
  STEP(13, client != NULL);
  STEP(14, IPC_SendMessage(client, IPC_TARGET_HOST, kPing, (unsigned int)(sizeof(kPing) - 1)) ==
               IPC_SEND_ACCEPTED);
  STEP(15, IPC_DestroyService(client));
  STEP(16, waitpid(server, &status, 0) == server);
  STEP(17, WIFEXITED(status) && WEXITSTATUS(status) == 0);
  STEP(18, OnUnload() == 0);
  printf("zuvogame_consumer: ok\n");
  return 0;
}
