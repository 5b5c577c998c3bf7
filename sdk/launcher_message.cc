// The message exchange with the launcher: envelopes out on the command line,
// envelopes in through the IPC service.
#include <string_view>
#include <utility>

#include "base/logging.h"
#include "sdk/host_text.h"
#include "sdk/launcher_envelope.h"
#include "sdk/sdk_state.h"

namespace sdk {

bool SdkState::SendMessageRequest(int32_t message_id, const std::u16string& content,
                                  bool create, const std::u16string& from) {
  LaunchArgs args;
  {
    base::AutoLock hold(lock_);
    if (oem_id_.empty()) return false;
    args.Set(kGameIdSwitch, kDefaultGameId);
    AddCommonSwitchesLocked(from, UserOrGuestLocked(), &args);
  }
  const std::u16string text = WriteLauncherEnvelope(message_id, content);
  if (!text.empty()) args.Set(kMsgSwitch, text);
  return Launch(std::move(args), create);
}

bool SdkState::OnLauncherMessage(const void* data, unsigned int size, int sender_id) {
  if (data == nullptr) return false;
  LauncherEnvelope envelope =
      ReadLauncherEnvelope(std::string_view(static_cast<const char*>(data), size));
  if (!envelope.parsed) {
    bool first;
    {
      base::AutoLock hold(lock_);
      first = senders_logged_as_not_json_.insert(sender_id).second;
    }
    // Never the content: it may carry what the launcher did not mean to show.
    if (first) {
      LOG(WARNING) << "launcher message from " << sender_id << " is not JSON (" << size
                   << " bytes); taken as id 0, and later ones from it are not logged";
    }
  }
  // Anything that yields no 32-bit id (not an object, a "message_id" that is
  // a string, an array, an object or a number out of range) counts as id 0,
  // as a body that does not parse at all does.
  if (envelope.root == LauncherEnvelope::Root::kOther) {
    LOG(WARNING) << "launcher message that is not a JSON object; taken as id 0";
  } else if (!envelope.id_valid) {
    LOG(WARNING) << "launcher message with a \"message_id\" that is not a 32-bit "
                    "integer; taken as id 0";
  }
  const int id = envelope.message_id;
  std::u16string content = std::move(envelope.content);

  LoginCallback login;
  EventListener listener;
  bool rewrite;
  {
    base::AutoLock hold(lock_);
    login = login_callback_;
    listener = event_listener_;
    rewrite = oem_id_ == kRewriteLoginOemId;
  }

  if (id == LOGIN_MESSAGE_ID && login != nullptr) {
    if (rewrite) {
      for (char16_t& c : content) {
        if (c == u'&') c = u';';
      }
      for (char16_t& c : content) {
        if (c == u':') c = u'=';
      }
    }
    return login(ToHostText(content)) != 0;
  }

  if (id == RELAUNCH_PENDING_MESSAGE_ID) {
    {
      base::AutoLock hold(lock_);
      last_launch_tick_ = 0;
    }
    ReissuePending(nullptr);
    // The relaunch may have called the host (a ticket request) meanwhile.
    base::AutoLock hold(lock_);
    listener = event_listener_;
  }

  if (listener == nullptr) return false;
  return listener(id, ToHostText(content));
}

bool SdkState::OnServiceMessage(void* context, int sender_id, void* data,
                                unsigned int size) {
  // Nothing may unwind into the IPC module.
  try {
    return static_cast<SdkState*>(context)->OnLauncherMessage(data, size, sender_id);
  } catch (...) {
    return false;
  }
}

}  // namespace sdk
