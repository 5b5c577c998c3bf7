// The process's standard input as bytes, for tools that take a message from
// a pipe or a file (zuvoipc send -).
//
// Thread rules: one caller at a time; it blocks until the input ends.
// Platform differences: none in what is returned; on Windows the handle is
// read as it is, so no line ending or Ctrl-Z is translated.
#ifndef ZUVO_PLATFORM_STD_INPUT_H_
#define ZUVO_PLATFORM_STD_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Appends what standard input holds until its end to `*out`, at most
// `max_bytes`. True at the end of the input; false with `*error` (a
// win_error.h code) when it cannot be read, or with kErrorMoreData when it
// holds more than `max_bytes`.
bool ReadStandardInput(size_t max_bytes, std::string* out, uint32_t* error);

}  // namespace platform

#endif  // ZUVO_PLATFORM_STD_INPUT_H_
