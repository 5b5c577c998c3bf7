# zuvogame_demo_host: the demo's host application, linked against
# libzuvogame_sdk.so as a C or C++ host would link it.
add_executable(zuvogame_demo_host ${CMAKE_CURRENT_LIST_DIR}/demo_host.cc
                                  ${ZUVO_ROOT}/sdk/text_util.cc)
target_include_directories(zuvogame_demo_host PRIVATE ${ZUVO_ROOT})
target_link_libraries(zuvogame_demo_host PRIVATE zuvogame_sdk zuvo_platform)
set_target_properties(zuvogame_demo_host PROPERTIES INSTALL_RPATH "$ORIGIN/${ZUVO_BIN_TO_SDK}")
install(TARGETS zuvogame_demo_host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
