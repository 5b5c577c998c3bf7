/* The Windows stand-in launcher for the detached-start tests. It writes what
 * it was started with (its whole command line, its current directory, whether
 * the handle named by ZUVO_PROBE_HANDLE reached it, ZUVO_PROBE_MARK when it
 * is set) to the file named by
 * ZUVO_PROBE_REPORT, one "key value" line each, texts as hex of their UTF-8,
 * ending with "end 1", and then signals the event named by ZUVO_PROBE_EVENT.
 * Without those variables it just exits. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void HexField(FILE* out, const char* key, const wchar_t* text) {
  char utf8[65536 * 3];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof(utf8), NULL, NULL);
  fprintf(out, "%s ", key);
  for (int i = 0; i + 1 < n; ++i) fprintf(out, "%02x", (unsigned char)utf8[i]);
  fputc('\n', out);
}

int main(void) {
  wchar_t report[MAX_PATH], event_name[MAX_PATH], handle_text[64], cwd[MAX_PATH];
  wchar_t mark[1024];
  if (!GetEnvironmentVariableW(L"ZUVO_PROBE_REPORT", report, MAX_PATH) ||
      !GetEnvironmentVariableW(L"ZUVO_PROBE_EVENT", event_name, MAX_PATH))
    return 0;
  FILE* out = _wfopen(report, L"wb");
  if (out == NULL) return 3;
  HexField(out, "cmdline", GetCommandLineW());
  if (GetCurrentDirectoryW(MAX_PATH, cwd)) HexField(out, "cwd", cwd);
  if (GetEnvironmentVariableW(L"ZUVO_PROBE_HANDLE", handle_text, 64)) {
    DWORD flags = 0;
    HANDLE inherited = (HANDLE)(ULONG_PTR)wcstoul(handle_text, NULL, 10);
    fprintf(out, "handle_inherited %d\n", GetHandleInformation(inherited, &flags) ? 1 : 0);
  }
  SetLastError(0);
  if (GetEnvironmentVariableW(L"ZUVO_PROBE_MARK", mark, 1024) ||
      GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
    HexField(out, "mark", mark);
  }
  fprintf(out, "end 1\n");
  fclose(out);
  HANDLE done = OpenEventW(EVENT_MODIFY_STATE, FALSE, event_name);
  if (done == NULL) return 4;
  SetEvent(done);
  CloseHandle(done);
  return 0;
}
