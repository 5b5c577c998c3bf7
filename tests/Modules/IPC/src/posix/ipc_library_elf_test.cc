// libzuvogame_ipc.so read as ELF: the five entry points are the only defined
// symbols of its dynamic symbol table, each a function, under its SONAME and
// version node.
#include <gtest/gtest.h>

#include "support/elf_versions.h"
#include "support/ipc_exports.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// One entry of .dynsym that passed the filter below; function is true when the symbol's type is
// STT_FUNC.
struct DynamicSymbol {
  std::string name;
  bool function;
};

// Little-endian: the loop starts at the last byte, so the bytes 34 12 give 0x1234. An offset past
// the end of the file makes at() throw std::out_of_range. A size above 8 would lose the high
// bytes.
uint64_t Read(const std::vector<unsigned char>& file, uint64_t offset, int size) {
  uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | file.at(offset + i);
  return value;
}

// The defined global and weak symbols of an ELF64 little-endian file's
// .dynsym, read from the section headers.
bool ReadDefinedDynamicSymbols(const std::string& path, std::vector<DynamicSymbol>* out) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  // 64 bytes is the whole ELF64 header, so the header reads below stay inside the file. The magic
  // is two literals because \x7f would otherwise take the E as a further hex digit. Byte 4 is the
  // class (2 is 64-bit), byte 5 the byte order (1 is little-endian).
  if (file.size() < 64 ||
      std::memcmp(file.data(),
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      file[4] != 2 || file[5] != 1)
    return false;
  const uint64_t shoff = Read(file, 0x28, 8);
  const uint64_t shentsize = Read(file, 0x3a, 2);
  const uint64_t shnum = Read(file, 0x3c, 2);
  for (uint64_t i = 0; i < shnum; ++i) {
    const uint64_t section = shoff + i * shentsize;
    if (Read(file, section + 4, 4) != 11) continue;  // SHT_DYNSYM
    const uint64_t offset = Read(file, section + 0x18, 8);
    const uint64_t size = Read(file, section + 0x20, 8);
    const uint64_t link = Read(file, section + 0x28, 4);
    const uint64_t entsize = Read(file, section + 0x38, 8);
    // A symbol table's sh_link is the index of the section that holds its names.
    const uint64_t strtab = Read(file, shoff + link * shentsize + 0x18, 8);
    for (uint64_t entry = offset; entry + entsize <= offset + size; entry += entsize) {
      const uint64_t name = Read(file, entry, 4);
      const unsigned info = static_cast<unsigned>(Read(file, entry + 4, 1));
      const uint64_t shndx = Read(file, entry + 6, 2);
      const unsigned binding = info >> 4;
      // Section index 0 marks an undefined symbol, which is an import, and also drops the null
      // entry at the start. The high four bits of info are the binding: 1 global, 2 weak, 10 GNU
      // unique. An info of 0x12 is thus a global function.
      if (shndx == 0 || (binding != 1 && binding != 2 && binding != 10)) continue;
      out->push_back(
          {reinterpret_cast<const char*>(&file.at(strtab + name)), (info & 0xf) == 2});
    }
    return true;
  }
  return false;
}

TEST(IpcLibraryElfTest, EntryPointsAreTheOnlyDynamicSymbolsAndAllFunctions) {
  std::vector<DynamicSymbol> symbols;
  ASSERT_TRUE(ReadDefinedDynamicSymbols(ZUVO_IPC_LIBRARY, &symbols)) << ZUVO_IPC_LIBRARY;
  std::set<std::string> names;
  for (const DynamicSymbol& symbol : symbols) {
    EXPECT_TRUE(symbol.function) << symbol.name;
    names.insert(symbol.name);
  }
  std::set<std::string> expected;
  for (const std::string& name : zuvo_test::AllIpcExportNames()) expected.insert(name);
  EXPECT_EQ(expected, names);
  // The set merges equal names, so only this count shows a name that is defined twice.
  EXPECT_EQ(expected.size(), symbols.size());
}

TEST(IpcLibraryTest, SonameAndVersionNode) {
  zuvo_test::ExpectVersionedLibrary(ZUVO_IPC_LIBRARY, "libzuvogame_ipc.so.1",
                                    {{"ZUVOGAME_IPC_1.0", zuvo_test::IpcExportNames10()},
                                     {"ZUVOGAME_IPC_1.1", zuvo_test::Node11ExportNames()},
                                     {"ZUVOGAME_IPC_1.2", zuvo_test::IpcExportNames12()}});
}

}  // namespace
