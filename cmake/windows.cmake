# What the 32-bit Windows build (mingw-w64, see i686-w64-mingw32.cmake) needs
# beyond the common rules: self-contained binaries, GoogleTest built from
# Debian's sources, and test discovery that suits Wine.

# Google Benchmark has no mingw build here: with -DZUVO_BENCH=ON only
# bench/ipc's ipc_stream, which times itself, is built. Under Wine its
# figures are for ratios within one run (the library against plain pipes),
# not for what Windows itself would give.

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
  # Pipe and mutex names are system-wide on Windows (Linux tests each get a
  # runtime directory of their own), and the SDK's tests use the SDK's real
  # names ("zuvogame_sdk-7", "Global\zuvogame-7-guest"): they take turns.
  set(ZUVO_TEST_PROPERTIES_sdk_tests RESOURCE_LOCK zuvogame_system_names)
endif()

find_program(ZUVO_DLLTOOL NAMES ${ZUVO_MINGW_PREFIX}-dlltool REQUIRED)

# zuvo_windows_dll(TARGET DEF_FILE [SYMBOLS...]): TARGET becomes NAME.dll (no
# "lib" prefix; its import library stays libNAME.dll.a) exporting exactly
# what DEF_FILE lists. SYMBOLS that live in static archives are named to the
# linker so that it pulls them in (i686 symbols carry a leading underscore).
# Stdcall names in DEF_FILE (NAME@BYTES) are exported undecorated
# (--kill-at); the import library keeps them decorated.
function(zuvo_windows_dll target def)
  target_sources(${target} PRIVATE ${def})
  set_target_properties(${target} PROPERTIES PREFIX "" LINK_DEPENDS ${def})
  target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,--kill-at)
  foreach(symbol ${ARGN})
    target_link_options(${target} PRIVATE -Wl,--undefined=_${symbol})
  endforeach()
  # ld's own import library would lose the decorations with --kill-at.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${ZUVO_DLLTOOL} --def ${def} --dllname $<TARGET_FILE_NAME:${target}>
            --output-lib $<TARGET_LINKER_FILE:${target}> --kill-at
    VERBATIM)
endfunction()
