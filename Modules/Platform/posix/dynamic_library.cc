// Run-time loading through the dynamic loader; the export list from the ELF
// file's dynamic symbol table (read from the file, so that nothing of the
// library runs).
#include "Platform/dynamic_library.h"

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace platform {

// Open, Symbol and Close share one dlopen handle, which Close swaps for null so that later calls
// find the library empty. The export listing loads nothing: it reads the whole file into memory
// and goes from the ELF header through the section headers to the dynamic symbols and their string
// table, checking bounds at each step. The import and ordinal listings only report that they do
// not apply to ELF.
DynamicLibrary DynamicLibrary::Open(const std::string& path, std::string* error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr && error != nullptr) {
    const char* message = dlerror();
    *error = message != nullptr ? message : "cannot load " + path;
  }
  return DynamicLibrary(handle);
}

void* DynamicLibrary::Symbol(const char* name) const {
  // With glibc a null handle is RTLD_DEFAULT, so without this test an empty library would find
  // symbols of the whole process.
  return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

void* DynamicLibrary::SymbolByOrdinal(uint16_t) const { return nullptr; }

bool DynamicLibrary::Close() {
  if (handle_ == nullptr) return false;
  // The handle is cleared even if dlclose fails, so a second Close returns false and never closes
  // the same handle twice.
  return dlclose(std::exchange(handle_, nullptr)) == 0;
}

namespace {

bool Fail(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
  return false;
}

// Copies a T out of `file` at `offset`, if it lies wholly inside.
template <typename T>
bool ReadAt(const std::string& file, uint64_t offset, T* out) {
  // Subtracting after the first test cannot wrap, while offset + sizeof(T) could for a huge
  // offset. In a 100-byte file, a 64-byte T at offset 40 fails, since only 60 bytes remain.
  if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
  // Copied because an offset taken from the file may not be aligned for T.
  std::memcpy(out, file.data() + offset, sizeof(T));
  return true;
}

bool IsLittleEndianHost() {
  const uint16_t probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

}  // namespace

bool ListExportedSymbols(const std::string& path, std::vector<std::string>* names,
                         std::string* error) {
  names->clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(error, "cannot open " + path);
  const std::string file((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());

  Elf64_Ehdr header;
  if (!ReadAt(file, 0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != (IsLittleEndianHost() ? ELFDATA2LSB : ELFDATA2MSB) ||
      header.e_type != ET_DYN || header.e_shentsize != sizeof(Elf64_Shdr)) {
    return Fail(error, path + " is not a 64-bit ELF shared object of this machine");
  }

  auto section = [&](uint64_t index, Elf64_Shdr* out) {
    return index < header.e_shnum &&
           ReadAt(file, header.e_shoff + index * sizeof(Elf64_Shdr), out);
  };
  for (uint64_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr symbols;
    if (!section(i, &symbols)) return Fail(error, path + ": section table out of bounds");
    if (symbols.sh_type != SHT_DYNSYM) continue;
    Elf64_Shdr strings;
    // sh_link is the index of the string table that holds the symbols' names. Its whole range is
    // checked here, so each name below needs only a check against sh_size.
    if (!section(symbols.sh_link, &strings) || symbols.sh_entsize != sizeof(Elf64_Sym) ||
        strings.sh_offset > file.size() || file.size() - strings.sh_offset < strings.sh_size) {
      return Fail(error, path + ": dynamic symbol table out of bounds");
    }
    const uint64_t count = symbols.sh_size / sizeof(Elf64_Sym);
    for (uint64_t k = 1; k < count; ++k) {  // entry 0 is the null symbol
      Elf64_Sym sym;
      if (!ReadAt(file, symbols.sh_offset + k * sizeof(Elf64_Sym), &sym))
        return Fail(error, path + ": symbol out of bounds");
      const unsigned bind = ELF64_ST_BIND(sym.st_info);
      const unsigned type = ELF64_ST_TYPE(sym.st_info);
      const unsigned visibility = ELF64_ST_VISIBILITY(sym.st_other);
      // Undefined entries are imports; local, hidden and internal ones cannot be bound from
      // outside.
      if (sym.st_shndx == SHN_UNDEF || bind == STB_LOCAL || type == STT_SECTION ||
          type == STT_FILE || visibility == STV_HIDDEN || visibility == STV_INTERNAL) {
        continue;
      }
      if (sym.st_name >= strings.sh_size) return Fail(error, path + ": bad symbol name");
      const char* name = file.data() + strings.sh_offset + sym.st_name;
      // The length is capped at the table's end in case the last name lacks its NUL: with sh_size
      // 10 and st_name 6, at most 4 bytes are read.
      names->emplace_back(name, strnlen(name, strings.sh_size - sym.st_name));
    }
    // Duplicates stay: a name defined under two symbol versions is listed twice.
    std::sort(names->begin(), names->end());
    return true;
  }
  return Fail(error, path + " has no dynamic symbol table");
}

bool ListImportedModules(const std::string& path, std::vector<std::string>* modules,
                         std::string* error) {
  modules->clear();
  if (error != nullptr) *error = path + ": not a PE image";
  return false;
}

bool ListExportTable(const std::string& path, std::vector<ExportEntry>* entries,
                     std::string* error) {
  entries->clear();
  if (error != nullptr) *error = path + ": ELF files have no export ordinals";
  return false;
}

}  // namespace platform
