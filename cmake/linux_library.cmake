# Linux shared libraries and where they are installed.
#
# Each shared library carries its major version in its SONAME
# (libX.so.1, the file libX.so.1.0.0, the development link libX.so) and a
# version node on its exports in the version script, so that a program
# linked today refuses an incompatible release instead of breaking silently.

# The SDK and the launcher it starts live in one directory. A prefix install
# puts both beside the IPC library (lib/); packages use a private directory
# (lib/<multiarch>/zuvogame), since hosts load the SDK like a plug-in.
set(ZUVO_INSTALL_SDKDIR ${CMAKE_INSTALL_LIBDIR} CACHE STRING
    "Directory of libzuvogame_sdk.so and ZuvoLauncher, relative to the install prefix")

# GNU ld also exports an absolute symbol named after each version node; lld
# does not, so with lld the dynamic symbol table holds the entry points only.
if(NOT WIN32)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld ZUVO_HAVE_LLD)
endif()
if(NOT WIN32 AND NOT ZUVO_HAVE_LLD)
  message(WARNING "lld not found (apt-get install lld): the shared libraries also "
                  "export their version node's name as a symbol")
endif()

# zuvo_versioned_library(TARGET): SONAME and file names from the project version,
# linked with lld when there is one. Nothing for Windows, whose DLL names are fixed.
function(zuvo_versioned_library target)
  if(WIN32)
    return()
  endif()
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  if(ZUVO_HAVE_LLD)
    target_link_options(${target} PRIVATE -fuse-ld=lld)
  endif()
endfunction()

# The pkg-config files find their prefix from their own folder, so that they
# are right for any --prefix; packages, whose prefix is fixed, name it, so
# that pkg-config recognises the system directories. A consumer of the SDK
# in a private directory is given a run path to it as well, since the
# loader would not look there.
option(ZUVO_PC_RELOCATABLE "pkg-config files take their prefix from where they lie" ON)
file(RELATIVE_PATH _zuvo_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" _zuvo_pc_to_prefix "${_zuvo_pc_to_prefix}")
set(ZUVO_PC_PREFIX "\${pcfiledir}/${_zuvo_pc_to_prefix}")
if(NOT ZUVO_PC_RELOCATABLE)
  set(ZUVO_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
endif()
set(ZUVO_SDK_PC_RPATH "")
if(NOT ZUVO_INSTALL_SDKDIR STREQUAL CMAKE_INSTALL_LIBDIR)
  set(ZUVO_SDK_PC_RPATH " -Wl,-rpath,\${libdir}")
endif()

# Run paths of the installed programs, relative to where they lie, so that an
# install works under any prefix: from bin/ and from the SDK's directory.
file(RELATIVE_PATH ZUVO_BIN_TO_LIB /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
file(RELATIVE_PATH ZUVO_BIN_TO_SDK /${CMAKE_INSTALL_BINDIR} /${ZUVO_INSTALL_SDKDIR})
file(RELATIVE_PATH ZUVO_SDK_TO_LIB /${ZUVO_INSTALL_SDKDIR} /${CMAKE_INSTALL_LIBDIR})
set(ZUVO_SDK_RPATH "$ORIGIN")  # the SDK's directory holds the IPC library too
if(ZUVO_SDK_TO_LIB)
  set(ZUVO_SDK_RPATH "$ORIGIN/${ZUVO_SDK_TO_LIB}")
endif()
