#include "sdk/launch_args.h"

#include "sdk/text_util.h"

namespace sdk {
namespace {

// Appends `text` as one double-quoted token that an argv parser following
// the common command-line rules reads back unchanged.
void AppendQuoted(const std::u16string& text, std::u16string* out) {
  out->push_back(u'"');
  size_t backslashes = 0;
  for (char16_t c : text) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') {
      // Each backslash before a quote must be escaped, and so must the quote.
      out->append(2 * backslashes + 1, u'\\');
    } else {
      out->append(backslashes, u'\\');
    }
    backslashes = 0;
    out->push_back(c);
  }
  // Backslashes before the closing quote would otherwise escape it.
  out->append(2 * backslashes, u'\\');
  out->push_back(u'"');
}

// A blank, then `text` quoted.
void AppendToken(const std::u16string& text, std::u16string* out) {
  out->push_back(u' ');
  AppendQuoted(text, out);
}

bool IsSecret(const std::u16string& key) {
  for (const SecretSwitch& secret : kSecretSwitches) {
    if (key == secret.name) return true;
  }
  return false;
}

}  // namespace

bool LaunchArgs::Set(const std::u16string& name, const std::u16string& value) {
  std::u16string key = AsciiToLower(name);
  if (key == kGameIdSwitch) {
    switches_.emplace(key, value);  // the map keeps the first game id
    game_ids_.push_back(value);
  } else {
    switches_[key] = value;
  }
  return true;
}

bool LaunchArgs::Has(const std::u16string& name) const {
  std::u16string key = AsciiToLower(name);
  if (key == kGameIdSwitch) return !game_ids_.empty();
  return switches_.count(key) != 0;
}

std::u16string LaunchArgs::Get(const std::u16string& name) const {
  auto it = switches_.find(name);
  return it == switches_.end() ? std::u16string() : it->second;
}

void LaunchArgs::Clear() {
  switches_.clear();
  game_ids_.clear();
}

std::u16string LaunchArgs::ToCommandLine() const { return Render(/*secrets=*/true); }

std::u16string LaunchArgs::ToCommandLineWithoutSecrets() const {
  return Render(/*secrets=*/false);
}

std::u16string LaunchArgs::Render(bool secrets) const {
  std::u16string out;
  AppendToken(u"-scmd", &out);
  AppendToken(game_ids_.empty() ? std::u16string(kDefaultGameId) : game_ids_[0], &out);
  AppendToken(Get(kFromSwitch), &out);
  AppendToken(Get(kSdkStartSwitch), &out);
  for (size_t i = 1; i < game_ids_.size(); ++i) {
    AppendToken(kGameIdSwitch, &out);
    AppendToken(game_ids_[i], &out);
  }
  AppendToken(kUidSwitch, &out);
  AppendToken(Get(kUidSwitch), &out);
  for (const auto& [key, value] : switches_) {
    if (value.empty() || key == kGameIdSwitch || key == kFromSwitch ||
        key == kSdkStartSwitch || key == kUidSwitch) {
      continue;
    }
    AppendToken(key, &out);
    AppendToken(secrets || !IsSecret(key) ? value : std::u16string(), &out);
  }
  return out;
}

}  // namespace sdk
