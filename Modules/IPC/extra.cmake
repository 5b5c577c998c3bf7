# libzuvogame_ipc.so: the IPC module on its own, for launchers and other
# processes. It exports exactly the flat entry points of zuvogame/ipc.h (a
# version script hides the rest and puts each under the ABI version node that
# added it); its threads hold it loaded while they run (Platform/thread.h), so
# unloading it never unmaps code that an IPC thread still runs. The SONAME is
# libzuvogame_ipc.so.1; the CMake package calls it zuvogame::ipc.
set(_ipc_lib_dir ${CMAKE_CURRENT_LIST_DIR}/lib)
set(_ipc_exports IPC_CreateService IPC_AddMessageCallback IPC_DestroyService
                 IPC_SendMessage IPC_GetServiceId
                 IPC_CreateServiceEx IPC_GetLastError IPC_FlushService IPC_GetServerId
                 IPC_GetDispatchHandle IPC_Dispatch)

add_library(zuvogame_ipc SHARED ${_ipc_lib_dir}/ipc_library.cc)
set_target_properties(zuvogame_ipc PROPERTIES
  OUTPUT_NAME zuvogame_ipc
  EXPORT_NAME ipc
  LINK_DEPENDS ${_ipc_lib_dir}/zuvogame_ipc.map
  PUBLIC_HEADER ${ZUVO_ROOT}/include/zuvogame/ipc.h)
target_include_directories(zuvogame_ipc INTERFACE
  $<BUILD_INTERFACE:${ZUVO_ROOT}/include> $<INSTALL_INTERFACE:include>)
target_link_libraries(zuvogame_ipc PRIVATE zuvo_ipc)
if(WIN32)
  # bin/zuvogame_ipc.dll with lib/libzuvogame_ipc.dll.a (cmake/windows.cmake).
  zuvo_windows_dll(zuvogame_ipc ${_ipc_lib_dir}/zuvogame_ipc.def ${_ipc_exports})
  install(TARGETS zuvogame_ipc EXPORT zuvogame
          RUNTIME DESTINATION bin
          ARCHIVE DESTINATION lib
          PUBLIC_HEADER DESTINATION include/zuvogame)
else()
zuvo_versioned_library(zuvogame_ipc)
# The entry points sit in a static archive; name them so that the linker
# pulls them in.
foreach(_sym ${_ipc_exports})
  target_link_options(zuvogame_ipc PRIVATE -Wl,--undefined=${_sym})
endforeach()
target_link_options(zuvogame_ipc PRIVATE
  -Wl,--version-script=${_ipc_lib_dir}/zuvogame_ipc.map)
if(NOT ZUVO_ASAN AND NOT ZUVO_TSAN)
  # The sanitizer runtimes are resolved from the executable.
  target_link_options(zuvogame_ipc PRIVATE -Wl,--no-undefined)
endif()

configure_file(${_ipc_lib_dir}/zuvogame_ipc.pc.in
               ${CMAKE_BINARY_DIR}/pkgconfig/zuvogame_ipc.pc @ONLY)

install(TARGETS zuvogame_ipc EXPORT zuvogame
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zuvogame)
install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/zuvogame_ipc.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

# The library tests start its C probe (the header compiled as C) and read
# its symbol table; tools/zuvoipc adds the tool.
if(TARGET ipc_tests)
  add_executable(ipc_c_probe ${ZUVO_ROOT}/tests/Modules/IPC/src/probes/ipc_c_probe.c)
  set_target_properties(ipc_c_probe PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON
                        C_EXTENSIONS OFF)
  target_compile_options(ipc_c_probe PRIVATE -pedantic-errors)
  target_link_libraries(ipc_c_probe PRIVATE zuvogame_ipc)
  add_dependencies(ipc_tests ipc_c_probe zuvogame_ipc)
  target_compile_definitions(ipc_tests PRIVATE
    ZUVO_IPC_LIBRARY="$<TARGET_FILE:zuvogame_ipc>"
    ZUVO_IPC_C_PROBE="$<TARGET_FILE:ipc_c_probe>")
endif()
