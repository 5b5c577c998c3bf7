// The hosts' iterators over their channels: the server's walks a snapshot of
// its table taken at creation, in ascending id order; the client's yields
// its worker channel once. Neither owns what it returns beyond the
// iterator's own references.
//
// Threads: the server's is made on MAIN (the table is MAIN's); either may
// then be walked on one thread at a time.
#ifndef ZUVO_IPC_CHANNEL_IPC_HOSTITERATORS_H_
#define ZUVO_IPC_CHANNEL_IPC_HOSTITERATORS_H_

#include "Channel/IPC_ChannelHostImpl.h"
#include "Channel/IPC_WorkerChannels.h"

class IPC_ServerChannelHost::IteratorImpl : public IPC_ChannelHost::Iterator {
 public:
  explicit IteratorImpl(const IPC_WorkerChannels::Table& channels)
      : channels_(channels), next_(channels_.begin()) {}

  IPC_ChannelBase* Next() override {
    if (next_ == channels_.end()) return nullptr;
    IPC_ChannelBase* channel = next_->second.get();
    ++next_;
    return channel;
  }

 private:
  const IPC_WorkerChannels::Table channels_;
  IPC_WorkerChannels::Table::const_iterator next_;
};

class IPC_ClientChannelHost::IteratorImpl : public IPC_ChannelHost::Iterator {
 public:
  explicit IteratorImpl(const scoped_refptr<IPC_ClientChannel>& channel)
      : channel_(channel), returned_(false) {}

  IPC_ChannelBase* Next() override {
    if (returned_) return nullptr;
    returned_ = true;
    return channel_.get();
  }

 private:
  const scoped_refptr<IPC_ClientChannel> channel_;
  bool returned_;
};

#endif  // ZUVO_IPC_CHANNEL_IPC_HOSTITERATORS_H_
