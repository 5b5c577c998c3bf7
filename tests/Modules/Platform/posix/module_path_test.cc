/*
 * Checks how a code address is traced to the file of the module that holds it, and how a library's
 * directory is chosen from that. Each ModulePathTest gets addresses of four kinds: code in the
 * program, code in two probe libraries loaded with dlopen, heap memory and null.
 * ModulePathForAddress has to name the module or return an empty string; ModuleDirectory has to
 * fall back to the program's directory when the address is not in the named library. A last test
 * covers FileExists.
 */
#include "Platform/module_path.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "Platform/process.h"

namespace {

// Cuts at the last slash, so "/a/b.so" gives "/a". A path without a slash comes back whole,
// because rfind then returns npos.
std::string DirectoryOf(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

int CodeInTheTestProgram() { return 7; }

// The probe library at `path`, loaded for the test's lifetime.
class LoadedProbe {
 public:
  // Uses EXPECT because the fatal ASSERT macros cannot be used in a constructor. After a failed
  // load `code_` stays null and the test goes on with the failure recorded.
  explicit LoadedProbe(const char* path) : path_(path) {
    // Both probes are asked for the same symbol name; looking it up through each library's own
    // handle keeps the two addresses apart.
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(nullptr, handle_) << dlerror();
    if (handle_) code_ = dlsym(handle_, "ZuvoModuleProbe");
    EXPECT_NE(nullptr, code_);
  }
  ~LoadedProbe() {
    if (handle_) dlclose(handle_);
  }
  const std::string& path() const { return path_; }
  const void* code() const { return code_; }

 private:
  std::string path_;
  void* handle_ = nullptr;
  const void* code_ = nullptr;
};

class ModulePathTest : public ::testing::Test {
 protected:
  const std::string exe_ = platform::CurrentExecutablePath();
  const LoadedProbe sdk_{ZUVO_SDK_MODULE_PROBE};      // libzuvogame_sdk_probe.so
  const LoadedProbe other_{ZUVO_OTHER_MODULE_PROBE};  // libzuvogame_ipc_probe.so
  const std::unique_ptr<int> heap_ = std::make_unique<int>(1);
  const void* const program_code_ = reinterpret_cast<const void*>(&CodeInTheTestProgram);
};

TEST_F(ModulePathTest, NamesTheModuleThatHoldsAnAddress) {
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

TEST_F(ModulePathTest, LibraryDirectoryOnlyForTheNamedLibrary) {
  const std::string exe_dir = DirectoryOf(exe_);
  const std::string sdk_dir = DirectoryOf(sdk_.path());
  const std::string other_dir = DirectoryOf(other_.path());
  // If the directories were equal, the fallback and a real match would give the same answer and
  // the table below would prove nothing.
  ASSERT_NE(exe_dir, sdk_dir);
  ASSERT_NE(other_dir, sdk_dir);
  const struct {
    const char* name;
    const char* module_name;
    const void* address;
    std::string expected;
  } kCases[] = {
      {"code in the SDK library", "zuvogame_sdk", sdk_.code(), sdk_dir},
      {"code linked into the program", "zuvogame_sdk", program_code_, exe_dir},
      {"code in a library of a near name", "zuvogame_sdk", other_.code(), exe_dir},
      {"that library under its own name", "zuvogame_ipc", other_.code(), other_dir},
      {"an address in no module", "zuvogame_sdk", heap_.get(), exe_dir},
      {"null", "zuvogame_sdk", nullptr, exe_dir},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, platform::ModuleDirectory(c.module_name, c.address));
  }
}

TEST(FileExistsTest, FollowsLinksAndRejectsEmptyPaths) {
  char tmpl[] = "/tmp/zuvo-exists-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  const std::string dir = tmpl;
  const std::string dangling = dir + "/dangling";
  const std::string good_link = dir + "/link";
  // The target is not created, so the link itself exists but following it leads nowhere.
  ASSERT_EQ(0, symlink((dir + "/nowhere").c_str(), dangling.c_str()));
  ASSERT_EQ(0, symlink(ZUVO_LAUNCHER_PROBE, good_link.c_str()));
  const struct {
    const char* name;
    std::string path;
    bool exists;
  } kCases[] = {
      {"a program", ZUVO_LAUNCHER_PROBE, true},
      {"a directory", dir, true},
      {"a link to a program", good_link, true},
      {"a dangling link", dangling, false},
      {"missing", dir + "/missing", false},
      {"empty", "", false},
      {"NUL inside", std::string(ZUVO_LAUNCHER_PROBE) + std::string(1, '\0'), false},
  };
  // The path with a NUL would name the real probe if it were cut at the NUL, as a C string is; the
  // expected answer is false.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.exists, platform::FileExists(c.path));
  }
  // The links go first because rmdir removes just an empty directory; unlink takes the link and
  // leaves the probe it points to.
  unlink(dangling.c_str());
  unlink(good_link.c_str());
  rmdir(dir.c_str());
}

}  // namespace
