// A PE32 DLL's tables as the Windows build reads them: exports with their
// ordinals, and the modules it imports from.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Platform/dynamic_library.h"

namespace {

TEST(WinDynamicLibraryTest, ExportTableAndImportsOfAProbe) {
  std::vector<platform::ExportEntry> entries;
  std::string error;
  ASSERT_TRUE(platform::ListExportTable(ZUVO_SDK_MODULE_PROBE, &entries, &error))
      << error;
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ("ZuvoModuleProbe", entries[0].name);
  EXPECT_EQ(1u, entries[0].ordinal);

  // Looked up by that ordinal, it is the export of that name; no other
  // ordinal is taken.
  platform::DynamicLibrary library = platform::DynamicLibrary::Open(ZUVO_SDK_MODULE_PROBE, &error);
  ASSERT_TRUE(library.is_valid()) << error;
  EXPECT_NE(nullptr, library.SymbolByOrdinal(1));
  EXPECT_EQ(library.Symbol("ZuvoModuleProbe"), library.SymbolByOrdinal(1));
  EXPECT_EQ(nullptr, library.SymbolByOrdinal(2));
  library.Close();

  std::vector<std::string> modules;
  ASSERT_TRUE(platform::ListImportedModules(ZUVO_SDK_MODULE_PROBE, &modules, &error))
      << error;
  EXPECT_NE(modules.end(), std::find(modules.begin(), modules.end(), "KERNEL32.dll"));

  // The test program is no DLL: it exports nothing and still imports.
  ASSERT_TRUE(platform::ListImportedModules(ZUVO_LAUNCHER_PROBE, &modules, &error))
      << error;
  EXPECT_FALSE(modules.empty());
  EXPECT_FALSE(
      platform::ListExportTable(ZUVO_LAUNCHER_PROBE ".missing", &entries, &error));
}

}  // namespace
