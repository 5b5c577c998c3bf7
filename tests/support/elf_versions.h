// What a 64-bit little-endian ELF shared library says about its ABI: its
// SONAME, the version nodes it defines and the version node of each symbol
// it exports. Read from the file's section headers, so that nothing of the
// library runs.
#ifndef ZUVO_TESTS_SUPPORT_ELF_VERSIONS_H_
#define ZUVO_TESTS_SUPPORT_ELF_VERSIONS_H_

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace zuvo_test {

struct ExportVersion {
  std::string node;     // "" for an unversioned symbol
  bool hidden = false;  // name@NODE rather than the default name@@NODE
  bool operator==(const ExportVersion& other) const {
    return node == other.node && hidden == other.hidden;
  }
  friend std::ostream& operator<<(std::ostream& out, const ExportVersion& v) {
    return out << (v.hidden ? "@" : "@@") << v.node;
  }
};

struct ElfVersions {
  std::string soname;                // DT_SONAME; "" when there is none
  std::string base;                  // the base version definition (the file's own name)
  std::vector<std::string> nodes;    // the other version definitions, in file order
  std::map<std::string, ExportVersion> exports;  // defined functions and data
};

// False (with *error) when `path` cannot be read or is no such file.
bool ReadElfVersions(const std::string& path, ElfVersions* out, std::string* error);

// Checks a library as built, `library` being the real file, e.g.
// ".../libzuvogame_ipc.so.1.0.0" (SONAME.MINOR.PATCH): SONAME `soname`
// ("libzuvogame_ipc.so.1"),
// the links libX.so.1 and libX.so beside it, the one version node `node`,
// and exactly `exports`, each the default version of `node`.
void ExpectVersionedLibrary(const std::string& library, const std::string& soname,
                            const std::string& node, const std::vector<std::string>& exports);
// The same for a library with several version nodes, each (node, exports),
// in the order the file defines them.
using VersionNodes = std::vector<std::pair<std::string, std::vector<std::string>>>;
void ExpectVersionedLibrary(const std::string& library, const std::string& soname,
                            const VersionNodes& nodes);

}  // namespace zuvo_test

#endif  // ZUVO_TESTS_SUPPORT_ELF_VERSIONS_H_
