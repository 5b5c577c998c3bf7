// The entry points of zuvogame/ipc.h (and launcher.h) that the IPC library exports, by the
// version node that added them, in name order, for the tests that check
// what the library exports.
#ifndef ZUVO_TESTS_SUPPORT_IPC_EXPORTS_H_
#define ZUVO_TESTS_SUPPORT_IPC_EXPORTS_H_

#include <string>
#include <vector>

#include "support/launcher_exports.h"

namespace zuvo_test {

// ZUVOGAME_IPC_1.0.
inline std::vector<std::string> IpcExportNames10() {
  return {"IPC_AddMessageCallback", "IPC_CreateService", "IPC_DestroyService", "IPC_GetServiceId",
          "IPC_SendMessage"};
}

// ZUVOGAME_IPC_1.1.
inline std::vector<std::string> IpcExportNames11() {
  return {"IPC_CreateServiceEx", "IPC_FlushService", "IPC_GetLastError", "IPC_GetServerId"};
}

// Everything at ZUVOGAME_IPC_1.1: the calls above, then the launcher API.
inline std::vector<std::string> Node11ExportNames() {
  std::vector<std::string> names = IpcExportNames11();
  for (const std::string& name : LauncherExportNames()) names.push_back(name);
  return names;
}

// ZUVOGAME_IPC_1.2.
inline std::vector<std::string> IpcExportNames12() { return {"IPC_Dispatch", "IPC_GetDispatchHandle"}; }

// Every name the library exports, of every node.
inline std::vector<std::string> AllIpcExportNames() {
  std::vector<std::string> names = IpcExportNames10();
  for (const std::string& name : Node11ExportNames()) names.push_back(name);
  for (const std::string& name : IpcExportNames12()) names.push_back(name);
  return names;
}

}  // namespace zuvo_test

#endif  // ZUVO_TESTS_SUPPORT_IPC_EXPORTS_H_
