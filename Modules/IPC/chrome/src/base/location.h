// TaskLocation: where a task was posted. Every posted task carries one, by
// value, for diagnostics only; nothing reads it back to make a decision.
//
//   loop->PostTask(TASK_LOCATION("IPC::ChannelProxy::Send", kSendLine), closure);
//
// The line is the posting line that this system's documented design fixes for
// that post where there is one (a constant beside the posting code says so;
// it is no line of our file), and __LINE__ for posts of our own.
//
// The strings must be static (literals): the record is copied freely and
// outlives the posting frame.
#ifndef ZUVO_BASE_LOCATION_H_
#define ZUVO_BASE_LOCATION_H_

#include <cstdint>

struct TaskLocation {
  const char* function = nullptr;     // "Class::Method" of the posting code
  const char* file = nullptr;         // source path of the posting code
  int32_t line = 0;                   // line of the posting code
  const void* return_address = nullptr;  // where the posting code resumes
};

namespace base {
namespace internal {

// The address at which the calling code resumes after this call. Out of line
// on purpose: it reports its own return address.
const void* GetProgramCounter();

}  // namespace internal
}  // namespace base

// Fills a TaskLocation at the posting site: the given name and line, the
// site's file and an address inside the posting code.
#define TASK_LOCATION(function_name, line_number)                       \
  ::TaskLocation {                                                      \
    (function_name), __FILE__, static_cast<int32_t>(line_number),       \
        ::base::internal::GetProgramCounter()                           \
  }

#endif  // ZUVO_BASE_LOCATION_H_
