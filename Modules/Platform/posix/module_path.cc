#include "Platform/module_path.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include "Platform/process.h"

namespace platform {
namespace {

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  // Keeps the root for a file directly under it: "/a" gives "/", where substr(0, 0) would give an
  // empty string.
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ModulePathForAddress(const void* address) {
  if (address == nullptr) return std::string();
  Dl_info info;
  struct link_map* map = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0)
    return std::string();
  // The loader records no name for the main program (dladdr then reports
  // argv[0], which may be relative or made up).
  if (map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0')
    return CurrentExecutablePath();
  return map->l_name;
}

std::string ModuleDirectory(const std::string& module_name, const void* code_address) {
  const std::string module = ModulePathForAddress(code_address);
  // rfind at position 0 is a prefix test, so for "core" the file name "libcore.so.1" matches.
  if (!module.empty() && FileNameOf(module).rfind("lib" + module_name, 0) == 0) {
    return DirectoryOf(module);
  }
  return DirectoryOf(CurrentExecutablePath());
}

std::string ProgramPathIn(const std::string& directory, const std::string& program_name) {
  if (!directory.empty() && directory.back() == '/') return directory + program_name;
  return directory + "/" + program_name;
}

void* AcquireModuleReference(const void* code_address) {
  if (code_address == nullptr) return nullptr;
  Dl_info info;
  struct link_map* map = nullptr;
  if (dladdr1(code_address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
      map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0') {
    return nullptr;  // the program itself (the loader records no name for it)
  }
  // Finds the loaded library by the name it was loaded under and counts one
  // more opening of it; never loads anything.
  return dlopen(map->l_name, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
}

void ReleaseModuleReference(void* module) {
  if (module != nullptr) dlclose(module);
}

bool FileExists(const std::string& path) {
  // c_str() ends at an embedded NUL for access, which would then test a shorter path than the one
  // given.
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  return access(path.c_str(), F_OK) == 0;
}

}  // namespace platform
