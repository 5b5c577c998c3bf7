// Module paths on Windows: GetModuleFileNameW of the module holding an
// address, and the SDK's folder only for a module named zuvogame_sdk.dll.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "Modules/Platform/win/win_test_support.h"
#include "Platform/module_path.h"
#include "Platform/process.h"

namespace {

// Loads two probe libraries and checks which file or folder is reported for addresses inside them,
// in the test program, on the heap and at null. WinModulePathTest holds these addresses for its
// tests, and LoadedProbe supplies a library's code address together with the loader's path, which
// serves as the expected value. DirectoryOf cuts a path before its last slash or backslash, so
// "C:\a\b.exe" gives "C:\a", and a path with neither comes back whole. The last test needs no
// library and checks file existence and the joining of program paths.
std::string DirectoryOf(const std::string& path) {
  return path.substr(0, path.find_last_of("\\/"));
}

int CodeInTheTestProgram() { return 7; }

// The probe library at `path` (a build path with forward slashes), loaded
// for the test's lifetime; path() is the loader's spelling of it.
class LoadedProbe {
 public:
  // A failed load is recorded as a test failure and leaves the path empty and the code address
  // null; the destructor then has nothing to free.
  explicit LoadedProbe(const char* path) {
    module_ = LoadLibraryW(zuvo_test::Wide(path).c_str());
    EXPECT_NE(nullptr, module_) << path;
    if (module_ == nullptr) return;
    code_ = reinterpret_cast<const void*>(GetProcAddress(module_, "ZuvoModuleProbe"));
    wchar_t name[MAX_PATH];
    DWORD n = GetModuleFileNameW(module_, name, MAX_PATH);
    char utf8[MAX_PATH * 3];
    // Passing the length n instead of -1 keeps the terminator out of the output, so m is exactly
    // the number of bytes to assign.
    int m = WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(n), utf8, sizeof(utf8),
                                nullptr, nullptr);
    path_.assign(utf8, static_cast<size_t>(m));
  }
  ~LoadedProbe() {
    if (module_) FreeLibrary(module_);
  }
  const std::string& path() const { return path_; }
  // Points into the loaded image, so it is valid only while this object lives.
  const void* code() const { return code_; }

 private:
  HMODULE module_ = nullptr;
  std::string path_;
  const void* code_ = nullptr;
};

class WinModulePathTest : public ::testing::Test {
 protected:
  const std::string exe_ = platform::CurrentExecutablePath();
  const LoadedProbe sdk_{ZUVO_SDK_MODULE_PROBE};      // sdk/zuvogame_sdk.dll
  const LoadedProbe other_{ZUVO_OTHER_MODULE_PROBE};  // other/zuvogame_ipc_probe.dll
  const std::unique_ptr<int> heap_ = std::make_unique<int>(1);
  const void* const program_code_ = reinterpret_cast<const void*>(&CodeInTheTestProgram);
};

TEST_F(WinModulePathTest, NamesTheModuleThatHoldsAnAddress) {
  // An empty path is also the answer for "no module", so the program's row would mean little if
  // exe_ were empty.
  ASSERT_FALSE(exe_.empty());
  const struct {
    const char* name;
    const void* address;
    std::string expected;
  } kCases[] = {
      {"the program", program_code_, exe_},
      {"the SDK-named library", sdk_.code(), sdk_.path()},
      {"another library", other_.code(), other_.path()},
      {"null", nullptr, ""},
      {"heap memory", heap_.get(), ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, platform::ModulePathForAddress(c.address));
  }
}

TEST_F(WinModulePathTest, LibraryDirectoryOnlyForTheNamedLibrary) {
  const std::string exe_dir = DirectoryOf(exe_);
  const std::string sdk_dir = DirectoryOf(sdk_.path());
  const std::string other_dir = DirectoryOf(other_.path());
  // The program's folder is the fallback answer; were it also the SDK's folder, the rows below
  // could not tell a match from a fallback.
  ASSERT_NE(exe_dir, sdk_dir);
  // The whole file name without its extension must match, ignoring case: "zuvogame_ipc" is only
  // the beginning of zuvogame_ipc_probe.dll, so that row falls back to exe_dir.
  const struct {
    const char* name;
    const char* module_name;
    const void* address;
    std::string expected;
  } kCases[] = {
      {"code in the SDK library", "zuvogame_sdk", sdk_.code(), sdk_dir},
      {"the name in another case", "ZUVOGAME_SDK", sdk_.code(), sdk_dir},
      {"code linked into the program", "zuvogame_sdk", program_code_, exe_dir},
      {"code in a library of a near name", "zuvogame_ipc", other_.code(), exe_dir},
      {"that library under its own name", "zuvogame_ipc_probe", other_.code(), other_dir},
      {"an address in no module", "zuvogame_sdk", heap_.get(), exe_dir},
      {"null", "zuvogame_sdk", nullptr, exe_dir},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, platform::ModuleDirectory(c.module_name, c.address));
  }
}

TEST(WinFileExistsTest, ProgramsFoldersAndWhatIsNot) {
  const std::string exe = platform::CurrentExecutablePath();
  const std::string dir = DirectoryOf(exe);
  // In the last row, a lookup that stopped at the NUL would find the existing program; false shows
  // that the full string counts.
  const struct {
    const char* name;
    std::string path;
    bool exists;
  } kCases[] = {
      {"a program", exe, true},
      {"a directory", dir, true},
      {"missing", dir + "\\missing.exe", false},
      {"empty", "", false},
      {"NUL inside", exe + std::string(1, '\0'), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.exists, platform::FileExists(c.path));
  }
  EXPECT_EQ("C:\\dir\\ZuvoLauncher.exe",
            platform::ProgramPathIn("C:\\dir", "ZuvoLauncher"));
  // A drive root already ends in a backslash, and no second one may be added.
  EXPECT_EQ("C:\\ZuvoLauncher.exe", platform::ProgramPathIn("C:\\", "ZuvoLauncher"));
}

}  // namespace
