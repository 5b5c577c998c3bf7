# Fuzzing of the channel reader and the pickle reads. The entry function is
# shared: libFuzzer drives it in the clang build (ZUVO_FUZZ), and
# transport_tests replays the committed corpus through it in every build.
set(ZUVO_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(ZUVO_FUZZ_CORPUS ${ZUVO_FUZZ_DIR}/corpus)

if(TARGET transport_tests)
  target_sources(transport_tests PRIVATE ${ZUVO_FUZZ_DIR}/channel_reader_fuzz.cc)
  target_compile_definitions(transport_tests PRIVATE
    ZUVO_FUZZ_CORPUS_DIR="${ZUVO_FUZZ_CORPUS}")
endif()

if(ZUVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(WARNING "ZUVO_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++); no fuzzers built")
  elseif(ZUVO_TSAN)
    message(WARNING "ZUVO_FUZZ runs with AddressSanitizer and cannot be combined with ZUVO_TSAN")
  else()
    # The code under test is compiled into the fuzzer itself so that it
    # carries the coverage instrumentation; the rest of the runtime comes
    # from zuvo_base.
    add_executable(channel_reader_fuzzer
      ${ZUVO_FUZZ_DIR}/channel_reader_fuzzer.cc
      ${ZUVO_FUZZ_DIR}/channel_reader_fuzz.cc
      ${ZUVO_BASE_SRC}/base/pickle.cc
      ${ZUVO_BASE_SRC}/ipc/ipc_message.cc
      ${ZUVO_BASE_SRC}/ipc/ipc_byte_budget.cc
      ${ZUVO_BASE_SRC}/ipc/ipc_channel_reader.cc
      ${ZUVO_BASE_SRC}/ipc/ipc_sync_message.cc)
    target_include_directories(channel_reader_fuzzer PRIVATE ${ZUVO_ROOT} ${ZUVO_BASE_SRC})
    target_compile_options(channel_reader_fuzzer PRIVATE
      -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
    target_link_options(channel_reader_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(channel_reader_fuzzer PRIVATE zuvo_base)
    if(ZUVO_TESTS)
      add_test(NAME channel_reader_fuzzer_corpus
               COMMAND channel_reader_fuzzer -runs=0 ${ZUVO_FUZZ_CORPUS}/channel_reader_fuzzer)
      set_tests_properties(channel_reader_fuzzer_corpus PROPERTIES TIMEOUT 120)
    endif()
  endif()
endif()
