// Loading with LoadLibraryW; the export table read from the PE file itself,
// every offset checked against the file's size.
#include "Platform/dynamic_library.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "Platform/win/text.h"

namespace platform {

// Failure is reported by returning an empty DynamicLibrary; the message goes to *error only when
// the caller passed one, and success leaves *error as it was.
DynamicLibrary DynamicLibrary::Open(const std::string& path, std::string* error) {
  HMODULE module = LoadLibraryW(internal::Widen(path).c_str());
  if (module == nullptr) {
    if (error != nullptr)
      *error = path + ": cannot be loaded (error " + std::to_string(GetLastError()) + ")";
    return DynamicLibrary();
  }
  return DynamicLibrary(module);
}

void* DynamicLibrary::Symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void* DynamicLibrary::SymbolByOrdinal(uint16_t ordinal) const {
  return reinterpret_cast<void*>(
      GetProcAddress(static_cast<HMODULE>(handle_), MAKEINTRESOURCEA(ordinal)));
}

bool DynamicLibrary::Close() {
  if (handle_ == nullptr) return false;
  // The handle is cleared before the result is known, so a second Close returns false without
  // calling FreeLibrary again, even when the first release failed.
  const bool ok =
      FreeLibrary(static_cast<HMODULE>(std::exchange(handle_, nullptr))) != FALSE;
  return ok;
}

namespace {

// A little-endian reader over the file's bytes that refuses to leave them.
class Image {
 public:
  explicit Image(std::string bytes) : bytes_(std::move(bytes)) {}

  bool U16(uint64_t at, uint32_t* out) const { return Read(at, 2, out); }
  bool U32(uint64_t at, uint32_t* out) const { return Read(at, 4, out); }

  // The file offset of `rva` through the section table.
  bool Offset(uint32_t rva, uint64_t* out) const {
    // Takes the first section whose address range holds the rva and shifts it by that section's
    // position in the file. With virtual_address 0x1000 and raw_offset 0x400, rva 0x1234 becomes
    // 0x400 + 0x234 = 0x634.
    for (uint32_t i = 0; i < sections_; ++i) {
      const uint64_t header = section_table_ + uint64_t{i} * 40;
      uint32_t virtual_size, virtual_address, raw_size, raw_offset;
      if (!U32(header + 8, &virtual_size) || !U32(header + 12, &virtual_address) ||
          !U32(header + 16, &raw_size) || !U32(header + 20, &raw_offset))
        return false;
      const uint32_t size = std::max(virtual_size, raw_size);
      // The lower bound has to be tested first: for an rva below the section the unsigned
      // subtraction would wrap to a huge number.
      if (rva >= virtual_address && rva - virtual_address < size) {
        *out = uint64_t{raw_offset} + (rva - virtual_address);
        // A section header may point past the end of the file, so the result is checked once more;
        // *out is meaningful only when this returns true.
        return *out < bytes_.size();
      }
    }
    return false;
  }

  bool String(uint32_t rva, std::string* out) const {
    uint64_t at;
    if (!Offset(rva, &at)) return false;
    // The terminating NUL must lie inside the file; a string that runs to the end of the bytes is
    // refused, not cut.
    const size_t end = bytes_.find('\0', at);
    if (end == std::string::npos) return false;
    *out = bytes_.substr(at, end - at);
    return true;
  }

  void SetSections(uint64_t table, uint32_t count) {
    section_table_ = table;
    sections_ = count;
  }

 private:
  bool Read(uint64_t at, unsigned size, uint32_t* out) const {
    // Comparing size with the bytes left avoids computing at + size, which could wrap for a huge
    // offset. The first test keeps that subtraction from going below zero.
    if (at > bytes_.size() || bytes_.size() - at < size) return false;
    uint32_t value = 0;
    // The lowest byte comes first: 4D 5A reads as 0x5A4D. Two-byte reads leave the upper half of
    // the result zero.
    for (unsigned i = 0; i < size; ++i)
      value |= uint32_t{static_cast<unsigned char>(bytes_[at + i])} << (8 * i);
    *out = value;
    return true;
  }

  std::string bytes_;
  uint64_t section_table_ = 0;
  uint32_t sections_ = 0;
};

bool Fail(std::string* error, const std::string& path, const char* why) {
  if (error != nullptr) *error = path + ": " + why;
  return false;
}

}  // namespace

// Reads the file at `path` and checks its headers: a 32-bit x86 PE image.
// Fills the address and size of its data directory entry `index`.
bool OpenImage(const std::string& path, unsigned index, Image* image, uint32_t* rva,
               uint32_t* size, std::string* error) {
  std::ifstream in(internal::Widen(path).c_str(), std::ios::binary);
  if (!in) return Fail(error, path, "cannot be read");
  *image = Image(std::string((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>()));
  uint32_t mz, pe_offset, signature, machine, sections, optional_size, magic, directories;
  // The || chain stops at the first failed read, so pe_offset is used only after it has been
  // filled in.
  if (!image->U16(0, &mz) || mz != 0x5A4D || !image->U32(0x3C, &pe_offset) ||
      !image->U32(pe_offset, &signature) || signature != 0x00004550)
    return Fail(error, path, "not a PE image");
  const uint64_t coff = uint64_t{pe_offset} + 4;
  if (!image->U16(coff, &machine) || !image->U16(coff + 2, &sections) ||
      !image->U16(coff + 16, &optional_size) || !image->U16(coff + 20, &magic) ||
      machine != 0x014C || magic != 0x10B)
    return Fail(error, path, "not a 32-bit x86 PE image");
  // The optional header follows the 20-byte COFF header, and the section table follows the
  // optional header. With pe_offset 0x80 and optional_size 0xE0, they start at 0x98 and 0x178.
  const uint64_t optional = coff + 20;
  image->SetSections(optional + optional_size, sections);
  // Directory entries are 8 bytes each from offset 96, address then size, so index 1 is read at
  // 104 and 108. The stored entry count must exceed index before either is read.
  if (!image->U32(optional + 92, &directories) || directories <= index ||
      !image->U32(optional + 96 + 8 * index, rva) ||
      !image->U32(optional + 100 + 8 * index, size))
    return Fail(error, path, "truncated headers");
  return true;
}

bool ListExportTable(const std::string& path, std::vector<ExportEntry>* entries,
                     std::string* error) {
  entries->clear();
  Image image{std::string()};
  uint32_t export_rva, export_size;
  if (!OpenImage(path, 0, &image, &export_rva, &export_size, error)) return false;
  // This has to come before the lookup below, which would report a missing directory as a bad one.
  if (export_rva == 0) return true;  // exports nothing
  uint64_t dir;
  uint32_t base, functions, names, functions_rva, names_rva, ordinals_rva;
  if (!image.Offset(export_rva, &dir) || !image.U32(dir + 16, &base) ||
      !image.U32(dir + 20, &functions) || !image.U32(dir + 24, &names) ||
      !image.U32(dir + 28, &functions_rva) || !image.U32(dir + 32, &names_rva) ||
      !image.U32(dir + 36, &ordinals_rva))
    return Fail(error, path, "bad export directory");
  // Bounds the counts before they size the vectors. Indexes in the name table are 16 bits wide, so
  // a name can reach at most 65536 functions.
  if (functions > 65536 || names > functions)
    return Fail(error, path, "bad export counts");
  std::vector<std::string> by_index(functions);
  std::vector<bool> used(functions, false);
  uint64_t functions_at = 0, names_at = 0, ordinals_at = 0;
  if (functions > 0 && !image.Offset(functions_rva, &functions_at))
    return Fail(error, path, "bad export address table");
  if (names > 0 &&
      (!image.Offset(names_rva, &names_at) || !image.Offset(ordinals_rva, &ordinals_at)))
    return Fail(error, path, "bad export name table");
  // The name and ordinal tables run in parallel: entry i of one names the function whose index is
  // entry i of the other. That index does not include base yet, so it can address by_index
  // directly.
  for (uint32_t i = 0; i < names; ++i) {
    uint32_t name_rva, index;
    std::string name;
    if (!image.U32(names_at + uint64_t{i} * 4, &name_rva) ||
        !image.U16(ordinals_at + uint64_t{i} * 2, &index) || index >= functions ||
        !image.String(name_rva, &name))
      return Fail(error, path, "bad export name");
    by_index[index] = name;
  }
  for (uint32_t i = 0; i < functions; ++i) {
    uint32_t address;
    if (!image.U32(functions_at + uint64_t{i} * 4, &address))
      return Fail(error, path, "bad export address table");
    if (address == 0) continue;  // a hole in the ordinals
    // The ordinal is the table index plus base: with base 5, index 2 is exported as 7. A function
    // exported by ordinal alone keeps an empty name.
    entries->push_back({by_index[i], base + i});
  }
  return true;
}

bool ListImportedModules(const std::string& path, std::vector<std::string>* modules,
                         std::string* error) {
  modules->clear();
  Image image{std::string()};
  uint32_t import_rva, import_size;
  if (!OpenImage(path, 1, &image, &import_rva, &import_size, error)) return false;
  if (import_rva == 0) return true;  // imports nothing
  uint64_t at;
  if (!image.Offset(import_rva, &at)) return Fail(error, path, "bad import directory");
  // 20-byte descriptors up to an all-zero one; the name is at offset 12.
  for (int i = 0; i < 4096; ++i, at += 20) {
    uint32_t lookup, name_rva, thunks;
    if (!image.U32(at, &lookup) || !image.U32(at + 12, &name_rva) ||
        !image.U32(at + 16, &thunks))
      return Fail(error, path, "bad import descriptor");
    // Only a descriptor with all three fields zero ends the list, and reaching it is the only
    // success exit of the loop. On a failure *modules keeps the names read so far.
    if (lookup == 0 && name_rva == 0 && thunks == 0) return true;
    std::string name;
    if (!image.String(name_rva, &name)) return Fail(error, path, "bad import name");
    modules->push_back(name);
  }
  // The loop's limit keeps a malformed directory from being walked at length: the end marker must
  // be among the first 4096 descriptors.
  return Fail(error, path, "import directory without an end");
}

// Builds on ListExportTable, drops the entries without a name and sorts the rest, so the result
// follows byte order and not ordinals. On failure *names stays empty.
bool ListExportedSymbols(const std::string& path, std::vector<std::string>* names,
                         std::string* error) {
  names->clear();
  std::vector<ExportEntry> entries;
  if (!ListExportTable(path, &entries, error)) return false;
  for (const ExportEntry& entry : entries) {
    if (!entry.name.empty()) names->push_back(entry.name);
  }
  std::sort(names->begin(), names->end());
  return true;
}

}  // namespace platform
