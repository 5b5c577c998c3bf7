# Launchers on the public launcher API as the SDK starts them: the sample
# (tools/sample_launcher) and a plain C launcher written on launcher.h alone,
# each as ZuvoLauncher in a folder of its own beside a copy of the SDK
# library. The sample carries what it needs on Windows (the IPC module linked
# in) and finds libzuvogame_ipc.so beside it on Linux; the plain launcher
# uses the IPC library, copied beside it on Windows.
if(TARGET sdk_tests)
  if(WIN32)
    set(_api_sdk_name $<TARGET_FILE_NAME:zuvogame_sdk>)
  else()
    set(_api_sdk_name $<TARGET_LINKER_FILE_NAME:zuvogame_sdk>)
  endif()
  set(_sample_bundle ${CMAKE_BINARY_DIR}/sample_launcher_bundle)
  set(_plain_bundle ${CMAKE_BINARY_DIR}/plain_launcher_bundle)

  add_executable(sdk_plain_launcher ${CMAKE_CURRENT_LIST_DIR}/plain_launcher.c)
  set_target_properties(sdk_plain_launcher PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON
                        C_EXTENSIONS OFF)
  target_compile_options(sdk_plain_launcher PRIVATE -pedantic-errors)
  # Windows: the launcher API and the IPC module linked in, as a launcher
  # beside zuvogame_sdk.dll must carry them.
  if(WIN32)
    target_link_libraries(sdk_plain_launcher PRIVATE zuvo_launcher)
  else()
    target_link_libraries(sdk_plain_launcher PRIVATE zuvogame_ipc)
  endif()

  set(_program_suffix "")
  if(WIN32)
    set(_program_suffix ".exe")
  endif()
  add_custom_target(sdk_launcher_api_bundles
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_sample_bundle} ${_plain_bundle}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:zuvogame_sdk>
            ${_sample_bundle}/${_api_sdk_name}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:zuvogame_sample_launcher>
            ${_sample_bundle}/ZuvoLauncher${_program_suffix}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:zuvogame_sdk>
            ${_plain_bundle}/${_api_sdk_name}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:sdk_plain_launcher>
            ${_plain_bundle}/ZuvoLauncher${_program_suffix}
    DEPENDS zuvogame_sdk zuvogame_sample_launcher sdk_plain_launcher zuvogame_ipc
    COMMENT "Launcher API bundles")
  if(NOT WIN32)
    add_custom_command(TARGET sdk_launcher_api_bundles POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:zuvogame_ipc>
              ${_sample_bundle}/$<TARGET_SONAME_FILE_NAME:zuvogame_ipc>)
  endif()
  add_dependencies(sdk_tests sdk_launcher_api_bundles)
  target_compile_definitions(sdk_tests PRIVATE
    ZUVO_SAMPLE_LAUNCHER_BUNDLE="sample_launcher_bundle"
    ZUVO_PLAIN_LAUNCHER_BUNDLE="plain_launcher_bundle")
endif()
