// Starting the launcher process: where the launcher lies and how its command
// line reaches it. The launch decisions (credentials, throttle) are
// SdkState::Launch. Stateless; any thread.
#ifndef ZUVO_SDK_LAUNCH_H_
#define ZUVO_SDK_LAUNCH_H_

#include <string>

#include "sdk/launch_args.h"

namespace sdk {

// The launcher's full path: kLauncherFileName in the directory of the SDK
// library, or of the host executable when the SDK code is linked into some
// other module. Empty when neither directory is known.
std::string LauncherPath();

// Starts the launcher with the command line of `args` as its one argument (in
// UTF-8) and does not wait for it. Where command lines are public (Linux) the
// secret switches keep only their names there and their values travel in the
// launcher's environment (kSecretSwitches); a secret's variable that the host
// has is taken out when the request does not carry that secret. False when
// the launcher file does not exist, the command line has
// kLauncherCommandLineLimit UTF-16 units or more, or the program could not be
// executed.
bool StartLauncherProcess(const LaunchArgs& args);

}  // namespace sdk

#endif  // ZUVO_SDK_LAUNCH_H_
