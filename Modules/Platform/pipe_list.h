// Which named pipes are live: for tools that show a user what runs (zuvoipc
// list). A pipe is live while some process has a server instance of it (on
// Linux: while its instance lock is held; a closed instance whose waiting
// clients linger counts too).
//
// Thread rules: any thread; nothing is kept between calls.
#ifndef ZUVO_PLATFORM_PIPE_LIST_H_
#define ZUVO_PLATFORM_PIPE_LIST_H_

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The names (the text after "\\.\pipe\", as the server gave it) of the pipes
// of this user that are live now, sorted, each once. A pipe being created or
// closed at this moment may be missed or still listed. True with an empty
// list when there is no runtime directory yet; false with `*error` (a
// win_error.h code) when it cannot be read.
bool ListLivePipeNames(std::vector<std::string>* names, uint32_t* error);

}  // namespace platform

#endif  // ZUVO_PLATFORM_PIPE_LIST_H_
