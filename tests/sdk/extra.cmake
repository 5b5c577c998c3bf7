# What the SDK tests start or load:
#   - the test launcher (launcher/, kept out of sdk_tests' own sources),
#     built as ZuvoLauncher into a bundle folder beside a copy of the SDK
#     library, and once more beside sdk_tests for the SDK code linked into
#     the test program itself;
#   - a C program that includes the public header, so that it stays C.
if(TARGET sdk_tests)
  set(_sdk_test_dir ${CMAKE_CURRENT_LIST_DIR})
  set(_sdk_bundle ${CMAKE_BINARY_DIR}/sdk_test_bundle)
  # The library's name in the bundle: the development name on Linux (the file
  # itself carries the version), the DLL's own name on Windows.
  if(WIN32)
    set(_sdk_bundle_library $<TARGET_FILE_NAME:zuvogame_sdk>)
  else()
    set(_sdk_bundle_library $<TARGET_LINKER_FILE_NAME:zuvogame_sdk>)
  endif()

  get_target_property(_sdk_test_srcs sdk_tests SOURCES)
  list(FILTER _sdk_test_srcs EXCLUDE REGEX "/tests/sdk/launcher/")
  set_property(TARGET sdk_tests PROPERTY SOURCES ${_sdk_test_srcs})

  add_executable(sdk_test_launcher ${_sdk_test_dir}/launcher/test_launcher.cc
                                   ${_sdk_test_dir}/support/framed_pipe.cc)
  target_include_directories(sdk_test_launcher PRIVATE ${ZUVO_ROOT}/tests)
  # Windows: the IPC module linked in, as in the shipped launcher, so that a
  # bundle of it and the SDK DLL is all it needs.
  if(WIN32)
    target_link_libraries(sdk_test_launcher PRIVATE zuvo_ipc zuvo_platform)
  else()
    target_link_libraries(sdk_test_launcher PRIVATE zuvogame_ipc zuvo_platform)
  endif()
  set_target_properties(sdk_test_launcher PROPERTIES
    OUTPUT_NAME ZuvoLauncher RUNTIME_OUTPUT_DIRECTORY ${_sdk_bundle})

  add_custom_target(sdk_test_bundle
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:zuvogame_sdk>
            ${_sdk_bundle}/${_sdk_bundle_library}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:sdk_test_launcher>
            $<TARGET_FILE_DIR:sdk_tests>/$<TARGET_FILE_NAME:sdk_test_launcher>
    DEPENDS zuvogame_sdk sdk_test_launcher
    COMMENT "SDK test bundle")
  if(WIN32)
    # The binaries whose imports the Windows tests read.
    add_dependencies(sdk_tests zuvogame_sample_launcher zuvogame_demo_host)
    target_compile_definitions(sdk_tests PRIVATE
      ZUVO_SDK_TEST_LAUNCHER="$<TARGET_FILE:sdk_test_launcher>"
      ZUVO_SAMPLE_LAUNCHER="$<TARGET_FILE:zuvogame_sample_launcher>"
      ZUVO_DEMO_HOST="$<TARGET_FILE:zuvogame_demo_host>")
  endif()

  add_executable(sdk_c_probe ${_sdk_test_dir}/probes/sdk_c_probe.c)
  set_target_properties(sdk_c_probe PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON
                        C_EXTENSIONS OFF)
  target_compile_options(sdk_c_probe PRIVATE -pedantic-errors)
  target_link_libraries(sdk_c_probe PRIVATE zuvogame_sdk)

  add_dependencies(sdk_tests sdk_test_bundle sdk_c_probe)
  target_compile_definitions(sdk_tests PRIVATE
    ZUVO_SDK_BUNDLE_NAME="sdk_test_bundle"
    ZUVO_SDK_LIBRARY_NAME="${_sdk_bundle_library}"
    ZUVO_SDK_LIBRARY="$<TARGET_FILE:zuvogame_sdk>"
    ZUVO_SDK_C_PROBE="$<TARGET_FILE:sdk_c_probe>")
endif()
