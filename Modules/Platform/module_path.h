// Where loaded code lives: the file of the module that contains an address,
// the directory in which a library looks for its companion programs, and a
// file-exists check. Stateless; any thread.
#ifndef ZUVO_PLATFORM_MODULE_PATH_H_
#define ZUVO_PLATFORM_MODULE_PATH_H_

#include <string>

namespace platform {

// Full path of the loaded module (program or shared library) that contains
// `address`; the running program's full path when that is the module. Empty
// for a null address or one that lies in no module.
std::string ModulePathForAddress(const void* address);

// The directory of library `module_name` (the name without platform prefix
// or extension, e.g. "zuvogame_sdk") when `code_address` lies in it; else,
// when that code was linked into some other module, the directory of the
// running program. `code_address` is an address in the caller's own code.
// On Linux the library is recognised by its file name starting with "lib"
// followed by `module_name`; on Windows by its file name being `module_name`
// + ".dll" in any case (GetModuleFileNameW of the module, then
// PathRemoveFileSpecW). Without a trailing separator (except for a root: "/",
// "C:\"); empty when neither directory can be found.
std::string ModuleDirectory(const std::string& module_name, const void* code_address);

// The path of program `program_name` (a name without extension) in
// `directory`: joined with the platform's separator, with the platform's
// program suffix (".exe" on Windows, none on Linux).
std::string ProgramPathIn(const std::string& directory, const std::string& program_name);

// A counted reference to the shared library that contains `code_address`,
// which keeps it loaded (mapped, its state alive) until the reference is
// dropped, whatever its host unloads meanwhile (Linux: dlopen of its file with
// RTLD_NOLOAD; Windows: GetModuleHandleExW from the address). Null when the
// address lies in the running program itself (never unloaded) or in no module.
void* AcquireModuleReference(const void* code_address);

// Drops a reference from AcquireModuleReference (dlclose, FreeLibrary): the
// library unloads when its last reference goes. REQUIRES: the caller's own
// code does not lie in that library, or the caller holds another reference
// to it (a thread of thread.h drops its own after leaving the library's code).
void ReleaseModuleReference(void* module);

// Whether something exists at `path` (any type; symlinks are followed).
bool FileExists(const std::string& path);

}  // namespace platform

#endif  // ZUVO_PLATFORM_MODULE_PATH_H_
