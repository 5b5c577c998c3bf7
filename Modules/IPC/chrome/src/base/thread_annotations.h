// The lock annotations (GUARDED_BY, REQUIRES, ACQUIRED_BEFORE, ...) as the
// runtime and everything above it include them. They are defined in the
// platform layer, whose own mutexes carry them too.
#ifndef BASE_THREAD_ANNOTATIONS_H_
#define BASE_THREAD_ANNOTATIONS_H_

#include "Platform/thread_annotations.h"

#endif  // BASE_THREAD_ANNOTATIONS_H_
