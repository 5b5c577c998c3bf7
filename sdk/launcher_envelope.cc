#include "sdk/launcher_envelope.h"

#include <json/json.h>

#include <exception>

#include "sdk/text_util.h"

namespace sdk {

std::u16string WriteLauncherEnvelope(int32_t message_id, std::u16string_view content) {
  Json::Value envelope(Json::objectValue);
  envelope["message_id"] = Json::Value(message_id);
  if (!content.empty()) envelope["content"] = Json::Value(Utf16ToUtf8(content));
  Json::FastWriter writer;
  return Utf8ToUtf16(writer.write(envelope));
}

LauncherEnvelope ReadLauncherEnvelope(std::string_view body) {
  Json::Value root;
  if (!body.empty()) {
    Json::Reader reader;
    try {
      reader.parse(body.data(), body.data() + body.size(), root, /*collectComments=*/true);
    } catch (const std::exception&) {
    }
  }
  LauncherEnvelope out;
  if (root.isObject()) {
    out.root = LauncherEnvelope::Root::kObject;
    const Json::Value& message_id = root["message_id"];
    if (message_id.isConvertibleTo(Json::intValue)) {
      out.message_id = message_id.asInt();
    } else {
      out.id_valid = false;
    }
    const Json::Value& text = root["content"];
    if (text.isString()) out.content = Utf8ToUtf16(text.asString());
  } else if (!root.isNull()) {
    out.root = LauncherEnvelope::Root::kOther;
  }
  return out;
}

}  // namespace sdk
