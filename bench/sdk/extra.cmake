# SDK benchmarks: OpenGame with its launcher start, and a launcher's message
# on its way to the host's event listener. They load the library from the
# tests' bundle folder and use the test launcher, so they need the tests.
if(ZUVO_BENCH AND ZUVO_TESTS AND NOT WIN32)
  find_package(benchmark REQUIRED)
  set(_sdk_test_support ${ZUVO_ROOT}/tests/sdk/support)
  add_executable(sdk_bench ${CMAKE_CURRENT_LIST_DIR}/sdk_bench.cc
                           ${_sdk_test_support}/launcher_hub.cc
                           ${_sdk_test_support}/framed_pipe.cc
                           ${_sdk_test_support}/sdk_host.cc
                           ${ZUVO_ROOT}/tests/support/scoped_runtime_dir.cc
                           ${ZUVO_ROOT}/sdk/text_util.cc)
  target_include_directories(sdk_bench PRIVATE ${ZUVO_ROOT}/tests ${ZUVO_ROOT} ${ZUVO_ROOT}/include)
  target_link_libraries(sdk_bench PRIVATE zuvo_base benchmark::benchmark)
  target_compile_definitions(sdk_bench PRIVATE
    ZUVO_SDK_BUNDLE_NAME="sdk_test_bundle"
    ZUVO_SDK_LIBRARY_NAME="$<TARGET_LINKER_FILE_NAME:zuvogame_sdk>")
  add_dependencies(sdk_bench sdk_test_bundle)
endif()
