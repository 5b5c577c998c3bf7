# IPC benchmarks: the whole service path between two processes against a
# plain Unix stream socket (and ZeroMQ's ipc transport when libzmq is there,
# for the benchmark only), join time, idle wake-ups; sustained streams and
# round trips against the same and D-Bus peer to peer (ipc_stream); and a soak
# program that CI does not run. On Windows only ipc_stream is built (it times
# itself), against plain named pipes.
if(ZUVO_BENCH)
  add_executable(ipc_stream ${CMAKE_CURRENT_LIST_DIR}/ipc_stream.cc)
  target_link_libraries(ipc_stream PRIVATE zuvogame_ipc zuvo_base)
endif()
if(ZUVO_BENCH AND NOT WIN32)
  find_package(benchmark REQUIRED)
  add_executable(ipc_bench ${CMAKE_CURRENT_LIST_DIR}/ipc_bench.cc)
  target_link_libraries(ipc_bench PRIVATE zuvogame_ipc zuvo_base benchmark::benchmark)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(ZUVO_BENCH_ZMQ QUIET IMPORTED_TARGET libzmq)
  endif()
  if(ZUVO_BENCH_ZMQ_FOUND)
    target_link_libraries(ipc_bench PRIVATE PkgConfig::ZUVO_BENCH_ZMQ)
    target_compile_definitions(ipc_bench PRIVATE ZUVO_BENCH_HAVE_ZMQ)
  endif()

  if(ZUVO_BENCH_ZMQ_FOUND)
    target_link_libraries(ipc_stream PRIVATE PkgConfig::ZUVO_BENCH_ZMQ)
    target_compile_definitions(ipc_stream PRIVATE ZUVO_BENCH_HAVE_ZMQ)
  endif()
  if(PkgConfig_FOUND)
    pkg_check_modules(ZUVO_BENCH_DBUS QUIET IMPORTED_TARGET dbus-1)
  endif()
  if(ZUVO_BENCH_DBUS_FOUND)
    target_link_libraries(ipc_stream PRIVATE PkgConfig::ZUVO_BENCH_DBUS)
    target_compile_definitions(ipc_stream PRIVATE ZUVO_BENCH_HAVE_DBUS)
  endif()

  add_executable(ipc_soak ${CMAKE_CURRENT_LIST_DIR}/ipc_soak.cc)
  target_link_libraries(ipc_soak PRIVATE zuvogame_ipc zuvo_base)
endif()

if(ZUVO_BENCH)
  # Server memory under a broadcast to clients that do not read.
  add_executable(ipc_broadcast ${CMAKE_CURRENT_LIST_DIR}/ipc_broadcast.cc)
  target_link_libraries(ipc_broadcast PRIVATE zuvogame_ipc zuvo_base)
endif()
