// The IPC module's Windows binaries as a user gets them: zuvogame_ipc.dll
// exports the entry points of ipc.h and launcher.h by name and nothing else
// and unloads once its threads have stopped; it and the programs built on it
// import Windows system DLLs only.
#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "Platform/dynamic_library.h"
#include "support/ipc_exports.h"
#include "support/system_modules.h"
#include "zuvogame/ipc.h"

namespace {

TEST(IpcBinariesWinTest, TheDllExportsTheEntryPointsByNameOnly) {
  std::vector<platform::ExportEntry> entries;
  std::string error;
  ASSERT_TRUE(platform::ListExportTable(ZUVO_IPC_LIBRARY, &entries, &error)) << error;
  std::vector<std::string> names;
  for (const platform::ExportEntry& entry : entries) {
    EXPECT_FALSE(entry.name.empty()) << "ordinal " << entry.ordinal << " has no name";
    names.push_back(entry.name);
  }
  std::set<std::string> expected;
  for (const std::string& name : zuvo_test::AllIpcExportNames()) expected.insert(name);
  EXPECT_EQ(std::vector<std::string>(expected.begin(), expected.end()), names);
}

TEST(IpcBinariesWinTest, EveryBinaryImportsSystemDllsOnly) {
  for (const char* binary : {ZUVO_IPC_LIBRARY, ZUVO_ZUVOIPC, ZUVO_IPC_C_PROBE}) {
    SCOPED_TRACE(binary);
    std::vector<std::string> modules;
    std::string error;
    ASSERT_TRUE(platform::ListImportedModules(binary, &modules, &error)) << error;
    EXPECT_FALSE(modules.empty());
    for (const std::string& module : modules) {
      // The C probe uses the IPC DLL itself; the tool carries the module.
      if (module == "zuvogame_ipc.dll" && std::string(binary) == ZUVO_IPC_C_PROBE) continue;
      EXPECT_TRUE(zuvo_test::IsWindowsSystemModule(module)) << module;
    }
  }
}

// Once its last service is gone and its threads have stopped, the DLL
// unloads with the host's free (its threads held it only while they ran).
TEST(IpcBinariesWinTest, TheDllUnloadsOnceItsThreadsStopped) {
  const std::string path = ZUVO_IPC_LIBRARY;
  const std::wstring wide(path.begin(), path.end());
  HMODULE library = LoadLibraryW(wide.c_str());
  ASSERT_NE(nullptr, library);
  using Create = void* (*)(int, const char*);
  using Destroy = bool (*)(void*);
  auto create = reinterpret_cast<Create>(
      reinterpret_cast<void*>(GetProcAddress(library, "IPC_CreateService")));
  auto destroy = reinterpret_cast<Destroy>(
      reinterpret_cast<void*>(GetProcAddress(library, "IPC_DestroyService")));
  ASSERT_NE(nullptr, create);
  ASSERT_NE(nullptr, destroy);
  const std::string name = "ipc-unload-" + std::to_string(GetCurrentProcessId());
  void* service = create(IPC_MODE_SERVER, name.c_str());
  ASSERT_NE(nullptr, service);
  EXPECT_TRUE(destroy(service));
  FreeLibrary(library);
  HMODULE still = nullptr;
  EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                  wide.c_str(), &still));
}

}  // namespace
