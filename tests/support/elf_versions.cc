/*
 * Parses the section headers of an ELF file and checks the result against a library's expected
 * ABI. ReadElfVersions loads the file into memory, collects its sections, then makes one pass over
 * them for the SONAME, the version definitions and the places of the symbol tables. Symbols are
 * resolved only after that pass, because sections can come in any order and a symbol's version
 * index means nothing until the definitions are known. ExpectVersionedLibrary checks the file name
 * and links first, then compares the parsed result with the expected nodes and exports.
 */
#include "support/elf_versions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>

namespace zuvo_test {
namespace {

// Section types, dynamic tags and flags of the ELF and GNU versioning formats.
constexpr uint32_t kSectionDynamic = 6;
constexpr uint32_t kSectionDynamicSymbols = 11;
constexpr uint32_t kSectionVersionDefinitions = 0x6ffffffd;
constexpr uint32_t kSectionVersionSymbols = 0x6fffffff;
constexpr uint64_t kTagSoname = 14;
constexpr uint16_t kVersionFlagBase = 1;
constexpr uint16_t kVersionHidden = 0x8000;

// A bounds-checked view of the file; a read outside throws.
class File {
 public:
  explicit File(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}
  // Builds a little-endian number of at most 8 bytes by starting at the highest one: 7f 45 4c 46
  // gives 0x464c457f. The offset is tested before the subtraction, which would otherwise wrap for
  // an offset past the end.
  uint64_t Read(uint64_t offset, int size) const {
    if (offset > bytes_.size() || bytes_.size() - offset < static_cast<uint64_t>(size))
      throw std::out_of_range("read past the end");
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes_[offset + i];
    return value;
  }
  // Each byte goes through Read first, so a string with no terminating zero ends in the exception
  // rather than past the buffer.
  std::string String(uint64_t offset) const {
    std::string text;
    for (uint64_t at = offset; Read(at, 1) != 0; ++at) text.push_back(static_cast<char>(bytes_[at]));
    return text;
  }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<unsigned char> bytes_;
};

struct Section {
  uint32_t type;
  uint64_t offset;
  uint64_t size;
  uint32_t link;
  uint64_t entry_size;
};

}  // namespace

// After a failure `out` can still hold what was gathered before the bad table, so use it only when
// this returns true.
bool ReadElfVersions(const std::string& path, ElfVersions* out, std::string* error) {
  *out = ElfVersions();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  const File file(std::vector<unsigned char>((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>()));
  try {
    if (file.Read(0, 4) != 0x464c457fu || file.Read(4, 1) != 2 || file.Read(5, 1) != 1) {
      *error = path + " is not a 64-bit little-endian ELF file";
      return false;
    }
    const uint64_t section_table = file.Read(0x28, 8);
    const uint64_t section_entry = file.Read(0x3a, 2);
    const uint64_t section_count = file.Read(0x3c, 2);
    std::vector<Section> sections;
    for (uint64_t i = 0; i < section_count; ++i) {
      const uint64_t at = section_table + i * section_entry;
      sections.push_back({static_cast<uint32_t>(file.Read(at + 4, 4)), file.Read(at + 0x18, 8),
                          file.Read(at + 0x20, 8), static_cast<uint32_t>(file.Read(at + 0x28, 4)),
                          file.Read(at + 0x38, 8)});
    }
    // A section's link is the index of its string table; at() throws std::out_of_range for a bad
    // index, as File does, so the one handler below covers both.
    auto strings_of = [&](const Section& s) { return sections.at(s.link).offset; };

    std::map<uint64_t, std::string> node_of_index;
    const Section* symbols = nullptr;
    const Section* symbol_versions = nullptr;
    for (const Section& s : sections) {
      if (s.type == kSectionDynamic) {
        for (uint64_t at = s.offset; at + 16 <= s.offset + s.size; at += 16) {
          if (file.Read(at, 8) == kTagSoname)
            out->soname = file.String(strings_of(s) + file.Read(at + 8, 8));
        }
      } else if (s.type == kSectionVersionDefinitions) {
        // Verdef: version, flags, index, aux count (16 bits each), hash, aux
        // offset, next offset (32 bits each); the first Verdaux names it.
        uint64_t at = s.offset;
        for (;;) {
          const uint16_t flags = static_cast<uint16_t>(file.Read(at + 2, 2));
          const uint64_t index = file.Read(at + 4, 2);
          const uint64_t aux = at + file.Read(at + 12, 4);
          const std::string name = file.String(strings_of(s) + file.Read(aux, 4));
          // The base definition is kept here too, so that a symbol bound to it is recognised
          // below.
          node_of_index[index] = name;
          if (flags & kVersionFlagBase) {
            out->base = name;
          } else {
            out->nodes.push_back(name);
          }
          const uint64_t next = file.Read(at + 16, 4);
          if (next == 0) break;
          at += next;
        }
      } else if (s.type == kSectionDynamicSymbols) {
        symbols = &s;
      } else if (s.type == kSectionVersionSymbols) {
        symbol_versions = &s;
      }
    }
    if (symbols == nullptr) {
      *error = path + " has no dynamic symbol table";
      return false;
    }
    // Entry 0 is the reserved null symbol. The same k indexes the version table, which has one
    // 2-byte entry per symbol: with 24-byte symbols, k = 2 reads the symbol at 48 and its version
    // at 4.
    for (uint64_t k = 1; k * symbols->entry_size < symbols->size; ++k) {
      const uint64_t at = symbols->offset + k * symbols->entry_size;
      const unsigned info = static_cast<unsigned>(file.Read(at + 4, 1));
      const unsigned type = info & 0xf;
      const uint64_t section_index = file.Read(at + 6, 2);
      // Defined functions and data objects (the version nodes' own absolute
      // symbols, which GNU ld adds, count as data).
      if (section_index == 0 || (type != 1 && type != 2)) continue;
      ExportVersion version;
      if (symbol_versions != nullptr) {
        // The top bit is the hidden flag and the rest the node index: 0x8002 means node 2, hidden.
        // An index with no definition, or that of the base, leaves the node name empty.
        const uint16_t entry = static_cast<uint16_t>(file.Read(symbol_versions->offset + 2 * k, 2));
        const auto node = node_of_index.find(entry & ~kVersionHidden);
        if (node != node_of_index.end() && node->second != out->base) version.node = node->second;
        version.hidden = (entry & kVersionHidden) != 0;
      }
      out->exports[file.String(strings_of(*symbols) + file.Read(at, 4))] = version;
    }
  } catch (const std::out_of_range&) {
    *error = path + ": a table lies outside the file";
    return false;
  }
  return true;
}

void ExpectVersionedLibrary(const std::string& library, const std::string& soname,
                            const std::string& node, const std::vector<std::string>& exports) {
  ExpectVersionedLibrary(library, soname, VersionNodes{{node, exports}});
}

void ExpectVersionedLibrary(const std::string& library, const std::string& soname,
                            const VersionNodes& nodes) {
  namespace fs = std::filesystem;
  SCOPED_TRACE(library);
  const fs::path file(library);
  // In "libzuvogame_ipc.so.1" the ".so." starts at 15, so the first 18 characters remain:
  // "libzuvogame_ipc.so".
  const std::string development_link = soname.substr(0, soname.rfind(".so.") + 3);
  const std::string name = file.filename().string();
  // The prefix test comes first because substr throws when the name is shorter than the SONAME.
  // For "libzuvogame_ipc.so.1.0.0" the pattern sees ".0.0".
  EXPECT_TRUE(name.compare(0, soname.size() + 1, soname + ".") == 0 &&
              std::regex_match(name.substr(soname.size()), std::regex("\\.[0-9]+\\.[0-9]+")))
      << name << ": the SONAME, then .MINOR.PATCH";
  std::error_code ec;
  for (const std::string& link : {soname, development_link}) {
    EXPECT_TRUE(fs::is_symlink(file.parent_path() / link)) << link;
    // equivalent follows the link and compares the files themselves; with `ec`, a missing target
    // fails the check instead of throwing.
    EXPECT_TRUE(fs::equivalent(file, file.parent_path() / link, ec)) << link;
  }

  ElfVersions versions;
  std::string error;
  ASSERT_TRUE(ReadElfVersions(library, &versions, &error)) << error;
  EXPECT_EQ(soname, versions.soname);
  EXPECT_EQ(soname, versions.base);
  std::vector<std::string> names;
  std::map<std::string, ExportVersion> expected;
  for (const auto& [node, exports] : nodes) {
    names.push_back(node);
    for (const std::string& name : exports) expected[name] = ExportVersion{node, false};
  }
  EXPECT_EQ(names, versions.nodes);
  EXPECT_EQ(expected, versions.exports) << "every export, and nothing else, at its node";
}

}  // namespace zuvo_test
