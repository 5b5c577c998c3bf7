# Transport benchmarks: one-way throughput and round trips between two
# processes over a channel proxy (IO thread + listener thread on each side),
# next to a plain blocking Unix stream socket with a 4-byte length prefix.
if(ZUVO_BENCH AND NOT WIN32)
  find_package(benchmark REQUIRED)
  add_executable(transport_bench ${CMAKE_CURRENT_LIST_DIR}/transport_bench.cc
                                 ${CMAKE_CURRENT_LIST_DIR}/plain_socket.cc)
  target_link_libraries(transport_bench PRIVATE zuvo_transport benchmark::benchmark)
endif()
