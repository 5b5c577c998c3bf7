// Loading shared libraries at run time, as a host application loads the SDK,
// and listing what a library file exports. Tests and tools use it; the
// libraries themselves never load one another.
//
// Thread rules: any thread may open, look up and close; a DynamicLibrary
// object belongs to whoever holds it.
#ifndef ZUVO_PLATFORM_DYNAMIC_LIBRARY_H_
#define ZUVO_PLATFORM_DYNAMIC_LIBRARY_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// A handle on a loaded library. Move-only; destroying it does not unload the
// library (Close does), so that code still running in it stays mapped unless
// the owner asks otherwise.
class DynamicLibrary {
 public:
  DynamicLibrary() = default;  // not valid
  ~DynamicLibrary() = default;
  DynamicLibrary(DynamicLibrary&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)) {}
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) handle_ = std::exchange(other.handle_, nullptr);
    return *this;
  }
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads the library at `path` (dlopen with every symbol resolved now and
  // kept to itself; LoadLibraryW). Invalid on failure, with the loader's
  // message in `*error` (may be null), which names the path.
  static DynamicLibrary Open(const std::string& path, std::string* error);

  bool is_valid() const { return handle_ != nullptr; }

  // The address of the symbol `name`, or null. REQUIRES: is_valid().
  void* Symbol(const char* name) const;

  // The address of the export at `ordinal` of a Windows DLL (GetProcAddress
  // with the ordinal), or null. Always null on Linux, where ELF has no
  // ordinals. REQUIRES: is_valid().
  void* SymbolByOrdinal(uint16_t ordinal) const;

  // Releases this handle; the library is unloaded when its last handle goes
  // (and only if it allows unloading). True when the loader accepted it.
  bool Close();

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}

  void* handle_ = nullptr;
};

// The names of the symbols that the library file at `path` exports, sorted:
// on Linux the defined, non-local entries of its dynamic symbol table
// (functions and data) of a 64-bit ELF shared object of this machine's byte
// order; on Windows the named entries of a PE32 DLL's export directory.
// False, with `*error` set, when the file cannot be read or is not such a
// file.
bool ListExportedSymbols(const std::string& path, std::vector<std::string>* names,
                         std::string* error);

// One entry of a Windows DLL's export table: its name (empty for an entry
// exported by ordinal only) and its ordinal.
struct ExportEntry {
  std::string name;
  uint32_t ordinal = 0;
};

// The modules that the PE32 file at `path` imports from, as its import
// directory names them (e.g. "KERNEL32.dll"), in file order. False, with
// `*error` set, when the file is not a readable PE32 image (on Linux every
// file is refused: the Linux build checks its libraries by other means).
bool ListImportedModules(const std::string& path, std::vector<std::string>* modules,
                         std::string* error);

// Every entry of the export table of the PE32 file at `path`, by ordinal.
// False, with `*error` set, when the file is not a readable PE32 image (on
// Linux every file is refused: ELF has no ordinals).
bool ListExportTable(const std::string& path, std::vector<ExportEntry>* entries,
                     std::string* error);

}  // namespace platform

#endif  // ZUVO_PLATFORM_DYNAMIC_LIBRARY_H_
