# The sample launcher: bin/zuvogame_sample_launcher, and the same program as
# ZuvoLauncher beside the SDK library (ZUVO_INSTALL_SDKDIR), where the SDK
# looks for it. It uses the public launcher API only (zuvogame/launcher.h).
# Linux: through libzuvogame_ipc.so; its run path serves both places (and
# the build folder, where it lies beside the library). Windows: with the IPC
# module linked in, so that ZuvoLauncher.exe beside zuvogame_sdk.dll is all a
# host has to copy.
add_executable(zuvogame_sample_launcher ${CMAKE_CURRENT_LIST_DIR}/sample_launcher.cc)
if(WIN32)
  target_link_libraries(zuvogame_sample_launcher PRIVATE zuvo_launcher)
else()
  target_link_libraries(zuvogame_sample_launcher PRIVATE zuvogame_ipc)
endif()
set(_launcher_rpath "$ORIGIN" "${ZUVO_SDK_RPATH}" "$ORIGIN/${ZUVO_BIN_TO_LIB}")
list(REMOVE_DUPLICATES _launcher_rpath)
set_target_properties(zuvogame_sample_launcher PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  BUILD_WITH_INSTALL_RPATH ON
  INSTALL_RPATH "${_launcher_rpath}")
if(WIN32)
  # bin/ZuvoLauncher.exe, beside zuvogame_sdk.dll (in the build folder the
  # name belongs to the tests' launcher).
  install(PROGRAMS $<TARGET_FILE:zuvogame_sample_launcher> DESTINATION bin
          RENAME ZuvoLauncher.exe)
else()
install(TARGETS zuvogame_sample_launcher RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS $<TARGET_FILE:zuvogame_sample_launcher> DESTINATION ${ZUVO_INSTALL_SDKDIR}
        RENAME ZuvoLauncher)
endif()
