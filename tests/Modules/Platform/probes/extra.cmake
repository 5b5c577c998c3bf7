# Programs and libraries that the platform tests start or load. They are C so
# that the test suite's own glob (*.cc) leaves them out of platform_tests.
if(TARGET platform_tests)
  set(_probe_dir ${CMAKE_CURRENT_LIST_DIR})
  set(_probe_out ${CMAKE_BINARY_DIR}/platform_probes)

  if(WIN32)
    add_executable(platform_probe_launcher ${_probe_dir}/launcher_probe_win.c)
  else()
    add_executable(platform_probe_launcher ${_probe_dir}/launcher_probe.c)
  endif()
  # Built without the sanitizers: their runtimes install signal handlers of
  # their own, which would hide the dispositions the probe is there to report.
  set_target_properties(platform_probe_launcher PROPERTIES
    OUTPUT_NAME launcher_probe RUNTIME_OUTPUT_DIRECTORY ${_probe_out}/bin
    COMPILE_OPTIONS "-Wall;-Wextra" LINK_OPTIONS "")

  # One copy whose file name marks it as the SDK library, one that only looks
  # alike (Linux: a name that starts with libzuvogame_sdk; Windows: exactly
  # zuvogame_sdk.dll).
  if(WIN32)
    set(_sdk_probe_name zuvogame_sdk)
    set(_probe_prefix "")
  else()
    set(_sdk_probe_name zuvogame_sdk_probe)
    set(_probe_prefix lib)
  endif()
  add_library(platform_probe_sdk_module SHARED ${_probe_dir}/module_probe.c)
  set_target_properties(platform_probe_sdk_module PROPERTIES
    OUTPUT_NAME ${_sdk_probe_name} LIBRARY_OUTPUT_DIRECTORY ${_probe_out}/sdk
    RUNTIME_OUTPUT_DIRECTORY ${_probe_out}/sdk PREFIX "${_probe_prefix}")
  add_library(platform_probe_other_module SHARED ${_probe_dir}/module_probe.c)
  set_target_properties(platform_probe_other_module PROPERTIES
    OUTPUT_NAME zuvogame_ipc_probe LIBRARY_OUTPUT_DIRECTORY ${_probe_out}/other
    RUNTIME_OUTPUT_DIRECTORY ${_probe_out}/other PREFIX "${_probe_prefix}")

  add_dependencies(platform_tests platform_probe_launcher platform_probe_sdk_module
                   platform_probe_other_module)
  target_compile_definitions(platform_tests PRIVATE
    ZUVO_LAUNCHER_PROBE="$<TARGET_FILE:platform_probe_launcher>"
    ZUVO_SDK_MODULE_PROBE="$<TARGET_FILE:platform_probe_sdk_module>"
    ZUVO_OTHER_MODULE_PROBE="$<TARGET_FILE:platform_probe_other_module>")
  target_link_libraries(platform_tests PRIVATE ${CMAKE_DL_LIBS})
endif()
