#include "IPC/launcher/launcher_request.h"

#include <nlohmann/json.hpp>

#include "zuvogame/launcher.h"

namespace launcher {
namespace {

using Json = nlohmann::json;

constexpr char kScmd[] = "-scmd";
constexpr char kGameIdSwitch[] = "-gameid";
constexpr char kDefaultUser[] = "guest";

std::string Lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Characters that would make an id reach outside the names it becomes part
// of (mutex, pipe and file names on either target).
bool IsSafeId(const std::string& id) {
  for (char c : id) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) return false;
  }
  return true;
}

bool IsDecimal(const std::string& text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// One token as the launcher's argv rules read it back unchanged.
void AppendQuoted(const std::string& text, std::string* out) {
  out->append(" \"");
  size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    out->append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out->push_back(c);
  }
  // Before the closing quote too.
  out->append(backslashes * 2, '\\');
  out->push_back('"');
}

// The JSON escape of a UTF-16 unit: "\\u" and four small hex digits.
void AppendUnitEscape(uint32_t unit, std::string* out) {
  static const char kDigits[] = "0123456789abcdef";
  *out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) *out += kDigits[(unit >> shift) & 15];
}

// The "-msg" envelope's id and content, when it is a JSON object whose id is
// a 32-bit integer.
void ReadMessage(Request* request) {
  const std::string* text = request->Find("-msg");
  if (text == nullptr) return;
  const Json envelope = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!envelope.is_object()) return;
  const auto id = envelope.find("message_id");
  if (id == envelope.end() || !id->is_number_integer()) return;
  const int64_t value = id->get<int64_t>();
  if (id->is_number_unsigned() && id->get<uint64_t>() > INT32_MAX) return;
  if (value < INT32_MIN || value > INT32_MAX) return;
  request->has_message = true;
  request->message_id = static_cast<int32_t>(value);
  const auto content = envelope.find("content");
  if (content != envelope.end() && content->is_string()) {
    request->message_content = content->get<std::string>();
  }
}

}  // namespace

const std::string* Request::Find(std::string_view name) const {
  const std::string key = Lowered(name);
  for (const auto& [switch_name, value] : switches) {
    if (switch_name == key) return &value;
  }
  return nullptr;
}

bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned lead = byte(i);
    size_t length = 0;
    uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return false;
      code = (code << 6) | (byte(i + k) & 0x3F);
    }
    const uint32_t smallest = length == 3 ? 0x800 : length == 4 ? 0x10000 : 0x80;
    if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

int ParseRequest(std::string_view line, Request* out, const EnvironmentLookup& lookup) {
  *out = Request();
  if (!IsUtf8(line)) return ZUVOLAUNCHER_E_NOT_UTF8;
  const std::vector<std::string> tokens = SplitCommandLine(line);
  if (tokens.empty() || tokens[0] != kScmd) return ZUVOLAUNCHER_E_NOT_SDK_REQUEST;
  if (tokens.size() < 4 || !IsDecimal(tokens[3])) return ZUVOLAUNCHER_E_BAD_SCMD;
  Request request;
  request.game_ids.push_back(tokens[1]);
  request.source = tokens[2];
  request.start_tick = tokens[3];
  if ((tokens.size() - 4) % 2 != 0) return ZUVOLAUNCHER_E_BAD_SWITCHES;
  for (size_t i = 4; i < tokens.size(); i += 2) {
    if (tokens[i].size() < 2 || tokens[i][0] != '-') return ZUVOLAUNCHER_E_BAD_SWITCHES;
    const std::string name = Lowered(tokens[i]);
    const std::string& value = tokens[i + 1];
    if (name == kGameIdSwitch) {
      request.game_ids.push_back(value);
      continue;
    }
    if (name == kScmd) return ZUVOLAUNCHER_E_BAD_SWITCHES;
    auto earlier = request.switches.begin();
    while (earlier != request.switches.end() && earlier->first != name) ++earlier;
    if (earlier != request.switches.end()) {
      earlier->second = value;
    } else {
      request.switches.emplace_back(name, value);
    }
  }
  if (lookup) {
    for (auto& [name, value] : request.switches) {
      for (const Credential& credential : kCredentials) {
        std::string found;
        if (name == credential.name && value.empty() && lookup(credential.variable, &found)) {
          if (!IsUtf8(found)) return ZUVOLAUNCHER_E_NOT_UTF8;
          value = std::move(found);
        }
      }
    }
  }

  const std::string* oem = request.Find("-oemid");
  const std::string* uid = request.Find("-uid");
  request.oem_id = oem != nullptr ? *oem : std::string();
  request.user_id = uid != nullptr && !uid->empty() ? *uid : std::string(kDefaultUser);
  if (!IsSafeId(request.oem_id)) return ZUVOLAUNCHER_E_BAD_OEM_ID;
  if (!IsSafeId(request.user_id)) return ZUVOLAUNCHER_E_BAD_USER_ID;
  if (!request.oem_id.empty()) {
    request.service_name = "zuvogame_sdk-" + request.oem_id;
    if (request.oem_id == "0") request.service_name += "-" + request.user_id;
    request.mutex_name = "zuvogame-" + request.oem_id + "-" + request.user_id;
  }
  ReadMessage(&request);
  *out = std::move(request);
  return ZUVOLAUNCHER_OK;
}

std::string RenderCommandLine(const Request& request) {
  std::string out;
  AppendQuoted(kScmd, &out);
  AppendQuoted(request.game_ids.empty() ? std::string() : request.game_ids[0], &out);
  AppendQuoted(request.source, &out);
  AppendQuoted(request.start_tick, &out);
  for (size_t i = 1; i < request.game_ids.size(); ++i) {
    AppendQuoted(kGameIdSwitch, &out);
    AppendQuoted(request.game_ids[i], &out);
  }
  for (const auto& [name, value] : request.switches) {
    AppendQuoted(name, &out);
    AppendQuoted(value, &out);
  }
  return out;
}

std::string WriteEnvelope(int32_t message_id, std::string_view content) {
  Json envelope = Json::object();  // keeps its members in name order
  envelope["message_id"] = message_id;
  if (!content.empty()) envelope["content"] = std::string(content);
  const std::string text =
      envelope.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace) + '\n';
  // ASCII, as the SDK writes it: everything beyond goes as escapes of its
  // UTF-16 units (DEL stays as it is).
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out += text[i++];
      continue;
    }
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    uint32_t code = lead & (0x7F >> length);
    for (size_t k = 1; k < length && i + k < text.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += length;
    if (code >= 0x10000) {
      code -= 0x10000;
      AppendUnitEscape(0xD800 + (code >> 10), &out);
      AppendUnitEscape(0xDC00 + (code & 0x3FF), &out);
    } else {
      AppendUnitEscape(code, &out);
    }
  }
  return out;
}

std::string WriteHandover(const Request& request) {
  const Json body = {{"handover", RenderCommandLine(request)}};
  return body.dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace) + '\n';
}

bool ReadHandover(std::string_view body, std::string* command_line) {
  const Json parsed = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return false;
  const auto line = parsed.find("handover");
  if (line == parsed.end() || !line->is_string()) return false;
  *command_line = line->get<std::string>();
  return true;
}

}  // namespace launcher
