# Foundation benchmarks: the costs the runtime counts on being small (an
# uncontended lock, a clock reading, a created singleton, an event hand-off).
if(ZUVO_BENCH AND NOT WIN32)
  find_package(benchmark REQUIRED)
  add_executable(foundation_bench ${CMAKE_CURRENT_LIST_DIR}/foundation_bench.cc)
  target_link_libraries(foundation_bench PRIVATE zuvo_base benchmark::benchmark)
endif()
