// The channel proxy (see ipc_channel_proxy.h).
#include "ipc/ipc_channel_proxy.h"

#include <cstddef>
#include <utility>

#include "base/bind.h"
#include "base/location.h"
#include "base/message_loop_proxy.h"

namespace IPC {

//------------------------------------------------------------------------------
// MessageFilter

void ChannelProxy::MessageFilterTraits::Destruct(const MessageFilter* filter) {
  filter->OnDestruct();
}

ChannelProxy::MessageFilter::MessageFilter() {}

ChannelProxy::MessageFilter::~MessageFilter() {}

void ChannelProxy::MessageFilter::OnFilterAdded(Channel* /*channel*/) {}

void ChannelProxy::MessageFilter::OnFilterRemoved() {}

void ChannelProxy::MessageFilter::OnChannelConnected(int32_t /*peer_pid*/) {}

void ChannelProxy::MessageFilter::OnChannelError() {}

void ChannelProxy::MessageFilter::OnChannelClosing() {}

// A filter that does not override this lets every message pass on to the next filter and then to
// the listener.
bool ChannelProxy::MessageFilter::OnMessageReceived(const Message& /*message*/) {
  return false;
}

void ChannelProxy::MessageFilter::OnMessagesDispatched() {}

void ChannelProxy::MessageFilter::OnDestruct() const { delete this; }

//------------------------------------------------------------------------------
// Context

ChannelProxy::Context::Context(Channel::Listener* listener,
                               base::SingleThreadTaskRunner* ipc_task_runner)
    : listener_task_runner_(base::MessageLoopProxy::current()),
      listener_(listener),
      ipc_task_runner_(ipc_task_runner),
      pipe_created_(false),
      pipe_error_(0),
      channel_connected_called_(false),
      peer_pid_(0) {}

ChannelProxy::Context::~Context() {}

void ChannelProxy::Context::CreateChannel(const ChannelHandle& channel_handle,
                                          Channel::Mode mode) {
  // The context passes itself as the listener, so the channel's events arrive here first, on the
  // IO thread, and are relayed from here.
  channel_.reset(new Channel(channel_handle, mode, this));
  // Copied out while this thread still has the channel to itself. The proxy's pipe_created and
  // pipe_error read these copies, because channel_ belongs to the IO thread once the opening task
  // is posted.
  pipe_created_ = channel_->has_pipe();
  pipe_error_ = channel_->pipe_error();
}

bool ChannelProxy::Context::TryFilters(const Message& message) {
  // Filters are asked in the order they were installed, and the first to return true ends the
  // search.
  for (size_t i = 0; i < filters_.size(); ++i) {
    if (filters_[i]->OnMessageReceived(message)) return true;
  }
  return false;
}

bool ChannelProxy::Context::OnMessageReceived(const Message& message) {
  if (!TryFilters(message)) OnMessageReceivedNoFilter(message);
  return true;
}

void ChannelProxy::Context::OnMessagesDispatched() {
  for (size_t i = 0; i < filters_.size(); ++i) filters_[i]->OnMessagesDispatched();
}

void ChannelProxy::Context::OnMessageReceivedNoFilter(const Message& message) {
  // The received message is a view over the channel's buffer: the task
  // carries a copy, charged to the channel's receive budget until the task
  // is gone.
  Message copy(message);
  if (channel_) copy.set_charge(channel_->ChargeReceived(message));
  listener_task_runner_->PostTask(
      TASK_LOCATION("IPC::ChannelProxy::Context::OnMessageReceivedNoFilter", 97),
      base::Bind(&Context::OnDispatchMessage, this, copy));
}

void ChannelProxy::Context::OnChannelConnected(int32_t /*peer_pid*/) {
  // Filters added before the connection see it too.
  OnAddFilter();

  // The new filters were installed while peer_pid_ was still 0, so on the first hello OnAddFilter
  // did not call their OnChannelConnected. The loop below tells old and new filters alike, once
  // each. Storing the pid before OnAddFilter would notify the new ones twice.
  int32_t pid = channel_->peer_pid();
  __atomic_store_n(&peer_pid_, pid, __ATOMIC_RELEASE);
  for (size_t i = 0; i < filters_.size(); ++i) filters_[i]->OnChannelConnected(pid);

  listener_task_runner_->PostTask(
      TASK_LOCATION("IPC::ChannelProxy::Context::OnChannelConnected", 116),
      base::Bind(&Context::OnDispatchConnected, this));
}

void ChannelProxy::Context::OnChannelError() {
  for (size_t i = 0; i < filters_.size(); ++i) filters_[i]->OnChannelError();

  // Posted behind the messages already on their way to the listener, so it receives those before
  // it hears of the error. The channel itself stays in place until OnChannelClosed.
  listener_task_runner_->PostTask(
      TASK_LOCATION("IPC::ChannelProxy::Context::OnChannelError", 126),
      base::Bind(&Context::OnDispatchError, this));
}

void ChannelProxy::Context::OnChannelOpened() {
  // Held until OnChannelClosed, so that the channel's completions always
  // find their listener.
  AddRef();

  // In the task that connects: a waiting client's hello and requests are
  // read only after this task, so these filters answer them.
  if (channel_ && channel_->has_pipe()) {
    for (size_t i = 0; i < opening_filters_.size(); ++i) filters_.push_back(opening_filters_[i]);
  }
  // Drops the second set of references, so that removing a filter from filters_ later can release
  // it. Without a pipe this lets go of filters that were never installed.
  opening_filters_.clear();

  if (!channel_ || !channel_->Connect()) {
    // A failed Connect leaves channel_ and the reference taken above in place; OnChannelClosed
    // gives up both.
    OnChannelError();
    return;
  }

  for (size_t i = 0; i < filters_.size(); ++i) filters_[i]->OnFilterAdded(channel_.get());
  direct_.Publish(channel_->direct_writer());
}

void ChannelProxy::Context::OnChannelClosed() {
  // A null channel_ marks the context as closed. Close followed by the proxy's destructor posts
  // this task twice; the second run stops here, so Release is not called a second time.
  if (!channel_) return;

  for (size_t i = 0; i < filters_.size(); ++i) {
    filters_[i]->OnChannelClosing();
    filters_[i]->OnFilterRemoved();
  }
  filters_.clear();
  // Destroyed after the filters' last calls, which may still use the channel, and before Release,
  // because the channel holds a plain pointer to this context as its listener.
  channel_.reset();

  // Drops the reference of OnChannelOpened; the running task still holds one.
  Release();
}

// Tasks already posted to the listener thread still run, but each tests listener_ first. No lock
// is needed because those tasks and this call share one thread.
void ChannelProxy::Context::Clear() { listener_ = nullptr; }

void ChannelProxy::Context::OnSendMessage(scoped_ptr<Message> message) {
  // A send can still be queued when the channel is closed. The scoped_ptr then destroys the
  // message on return.
  if (!channel_) {
    OnChannelClosed();
    return;
  }
  // release() hands the message over whatever the result, so a failed send must not delete it
  // here.
  if (!channel_->Send(message.release())) OnChannelError();
}

void ChannelProxy::Context::QueueSend(Message* message) {
  // A task is posted only when Push asks for one; otherwise the task already due takes this
  // message in its batch.
  if (outgoing_.Push(std::unique_ptr<Message>(message), &PackInto)) PostSendQueued();
}

void ChannelProxy::Context::QueuePacked(const PackableMessage& message, ByteBudget* budget,
                                        size_t charge) {
  if (PushPacked(&outgoing_, message, budget, charge, direct_.get())) PostSendQueued();
}

void ChannelProxy::Context::PostSendQueued() {
  ipc_task_runner_->PostTask(TASK_LOCATION("IPC::ChannelProxy::Send", 350),
                             base::Bind(&Context::OnSendQueued, this));
}

void ChannelProxy::Context::OnSendQueued() {
  outgoing_.Drain([this](std::unique_ptr<Message>& message) { OnSendMessage(std::move(message)); });
}

void ChannelProxy::Context::AddFilter(MessageFilter* filter) {
  base::AutoLock lock(pending_filters_lock_);
  pending_filters_.push_back(make_scoped_refptr(filter));
  ipc_task_runner_->PostTask(TASK_LOCATION("IPC::ChannelProxy::Context::AddFilter", 217),
                             base::Bind(&Context::OnAddFilter, this));
}

void ChannelProxy::Context::OnAddFilter() {
  std::vector<scoped_refptr<MessageFilter>> new_filters;
  {
    base::AutoLock lock(pending_filters_lock_);
    // One run takes everything pending: after two quick AddFilter calls the first task may install
    // both filters and the second finds an empty list. Swapping the list out also lets a filter
    // call AddFilter from its callbacks without meeting the held lock.
    new_filters.swap(pending_filters_);
  }

  const int32_t pid = peer_pid();
  for (size_t i = 0; i < new_filters.size(); ++i) {
    filters_.push_back(new_filters[i]);
    if (channel_) new_filters[i]->OnFilterAdded(channel_.get());
    // A filter added after the hello catches up here; with pid 0 it waits for OnChannelConnected.
    // The test is against 0, not for a positive value, because -1 stands for a hello without a pid
    // and counts as connected.
    if (pid != 0) new_filters[i]->OnChannelConnected(pid);
  }
}

void ChannelProxy::Context::OnRemoveFilter(MessageFilter* filter) {
  for (size_t i = 0; i < filters_.size(); ++i) {
    if (filters_[i].get() == filter) {
      // Keep it alive through the call: the list may hold the last reference.
      scoped_refptr<MessageFilter> removed = filters_[i];
      filters_.erase(filters_.begin() + static_cast<std::ptrdiff_t>(i));
      removed->OnFilterRemoved();
      return;
    }
  }
}

void ChannelProxy::Context::OnDispatchMessage(const Message& message) {
  if (!listener_) return;
  // Makes sure the listener hears of the connection before its first message, whichever task runs
  // first.
  OnDispatchConnected();
  // The connect notification may have detached the listener.
  if (listener_) listener_->OnMessageReceived(message);
}

void ChannelProxy::Context::OnDispatchConnected() {
  if (channel_connected_called_) return;
  // Set before the call, so that a dispatch nested inside the listener's handler does not notify
  // it again.
  channel_connected_called_ = true;
  if (listener_) listener_->OnChannelConnected(peer_pid());
}

void ChannelProxy::Context::OnDispatchError() {
  if (listener_) listener_->OnChannelError();
}

//------------------------------------------------------------------------------
// ChannelProxy

ChannelProxy::ChannelProxy(const ChannelHandle& channel_handle, Channel::Mode mode,
                           Channel::Listener* listener,
                           base::SingleThreadTaskRunner* ipc_task_runner,
                           const FilterList& filters)
    : context_(new Context(listener, ipc_task_runner)) {
  Init(channel_handle, mode, true, filters);
}

ChannelProxy::ChannelProxy(Context* context) : context_(context) {}

ChannelProxy::~ChannelProxy() { Close(); }

void ChannelProxy::Init(const ChannelHandle& channel_handle, Channel::Mode mode,
                        bool create_pipe_now, const FilterList& filters) {
  if (create_pipe_now) context_->CreateChannel(channel_handle, mode);
  context_->opening_filters_ = filters;
  // Posting hands channel_ and opening_filters_ to the IO thread. They have no lock, so they must
  // be filled in before this and left alone by this thread afterwards.
  context_->ipc_task_runner()->PostTask(
      TASK_LOCATION("IPC::ChannelProxy::Init", 323),
      base::Bind(&Context::OnChannelOpened, context_.get()));
}

void ChannelProxy::Close() {
  context_->Clear();
  if (context_->ipc_task_runner()) {
    // Runs behind the send tasks already posted, so messages this thread sent before Close are
    // still handed to the channel.
    context_->ipc_task_runner()->PostTask(
        TASK_LOCATION("IPC::ChannelProxy::Close", 336),
        base::Bind(&Context::OnChannelClosed, context_.get()));
  }
}

bool ChannelProxy::Send(Message* message) {
  context_->QueueSend(message);
  // True means queued, not written. A later failure reaches the listener as OnChannelError.
  return true;
}

bool ChannelProxy::SendPacked(const PackableMessage& message, ByteBudget* budget,
                              size_t charge) {
  context_->QueuePacked(message, budget, charge);
  return true;
}

bool ChannelProxy::PostSendToIO(Message* message) {
  // Skips the batch queue, so order against Send is not kept. If Send queues A, this posts B and
  // Send then adds C before the IO thread runs, C joins A's batch and goes out before B.
  return context_->ipc_task_runner()->PostTask(
      TASK_LOCATION("IPC::ChannelProxy::Send", 350),
      base::Bind(&Context::OnSendMessage, context_.get(),
                 base::Passed(scoped_ptr<Message>(message))));
}

void ChannelProxy::AddFilter(MessageFilter* filter) { context_->AddFilter(filter); }

bool ChannelProxy::pipe_created() const { return context_->pipe_created_; }

uint32_t ChannelProxy::pipe_error() const { return context_->pipe_error_; }

void ChannelProxy::RemoveFilter(MessageFilter* filter) {
  // The task's own reference keeps the filter alive until it has been looked up by address.
  context_->ipc_task_runner()->PostTask(
      TASK_LOCATION("IPC::ChannelProxy::RemoveFilter", 362),
      base::Bind(&Context::OnRemoveFilter, context_.get(),
                 scoped_refptr<MessageFilter>(filter)));
}

}  // namespace IPC
