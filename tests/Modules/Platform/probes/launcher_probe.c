/* A stand-in launcher for the detached-start tests. It records what it was
 * started with (arguments, session, descriptors, standard input, directory,
 * environment, signal state) and writes that, one "key value" line each, to
 * the FIFO named by ZUVO_PROBE_REPORT, ending with "end 1". Texts are hex so
 * that any byte survives. Without that variable it just exits. */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char* report;
static size_t report_len, report_cap;

static void Append(const char* text, size_t n) {
  if (report_len + n + 1 > report_cap) {
    report_cap = (report_len + n + 1) * 2;
    report = realloc(report, report_cap);
    if (!report) _exit(3);
  }
  memcpy(report + report_len, text, n);
  report_len += n;
}

static void Field(const char* key, const char* value) {
  Append(key, strlen(key));
  Append(" ", 1);
  Append(value, strlen(value));
  Append("\n", 1);
}

static void HexField(const char* key, const char* value, size_t n) {
  static const char digits[] = "0123456789abcdef";
  Append(key, strlen(key));
  Append(" ", 1);
  for (size_t i = 0; i < n; ++i) {
    unsigned char b = (unsigned char)value[i];
    char pair[2] = {digits[b >> 4], digits[b & 15]};
    Append(pair, 2);
  }
  Append("\n", 1);
}

static void IntField(const char* key, long value) {
  char buf[32];
  snprintf(buf, sizeof(buf), "%ld", value);
  Field(key, buf);
}

static void LinkField(const char* key, const char* link) {
  char target[4096];
  ssize_t n = readlink(link, target, sizeof(target));
  HexField(key, target, n < 0 ? 0 : (size_t)n);
}

/* Comma-separated descriptors open in this process, in ascending order. */
static void DescriptorField(void) {
  char list[4096] = "";
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) _exit(4);
  int seen[1024];
  int count = 0;
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL && count < 1024) {
    if (entry->d_name[0] == '.') continue;
    int fd = atoi(entry->d_name);
    if (fd != dirfd(dir)) seen[count++] = fd;
  }
  closedir(dir);
  for (int i = 0; i < count; ++i) {
    for (int j = i + 1; j < count; ++j) {
      if (seen[j] < seen[i]) {
        int t = seen[i];
        seen[i] = seen[j];
        seen[j] = t;
      }
    }
  }
  for (int i = 0; i < count; ++i) {
    char one[16];
    snprintf(one, sizeof(one), i ? ",%d" : "%d", seen[i]);
    strncat(list, one, sizeof(list) - strlen(list) - 1);
  }
  Field("fds", list);
}

/* Signals that are blocked, and signals whose disposition is not the default. */
static void SignalFields(void) {
  char blocked[1024] = "", handled[1024] = "";
  sigset_t mask;
  sigprocmask(SIG_SETMASK, NULL, &mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    char one[16];
    snprintf(one, sizeof(one), "%d,", sig);
    if (sigismember(&mask, sig) == 1)
      strncat(blocked, one, sizeof(blocked) - strlen(blocked) - 1);
    struct sigaction action;
    if (sigaction(sig, NULL, &action) == 0 && action.sa_handler != SIG_DFL)
      strncat(handled, one, sizeof(handled) - strlen(handled) - 1);
  }
  Field("blocked", blocked);
  Field("handled", handled);
}

int main(int argc, char** argv) {
  const char* fifo = getenv("ZUVO_PROBE_REPORT");
  if (!fifo) return 0;
  /* First, before this program opens anything of its own. */
  DescriptorField();
  IntField("argc", argc);
  for (int i = 0; i < argc; ++i) {
    char key[16];
    snprintf(key, sizeof(key), "arg%d", i);
    HexField(key, argv[i], strlen(argv[i]));
  }
  IntField("pid", (long)getpid());
  IntField("sid", (long)getsid(0));
  IntField("pgid", (long)getpgid(0));
  LinkField("fd0", "/proc/self/fd/0");
  LinkField("fd1", "/proc/self/fd/1");
  LinkField("fd2", "/proc/self/fd/2");
  char cwd[4096];
  HexField("cwd", cwd, getcwd(cwd, sizeof(cwd)) ? strlen(cwd) : 0);
  const char* mark = getenv("ZUVO_PROBE_MARK");
  if (mark) HexField("mark", mark, strlen(mark));
  SignalFields();
  Field("end", "1");

  /* Non-blocking open: with no reader (a test that gave up) it fails at once. */
  int fd = open(fifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 5;
  fcntl(fd, F_SETFL, 0);
  for (size_t done = 0; done < report_len;) {
    ssize_t n = write(fd, report + done, report_len - done);
    if (n < 0) return 6;
    done += (size_t)n;
  }
  close(fd);
  free(report);
  return 0;
}
