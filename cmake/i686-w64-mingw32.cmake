# Cross-build for 32-bit Windows with Debian's mingw-w64 (the -posix flavour,
# which std::thread and std::mutex need). Programs run under Wine, which CTest
# uses as the emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZUVO_MINGW_PREFIX i686-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${ZUVO_MINGW_PREFIX}-gcc-posix ${ZUVO_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${ZUVO_MINGW_PREFIX}-g++-posix ${ZUVO_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${ZUVO_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZUVO_MINGW_PREFIX} /usr/share/${ZUVO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(ZUVO_WINE NAMES wine)
if(ZUVO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZUVO_WINE})
endif()
