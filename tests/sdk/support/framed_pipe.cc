/*
 * Moves whole messages over a byte pipe with overlapped connect, read and write operations. Send
 * adds an encoded frame to outbox_, and FlushWrites starts a write when none is outstanding; reads
 * fill inbox_, from which TakeFrame cuts frames. The owner passes completion packets to OnPacket,
 * which starts the next operation. Once set, broken_ is not reset, and it stops new reads and
 * writes.
 */
#include "sdk/support/framed_pipe.h"

#include <utility>

#include "Platform/win_error.h"

namespace zuvo_test {

// The lowest byte goes first: a 300-byte payload starts with 2C 01 00 00.
std::string EncodeFrame(const std::string& payload) {
  const uint32_t size = static_cast<uint32_t>(payload.size());
  std::string frame;
  for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<char>(size >> shift));
  return frame + payload;
}

std::string JoinFields(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out.push_back('\0');
    out += fields[i];
  }
  return out;
}

std::vector<std::string> SplitFields(const std::string& payload) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t nul = payload.find('\0', start);
    // When no NUL is left, npos - start exceeds the rest and substr clips it. An empty payload
    // thus gives one empty field.
    fields.push_back(payload.substr(start, nul - start));
    if (nul == std::string::npos) return fields;
    start = nul + 1;
  }
}

FramedPipe::FramedPipe(std::unique_ptr<platform::NamedPipe> pipe,
                       platform::CompletionPort* port, uintptr_t key)
    : pipe_(std::move(pipe)), key_(key) {
  if (pipe_ == nullptr || !port->Associate(pipe_.get(), key_)) {
    broken_ = true;
    return;
  }
  if (!pipe_->is_server()) {
    connected_ = true;
    StartReading();
  }
}

bool FramedPipe::Listen() {
  if (broken_) return false;
  pipe_->Connect(&connect_op_);
  const uint32_t error = platform::GetLastIoError();
  if (error == platform::kErrorIoPending) return true;
  // The client got in before Connect, so no packet for connect_op_ follows and the steps of
  // OnPacket are taken here.
  if (error == platform::kErrorPipeConnected) {
    connected_ = true;
    StartReading();
    FlushWrites();
    return true;
  }
  broken_ = true;
  return false;
}

void FramedPipe::Send(const std::string& payload) {
  outbox_ += EncodeFrame(payload);
  FlushWrites();
}

void FramedPipe::OnPacket(const platform::CompletionPacket& packet) {
  if (packet.overlapped == &connect_op_) {
    if (packet.error != 0) {
      broken_ = true;
      return;
    }
    connected_ = true;
    StartReading();
    FlushWrites();
  } else if (packet.overlapped == &read_op_) {
    reading_ = false;
    if (packet.error != 0 || packet.bytes == 0) {
      broken_ = true;  // the peer has gone
      return;
    }
    inbox_.append(read_buffer_, packet.bytes);
    StartReading();
  } else if (packet.overlapped == &write_op_) {
    writing_ = false;
    in_flight_.clear();
    if (packet.error != 0) {
      broken_ = true;
      return;
    }
    FlushWrites();
  }
}

// Does not look at broken_, so frames received before the peer left can still be taken.
bool FramedPipe::TakeFrame(std::string* payload) {
  if (inbox_.size() < 4) return false;
  uint32_t size = 0;
  // The unsigned char cast keeps a byte such as 0x80 from sign-extending over the higher bits.
  for (int i = 0; i < 4; ++i)
    size |= static_cast<uint32_t>(static_cast<unsigned char>(inbox_[i])) << (8 * i);
  if (size > kMaxFrameSize) {
    broken_ = true;
    inbox_.clear();
    return false;
  }
  if (inbox_.size() - 4 < size) return false;
  payload->assign(inbox_, 4, size);
  inbox_.erase(0, 4 + size);
  return true;
}

void FramedPipe::Close() {
  // Keeps a late packet from starting a read or write on the pipe that is reset next.
  broken_ = true;
  pipe_.reset();
}

void FramedPipe::StartReading() {
  if (!connected_ || reading_ || broken_) return;
  reading_ = true;
  if (!pipe_->Read(read_buffer_, sizeof(read_buffer_), &read_op_) &&
      platform::GetLastIoError() != platform::kErrorIoPending) {
    reading_ = false;
    broken_ = true;
  }
}

void FramedPipe::FlushWrites() {
  if (!connected_ || writing_ || broken_ || outbox_.empty()) return;
  // The bytes must stay put until the write completes, so later sends collect in outbox_ and leave
  // together in the next write.
  in_flight_.swap(outbox_);
  outbox_.clear();
  writing_ = true;
  if (!pipe_->Write(in_flight_.data(), static_cast<uint32_t>(in_flight_.size()), &write_op_) &&
      platform::GetLastIoError() != platform::kErrorIoPending) {
    writing_ = false;
    broken_ = true;
  }
}

}  // namespace zuvo_test
