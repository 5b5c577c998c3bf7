# The launcher API (zuvogame/launcher.h): zuvo_launcher, a static library
# over the IPC module, linked into libzuvogame_ipc.so / zuvogame_ipc.dll,
# which export its entry points (zuvogame_ipc.map node ZUVOGAME_IPC_1.1,
# zuvogame_ipc.def), and into programs that carry the IPC module inside
# (the Windows ZuvoLauncher.exe).
zuvo_add_glob_library(zuvo_launcher ${CMAKE_CURRENT_LIST_DIR} zuvo_ipc
                      nlohmann_json::nlohmann_json)
zuvo_public_includes(zuvo_launcher ${ZUVO_ROOT}/Modules ${ZUVO_ROOT}/include)

set(ZUVO_LAUNCHER_EXPORTS
  ZuvoLauncher_ResultText ZuvoLauncher_ReadRequest ZuvoLauncher_ParseRequest
  ZuvoLauncher_CopyRequest ZuvoLauncher_FreeRequest ZuvoLauncher_GameIdCount
  ZuvoLauncher_GameId ZuvoLauncher_Source ZuvoLauncher_StartTick ZuvoLauncher_OemId
  ZuvoLauncher_UserId ZuvoLauncher_ServiceName ZuvoLauncher_Switch
  ZuvoLauncher_SwitchCount ZuvoLauncher_SwitchName ZuvoLauncher_SwitchValue
  ZuvoLauncher_RequestMessage ZuvoLauncher_ClaimInstance ZuvoLauncher_ReleaseInstance
  ZuvoLauncher_Join ZuvoLauncher_SendToHost ZuvoLauncher_HandOver ZuvoLauncher_Service
  ZuvoLauncher_Leave)

target_link_libraries(zuvogame_ipc PRIVATE zuvo_launcher)
# Installed beside ipc.h (the install rule of the library has taken its
# public headers already).
if(WIN32)
  install(FILES ${ZUVO_ROOT}/include/zuvogame/launcher.h DESTINATION include/zuvogame)
else()
  install(FILES ${ZUVO_ROOT}/include/zuvogame/launcher.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zuvogame)
endif()
# The entry points sit in a static archive; name them so that the linker
# pulls them in (i686 Windows symbols carry a leading underscore).
if(WIN32)
  list(TRANSFORM ZUVO_LAUNCHER_EXPORTS PREPEND "-Wl,--undefined=_" OUTPUT_VARIABLE _undefined)
else()
  list(TRANSFORM ZUVO_LAUNCHER_EXPORTS PREPEND "-Wl,--undefined=" OUTPUT_VARIABLE _undefined)
endif()
target_link_options(zuvogame_ipc PRIVATE ${_undefined})

if(ZUVO_TESTS)
  zuvo_add_test_suite(launcher_tests ${ZUVO_ROOT}/tests/Modules/IPC/launcher zuvo_launcher
                      zuvo_sdk)
  if(TARGET launcher_tests)
    target_compile_definitions(launcher_tests PRIVATE
      ZUVO_IPC_LIBRARY="$<TARGET_FILE:zuvogame_ipc>")
    add_dependencies(launcher_tests zuvogame_ipc)
  endif()
endif()
