# Task-runtime benchmarks: cross-thread posting and a ping-pong between two
# loop threads, each against a plain mutex + condition variable queue.
if(ZUVO_BENCH AND NOT WIN32)
  find_package(benchmark REQUIRED)
  add_executable(runtime_bench ${CMAKE_CURRENT_LIST_DIR}/runtime_bench.cc)
  target_link_libraries(runtime_bench PRIVATE zuvo_base benchmark::benchmark
                        Threads::Threads)
endif()
