# What the 32-bit Windows build (mingw-w64, see i686-w64-mingw32.cmake) needs
# beyond the common rules: self-contained binaries, GoogleTest built from
# Debian's sources, and test discovery that suits Wine.

# Benchmarks under Wine say nothing about Windows.
set(ZUVO_BENCH OFF CACHE BOOL "Build the benchmarks under bench/" FORCE)

# Every DLL and EXE carries its own C++ runtime, libgcc and winpthread, so it
# imports Windows system DLLs only.
add_link_options(-static -static-libgcc -static-libstdc++)
# Wine's crash reports read DWARF 4, not the compiler's default DWARF 5.
add_compile_options(-gdwarf-4)
# Two-digit exponents and C99 formatting as the Linux build prints them.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)

if(ZUVO_TESTS)
  # Debian ships GoogleTest as sources only for other targets.
  set(ZUVO_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${ZUVO_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gmock ALIAS gmock)
  endif()
  # Listing the tests of a program under Wine costs a second or two: do it
  # when CTest runs rather than after every link.
  set(ZUVO_TEST_DISCOVERY DISCOVERY_MODE PRE_TEST)
endif()

# zuvo_windows_dll(TARGET DEF_FILE [SYMBOLS...]): TARGET becomes NAME.dll (no
# "lib" prefix; its import library stays libNAME.dll.a) exporting exactly
# what DEF_FILE lists. SYMBOLS that live in static archives are named to the
# linker so that it pulls them in (i686 symbols carry a leading underscore).
function(zuvo_windows_dll target def)
  target_sources(${target} PRIVATE ${def})
  set_target_properties(${target} PROPERTIES PREFIX "" LINK_DEPENDS ${def})
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
  foreach(symbol ${ARGN})
    target_link_options(${target} PRIVATE -Wl,--undefined=_${symbol})
  endforeach()
endfunction()
