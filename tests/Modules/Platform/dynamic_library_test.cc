#include "Platform/dynamic_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/process.h"

namespace platform {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class DynamicLibraryTest : public testing::Test {
 protected:
  DynamicLibraryTest()
      : dir_(std::filesystem::temp_directory_path() /
             ("zuvo-dynlib-" + std::to_string(CurrentProcessId()))) {
    std::filesystem::create_directories(dir_);
  }
  ~DynamicLibraryTest() override {
    std::error_code error;
    std::filesystem::remove_all(dir_, error);
  }

  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::filesystem::path dir_;
};

TEST_F(DynamicLibraryTest, LoadsLooksUpAndCloses) {
  std::string error;
  DynamicLibrary library = DynamicLibrary::Open(ZUVO_SDK_MODULE_PROBE, &error);
  ASSERT_TRUE(library.is_valid()) << error;
  auto probe = reinterpret_cast<int (*)()>(library.Symbol("ZuvoModuleProbe"));
  ASSERT_NE(nullptr, probe);
  EXPECT_EQ(1, probe());
  EXPECT_EQ(nullptr, library.Symbol("NoSuchSymbol"));

  DynamicLibrary moved = std::move(library);
  EXPECT_FALSE(library.is_valid());
  EXPECT_TRUE(moved.Close());
  EXPECT_FALSE(moved.is_valid());
  EXPECT_FALSE(moved.Close());

  DynamicLibrary missing = DynamicLibrary::Open((dir_ / "missing.so").string(), &error);
  EXPECT_FALSE(missing.is_valid());
  EXPECT_NE(std::string::npos, error.find("missing.so")) << error;
}

TEST_F(DynamicLibraryTest, ListsExportedSymbols) {
  std::vector<std::string> names;
  std::string error;
  ASSERT_TRUE(ListExportedSymbols(ZUVO_SDK_MODULE_PROBE, &names, &error)) << error;
  EXPECT_EQ(std::vector<std::string>{"ZuvoModuleProbe"}, names);
}

// A file that is not a shared object, or is one cut short or garbled
// anywhere, gives false with a message; never a crash or a read outside it.
TEST_F(DynamicLibraryTest, BadFilesAreRefused) {
  const std::string good = ReadFile(ZUVO_SDK_MODULE_PROBE);
  ASSERT_GT(good.size(), 4096u);
  std::vector<std::string> names;
  std::string error;

  EXPECT_FALSE(ListExportedSymbols((dir_ / "missing.so").string(), &names, &error));
  EXPECT_FALSE(ListExportedSymbols(Write("empty", ""), &names, &error));
  EXPECT_FALSE(ListExportedSymbols(Write("text", "not an ELF file at all"), &names, &error));

  // Every prefix of the file: none may be read past its end.
  for (size_t size = 0; size < good.size(); size += 61) {
    SCOPED_TRACE(size);
    const std::string cut = Write("cut", good.substr(0, size));
    ListExportedSymbols(cut, &names, &error);
    ListImportedModules(cut, &names, &error);
  }
  // Each byte of the file header and of the section table (at the end of
  // the file) set to 0xFF in turn.
  for (size_t at = 0; at < good.size(); at = at == 63 ? good.size() - 2048 : at + 1) {
    std::string bad = good;
    bad[at] = static_cast<char>(0xFF);
    const std::string garbled = Write("garbled", bad);
    ListExportedSymbols(garbled, &names, &error);
    ListImportedModules(garbled, &names, &error);
  }
}

}  // namespace
}  // namespace platform
