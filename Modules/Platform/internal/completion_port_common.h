// What every port's completion_port.cc shares: the thread's last I/O error,
// the bookkeeping of IoHandle (the list of operations a handle has
// outstanding, threaded through their Overlapped records, and their
// completion by hand) and the CompletionPort calls that only forward to the
// port core. Included by exactly one source file of each port, after the
// port's own PortCore, which must offer valid(), mutex() (the lock that
// guards the lists), PushLocked(packet) (queue a packet, lock held),
// Wait(timeout, packet) and Shutdown(). Each port defines CompletionPort::Post.
#ifndef ZUVO_PLATFORM_INTERNAL_COMPLETION_PORT_COMMON_H_
#define ZUVO_PLATFORM_INTERNAL_COMPLETION_PORT_COMMON_H_

#include <memory>

#include "Platform/completion_port.h"
#include "Platform/internal/mutex.h"
#include "Platform/win_error.h"

namespace platform {

namespace {

thread_local uint32_t t_last_io_error = 0;

// Unlinks `o` from the list [*first, *last]. REQUIRES: the port lock held.
void Unlink(Overlapped* o, Overlapped** first, Overlapped** last) {
  if (o->internal_prev)
    o->internal_prev->internal_next = o->internal_next;
  else
    *first = o->internal_next;
  if (o->internal_next)
    o->internal_next->internal_prev = o->internal_prev;
  else
    *last = o->internal_prev;
  o->internal_prev = nullptr;
  o->internal_next = nullptr;
  o->internal_handle = nullptr;
  o->internal_reserved = 0;
}

}  // namespace

uint32_t GetLastIoError() { return t_last_io_error; }
void SetLastIoError(uint32_t error) { t_last_io_error = error; }

IoHandle::IoHandle() = default;

IoHandle::~IoHandle() {
  if (!core_) return;
  internal::MutexHold hold(core_->mutex());
  while (first_) {
    Overlapped* o = first_;
    Unlink(o, &first_, &last_);
    core_->PushLocked({key_, o, 0, kErrorOperationAborted});
  }
}

bool IoHandle::associated() const { return core_ != nullptr; }

bool IoHandle::CancelIo() {
  if (!core_) return true;  // Nothing can be outstanding.
  OnCancelIo();
  internal::MutexHold hold(core_->mutex());
  while (first_) {
    Overlapped* o = first_;
    Unlink(o, &first_, &last_);
    core_->PushLocked({key_, o, 0, kErrorOperationAborted});
  }
  return true;
}

bool IoHandle::BeginOperation(Overlapped* overlapped, uint32_t* error) {
  if (!core_ || !overlapped) {
    *error = kErrorInvalidParameter;
    return false;
  }
  internal::MutexHold hold(core_->mutex());
  if (overlapped->internal_handle != nullptr) {
    *error = kErrorInvalidParameter;
    return false;
  }
  overlapped->internal_handle = this;
  overlapped->internal_prev = last_;
  overlapped->internal_next = nullptr;
  if (last_)
    last_->internal_next = overlapped;
  else
    first_ = overlapped;
  last_ = overlapped;
  return true;
}

bool IoHandle::DiscardOperation(Overlapped* overlapped) {
  if (!core_ || !overlapped) return false;
  internal::MutexHold hold(core_->mutex());
  if (overlapped->internal_handle != this) return false;
  Unlink(overlapped, &first_, &last_);
  return true;
}

bool IoHandle::CompleteOperation(Overlapped* overlapped, uint32_t bytes, uint32_t error) {
  if (!core_ || !overlapped) return false;
  internal::MutexHold hold(core_->mutex());
  if (overlapped->internal_handle != this) return false;
  Unlink(overlapped, &first_, &last_);
  core_->PushLocked({key_, overlapped, error ? 0 : bytes, error});
  return true;
}

bool IoHandle::IsOutstanding(const Overlapped* overlapped) const {
  if (!core_ || !overlapped) return false;
  internal::MutexHold hold(core_->mutex());
  return overlapped->internal_handle == this;
}

// CompletionPort --------------------------------------------------------------

CompletionPort::CompletionPort() : core_(std::make_shared<internal::PortCore>()) {}

CompletionPort::~CompletionPort() {
  if (core_->valid()) core_->Shutdown();
}

bool CompletionPort::valid() const { return core_->valid(); }

bool CompletionPort::Associate(IoHandle* handle, uintptr_t key) {
  if (!core_->valid() || !handle) {
    SetLastIoError(kErrorInvalidParameter);
    return false;
  }
  internal::MutexHold hold(core_->mutex());
  if (handle->core_) {
    SetLastIoError(kErrorInvalidParameter);
    return false;
  }
  handle->core_ = core_;
  handle->key_ = key;
  return true;
}

bool CompletionPort::Wait(int64_t timeout_ms, CompletionPacket* packet) {
  if (!core_->valid()) {
    SetLastIoError(kErrorInvalidHandle);
    return false;
  }
  if (!core_->Wait(timeout_ms, packet)) {
    SetLastIoError(kWaitTimeout);
    return false;
  }
  SetLastIoError(packet->error);
  return true;
}

}  // namespace platform

#endif  // ZUVO_PLATFORM_INTERNAL_COMPLETION_PORT_COMMON_H_
