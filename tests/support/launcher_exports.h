// The entry points of zuvogame/launcher.h that the IPC library exports since
// 1.1 (version node ZUVOGAME_IPC_1.1), in name order, for the tests that
// check what the library exports.
#ifndef ZUVO_TESTS_SUPPORT_LAUNCHER_EXPORTS_H_
#define ZUVO_TESTS_SUPPORT_LAUNCHER_EXPORTS_H_

#include <string>
#include <vector>

namespace zuvo_test {

inline std::vector<std::string> LauncherExportNames() {
  return {"ZuvoLauncher_ClaimInstance", "ZuvoLauncher_CopyRequest", "ZuvoLauncher_FreeRequest",
          "ZuvoLauncher_GameId",        "ZuvoLauncher_GameIdCount", "ZuvoLauncher_HandOver",
          "ZuvoLauncher_Join",          "ZuvoLauncher_Leave",       "ZuvoLauncher_OemId",
          "ZuvoLauncher_ParseRequest",  "ZuvoLauncher_ReadRequest", "ZuvoLauncher_ReleaseInstance",
          "ZuvoLauncher_RequestMessage", "ZuvoLauncher_ResultText", "ZuvoLauncher_SendToHost",
          "ZuvoLauncher_Service",       "ZuvoLauncher_ServiceName", "ZuvoLauncher_Source",
          "ZuvoLauncher_StartTick",     "ZuvoLauncher_Switch",      "ZuvoLauncher_SwitchCount",
          "ZuvoLauncher_SwitchName",    "ZuvoLauncher_SwitchValue", "ZuvoLauncher_UserId"};
}

}  // namespace zuvo_test

#endif  // ZUVO_TESTS_SUPPORT_LAUNCHER_EXPORTS_H_
