// zuvogame_sdk.dll as a Windows host meets it: the export table (names at
// their ordinals, nothing else), every export callee-cleaned, the kernel
// objects under their names, the log beside the host executable, and
// binaries that import Windows system DLLs only.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Platform/dynamic_library.h"
#include "Platform/log_file.h"
#include "Platform/process.h"
#include "sdk/support/isolation.h"
#include "sdk/support/sdk_host.h"
#include "support/system_modules.h"

namespace zuvo_test {
namespace {

// The table every host relies on: the name at each ordinal, and the bytes the
// callee pops (the number of 32-bit arguments times four).
struct ExportRow {
  const char* name;
  uint32_t ordinal;
  int arguments;
};
constexpr ExportRow kExportTable[] = {
    {"OnLoad", 1, 0},
    {"OnUnload", 2, 0},
    {"QueryCanUnload", 3, 0},
    {"SetOemId", 4, 1},
    {"SetClientInfo", 5, 2},
    {"SetUserInfo", 6, 2},
    {"SetUserCookie", 7, 3},
    {"SetUserLoginInfo", 8, 6},
    {"SetRequestTicketCallback", 9, 1},
    {"SetUserToken", 10, 2},
    {"SetTicket", 11, 1},
    {"OpenGame", 12, 4},
    {"OpenGameEx", 13, 5},
    {"OpenGameEx2", 14, 9},
    {"OpenGameGuest", 15, 5},
    {"OpenUrl", 16, 1},
    {"OpenUrlEx", 17, 2},
    {"OpenUrlEx2", 18, 6},
    {"SendMsgToZuvoGame", 19, 4},
    {"OnLogout", 20, 0},
    {"OnExit", 21, 0},
    {"SetLoginCallback", 22, 1},
    {"SetEventListener", 23, 1},
};

std::wstring Wide(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                              nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
  return out;
}

TEST(SdkWinTest, ExportTableHasTheNamesAtTheirOrdinalsAndNothingElse) {
  std::vector<platform::ExportEntry> entries;
  std::string error;
  ASSERT_TRUE(platform::ListExportTable(SdkBundleLibrary(), &entries, &error)) << error;
  ASSERT_EQ(23u, entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(kExportTable[i].name);
    EXPECT_EQ(kExportTable[i].name, entries[i].name);
    EXPECT_EQ(kExportTable[i].ordinal, entries[i].ordinal);
  }
  // Found by ordinal, each is the export of that name.
  HMODULE sdk = LoadLibraryW(Wide(SdkBundleLibrary()).c_str());
  ASSERT_NE(nullptr, sdk);
  for (const ExportRow& row : kExportTable) {
    SCOPED_TRACE(row.name);
    FARPROC by_name = GetProcAddress(sdk, row.name);
    EXPECT_NE(nullptr, by_name);
    EXPECT_EQ(by_name, GetProcAddress(sdk, MAKEINTRESOURCEA(row.ordinal)));
  }
  // No decorated name either.
  EXPECT_EQ(nullptr, GetProcAddress(sdk, "SetOemId@4"));
  EXPECT_EQ(nullptr, GetProcAddress(sdk, "_SetOemId@4"));
}

// Calls `function` as a stdcall caller does: pushes `count` zero arguments,
// calls, and pops nothing. Returns how far the stack pointer moved (0 when
// the callee popped exactly its arguments).
int32_t StackMoveOfCall(void* function, int count) {
  int32_t moved;
  __asm__ __volatile__(
      "movl %%esp, %%edi\n\t"
      "1:\n\t"
      "testl %%ecx, %%ecx\n\t"
      "jz 2f\n\t"
      "pushl $0\n\t"
      "decl %%ecx\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "call *%%ebx\n\t"
      "movl %%esp, %%eax\n\t"
      "subl %%edi, %%eax\n\t"
      "movl %%edi, %%esp\n\t"
      : "=a"(moved), "+c"(count)
      : "b"(function)
      : "edi", "edx", "memory", "cc");
  return moved;
}

// With all-zero arguments every export is harmless: texts and callbacks are
// missing, no OEM id is set.
TEST(SdkWinTest, EveryExportCalledThroughAStdcallPointerLeavesTheStackAsItWas) {
  ZUVO_RUN_ISOLATED();
  HMODULE sdk = LoadLibraryW(Wide(SdkBundleLibrary()).c_str());
  ASSERT_NE(nullptr, sdk);
  for (const ExportRow& row : kExportTable) {
    SCOPED_TRACE(row.name);
    void* function = reinterpret_cast<void*>(GetProcAddress(sdk, row.name));
    ASSERT_NE(nullptr, function);
    EXPECT_EQ(0, StackMoveOfCall(function, row.arguments));
  }
}

// "\\.\pipe\chrome.<name>" exists: an instance waits for a client.
bool PipeExists(const std::string& name) {
  const std::wstring pipe = L"\\\\.\\pipe\\chrome." + Wide(name);
  if (WaitNamedPipeW(pipe.c_str(), 1)) return true;
  return GetLastError() != ERROR_FILE_NOT_FOUND;
}

bool GlobalMutexExists(const std::string& name) {
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, (L"Global\\" + Wide(name)).c_str());
  if (mutex == nullptr) return false;
  CloseHandle(mutex);
  return true;
}

TEST(SdkWinTest, ServicePipeAndMutexesUnderTheirWindowsNames) {
  ZUVO_RUN_ISOLATED();
  SdkApi api;
  std::string error;
  ASSERT_TRUE(api.Load(SdkBundleLibrary(), &error)) << error;
  EXPECT_FALSE(PipeExists("zuvogame_sdk-31"));
  ASSERT_EQ(1, api.SetOemId(u"31"));
  EXPECT_TRUE(PipeExists("zuvogame_sdk-31"));
  EXPECT_FALSE(GlobalMutexExists("zuvogame-sdk-31-5"));
  ASSERT_EQ(1, api.SetUserCookie(u"n", u"5", u"c"));
  EXPECT_TRUE(GlobalMutexExists("zuvogame-sdk-31-5"));

  // Asking whether a launcher runs leaves nothing behind.
  SetLastError(0);
  api.OpenGame(u"g", u"", 0, 0);
  EXPECT_FALSE(GlobalMutexExists("zuvogame-31-5"));

  ASSERT_EQ(0, api.OnUnload());
  EXPECT_FALSE(PipeExists("zuvogame_sdk-31"));
  EXPECT_FALSE(GlobalMutexExists("zuvogame-sdk-31-5"));
}

// The SDK's log goes beside the host executable, not beside the DLL.
TEST(SdkWinTest, LogLinesGoBesideTheHostExecutable) {
  ZUVO_RUN_ISOLATED();
  TempFolder folder("log");
  const std::string library = folder.path() + "\\" + LibraryFileName("zuvogame_sdk");
  ASSERT_TRUE(CopyFileW(Wide(SdkBundleLibrary()).c_str(), Wide(library).c_str(), FALSE));
  SdkApi api;
  std::string error;
  ASSERT_TRUE(api.Load(library, &error)) << error;
  // No launcher beside this copy: the launch fails with a warning naming it.
  EXPECT_EQ(0, api.OpenGameGuest(u"g", u"", 0, 0, u""));
  const std::string log = platform::DefaultLogFilePath();
  EXPECT_EQ(platform::CurrentExecutablePath().substr(
                0, platform::CurrentExecutablePath().find_last_of('\\') + 1) +
                "debug.log",
            log);
  std::ifstream in(Wide(log).c_str(), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, text.find(folder.path()))
      << "a line about " << folder.path();
  std::ifstream beside_dll(Wide(folder.path() + "\\debug.log").c_str());
  EXPECT_FALSE(beside_dll.good()) << "nothing is logged beside the DLL";
}

TEST(SdkWinTest, EveryBinaryImportsSystemDllsOnly) {
  const std::vector<std::string> binaries = {
      SdkBundleLibrary(),   ZUVO_SDK_C_PROBE, ZUVO_SDK_TEST_LAUNCHER,
      ZUVO_SAMPLE_LAUNCHER, ZUVO_DEMO_HOST,   platform::CurrentExecutablePath()};
  for (const std::string& binary : binaries) {
    SCOPED_TRACE(binary);
    std::vector<std::string> modules;
    std::string error;
    ASSERT_TRUE(platform::ListImportedModules(binary, &modules, &error)) << error;
    EXPECT_FALSE(modules.empty());
    for (const std::string& module : modules) {
      // Programs may use the two libraries of this project, except the
      // launcher that a host copies beside the SDK alone.
      const bool own = module == "zuvogame_ipc.dll" || module == "zuvogame_sdk.dll";
      if (own && binary != ZUVO_SAMPLE_LAUNCHER) continue;
      EXPECT_TRUE(IsWindowsSystemModule(module)) << module;
    }
  }
}

}  // namespace
}  // namespace zuvo_test
