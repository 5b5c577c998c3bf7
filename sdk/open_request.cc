// Game and web-page open requests, the ticket answer and the re-issue of the
// held-back request.
#include <utility>

#include "sdk/open_request_util.h"
#include "sdk/sdk_state.h"
#include "sdk/text_util.h"

namespace sdk {

void SdkState::AddCommonSwitchesLocked(const std::u16string& from,
                                       const std::u16string& user, LaunchArgs* args) {
  args->Set(kFromSwitch, from);
  args->Set(kUidSwitch, user);
  args->Set(kSdkStartSwitch, UInt64ToString16(env_.tick_count()));
  args->Set(kOemIdSwitch, oem_id_);
  if (!cookie_.empty()) {
    args->Set(kCookieSwitch, cookie_);
  } else if (!token_.empty() && !app_id_.empty()) {
    args->Set(kTokenSwitch, token_);
    args->Set(kAppIdSwitch, app_id_);
  }
}

bool SdkState::OpenGameRequest(const std::u16string& guest_user,
                               const std::u16string& suffix,
                               const std::u16string& game_id,
                               const std::u16string& from) {
  LaunchArgs args;
  for (const std::u16string& id : SplitGameIds(game_id, suffix))
    args.Set(kGameIdSwitch, id);
  {
    base::AutoLock hold(lock_);
    AddCommonSwitchesLocked(from, guest_user.empty() ? UserOrGuestLocked() : guest_user,
                            &args);
  }
  return Launch(std::move(args), true);
}

bool SdkState::OpenUrlRequest(const std::u16string& from, const std::u16string& url) {
  if (url.empty()) return false;
  LaunchArgs args;
  args.Set(kGameIdSwitch, UrlGameId(url));
  {
    base::AutoLock hold(lock_);
    AddCommonSwitchesLocked(from, UserOrGuestLocked(), &args);
  }
  return Launch(std::move(args), true);
}

int SdkState::SetTicket(const std::u16string& ticket) {
  if (ticket.empty()) return 0;
  ReissuePending([&ticket](LaunchArgs* args) { args->Set(kTicketSwitch, ticket); });
  return 1;
}

void SdkState::ReissuePending(const std::function<void(LaunchArgs*)>& amend) {
  LaunchArgs args;
  uint64_t issued;
  {
    base::AutoLock hold(lock_);
    if (pending_.empty()) return;
    if (amend) amend(&pending_);
    args = pending_;
    issued = ++pending_serial_;
  }
  // A launch that held the request back again (throttle, ticket) left it in
  // pending for the next re-issue; anything else used it up. Either way a
  // request that another thread parked meanwhile stays.
  uint64_t parked = 0;
  LaunchImpl(std::move(args), true, &parked);
  base::AutoLock hold(lock_);
  if (parked == 0 && pending_serial_ == issued) ClearPendingLocked();
}

}  // namespace sdk
