// libFuzzer entry point over RunChannelReaderInput.
#include <cstddef>
#include <cstdint>

#include "fuzz/channel_reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Unlike an assert, the trap also fires under NDEBUG, so libFuzzer saves the input.
  if (!zuvo_fuzz::RunChannelReaderInput(data, size)) __builtin_trap();
  return 0;
}
