// One fuzz input through the channel reader: the bytes after the first are a
// peer's byte stream, cut into reads of varying size and dispatched as a pipe
// channel would (hellos with pid and secret, a validating server, overlapped
// or immediate reads); every message received is then read field by field
// with PickleIterator, copied, rebuilt and answered as a sync request.
// Shared by the libFuzzer target and the gtest that replays the corpus.
#ifndef ZUVO_FUZZ_CHANNEL_READER_FUZZ_H_
#define ZUVO_FUZZ_CHANNEL_READER_FUZZ_H_

#include <cstddef>
#include <cstdint>

namespace zuvo_fuzz {

// Runs one input. False when an invariant of the framing or of the reads
// broke (the fuzzer treats that as a crash); bad input alone is no failure.
bool RunChannelReaderInput(const uint8_t* data, size_t size);

}  // namespace zuvo_fuzz

#endif  // ZUVO_FUZZ_CHANNEL_READER_FUZZ_H_
