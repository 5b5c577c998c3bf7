// libzuvogame_sdk.so read as ELF: its SONAME and the version node on its
// exports (a Windows DLL has neither).
#include <gtest/gtest.h>

#include "sdk/support/sdk_host.h"
#include "support/elf_versions.h"

namespace zuvo_test {
namespace {

TEST(SdkLibraryExportsTest, SonameAndVersionNode) {
  zuvo_test::ExpectVersionedLibrary(ZUVO_SDK_LIBRARY, "libzuvogame_sdk.so.1", "ZUVOGAME_SDK_1.0",
                                    SdkExportNames());
}

}  // namespace
}  // namespace zuvo_test
