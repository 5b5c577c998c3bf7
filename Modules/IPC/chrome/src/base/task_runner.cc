// The non-virtual posting forms and the destruction path of task runners.
#include "base/task_runner.h"

namespace base {

void TaskRunnerTraits::Destruct(const TaskRunner* task_runner) {
  // The count has reached zero, so no other holder can observe the object
  // any more; OnDestruct decides on which thread it dies.
  const_cast<TaskRunner*>(task_runner)->OnDestruct();
}

TaskRunner::TaskRunner() = default;
TaskRunner::~TaskRunner() = default;

bool TaskRunner::PostTask(const TaskLocation& from_here, const Closure& task) {
  return PostDelayedTask(from_here, task, static_cast<int64_t>(0));
}

void TaskRunner::OnDestruct() { delete this; }

bool SequencedTaskRunner::PostNonNestableTask(const TaskLocation& from_here,
                                              const Closure& task) {
  return PostNonNestableDelayedTask(from_here, task, static_cast<int64_t>(0));
}

SequencedTaskRunner::~SequencedTaskRunner() = default;
SingleThreadTaskRunner::~SingleThreadTaskRunner() = default;

}  // namespace base
