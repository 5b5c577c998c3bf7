# zuvoipc: a command-line tool for people who debug a running system: serve a
# name and print what arrives, or join a server and send to it.
add_executable(zuvoipc ${CMAKE_CURRENT_LIST_DIR}/zuvoipc.cc)
# Windows: the IPC module linked in, so that it imports system DLLs only.
if(WIN32)
  target_link_libraries(zuvoipc PRIVATE zuvo_ipc zuvo_platform)
else()
  target_link_libraries(zuvoipc PRIVATE zuvogame_ipc zuvo_platform)
endif()
set_target_properties(zuvoipc PROPERTIES INSTALL_RPATH "$ORIGIN/${ZUVO_BIN_TO_LIB}")
target_compile_definitions(zuvoipc PRIVATE ZUVO_VERSION="${PROJECT_VERSION}")
install(TARGETS zuvoipc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(TARGET ipc_tests)
  add_dependencies(ipc_tests zuvoipc)
  target_compile_definitions(ipc_tests PRIVATE ZUVO_ZUVOIPC="$<TARGET_FILE:zuvoipc>")
endif()
