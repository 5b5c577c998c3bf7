# zuvogame_demo_host: the demo's host application. It loads the SDK at run
# time, as a chat client does, so it does not link it; ZUVO_DEMO_SDK_FILE is
# where the install puts the SDK, relative to the program's own directory.
add_executable(zuvogame_demo_host ${CMAKE_CURRENT_LIST_DIR}/demo_host.cc
                                  ${ZUVO_ROOT}/sdk/text_util.cc)
target_include_directories(zuvogame_demo_host PRIVATE ${ZUVO_ROOT} ${ZUVO_ROOT}/include)
target_link_libraries(zuvogame_demo_host PRIVATE zuvo_platform)
if(WIN32)
  set(_demo_sdk_file "zuvogame_sdk.dll")
else()
  set(_demo_sdk_file "${ZUVO_BIN_TO_SDK}/libzuvogame_sdk.so.${PROJECT_VERSION_MAJOR}")
endif()
target_compile_definitions(zuvogame_demo_host PRIVATE ZUVO_DEMO_SDK_FILE="${_demo_sdk_file}")
add_dependencies(zuvogame_demo_host zuvogame_sdk)
install(TARGETS zuvogame_demo_host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
