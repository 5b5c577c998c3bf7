// The envelope over nlohmann-json, which the SDK builds from headers alone on
// every target. Reading goes through its SAX interface rather than a parsed
// document: a document is all or nothing, whereas launchers have always had
// the members read before an error delivered, and the events never throw.
#include "sdk/launcher_envelope.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <limits>
#include <utility>

#include "sdk/text_util.h"

namespace sdk {
namespace {

using Json = nlohmann::json;

// The JSON escape of a UTF-16 unit: "\\u" and four small hex digits.
std::string UnitEscape(unsigned unit) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out = "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(unit >> shift) & 15];
  return out;
}

// The UTF-16 unit of the four hex digits at `at`, or -1.
int HexUnit(const std::string& text, size_t at) {
  if (at + 4 > text.size()) return -1;
  int unit = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// The body in the form the strict reader takes, with the same meaning: each
// ill-formed UTF-8 sequence becomes U+FFFD (as the conversion of a string
// would make it anyway) and a raw control character inside a string becomes
// its \u escape. Earlier launchers were read leniently and may send both. A
// \u escape of a lone surrogate, which the strict reader refuses, becomes
// that of U+FFFD too, so that one bad character does not cost the content.
std::string StrictForm(std::string_view body) {
  const std::string text = Utf16ToUtf8(Utf8ToUtf16(body));
  std::string out;
  out.reserve(text.size());
  enum { kValue, kString, kEscape, kLineComment, kBlockComment } state = kValue;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (state) {
      case kValue:
        if (c == '"') {
          state = kString;
        } else if (c == '/' && (next == '/' || next == '*')) {
          state = next == '/' ? kLineComment : kBlockComment;
          out += c;
          ++i;
          out += next;
          continue;
        }
        break;
      case kString:
        if (c == '"') {
          state = kValue;
        } else if (c == '\\' && next == 'u') {
          const int unit = HexUnit(text, i + 2);
          if (unit >= 0xD800 && unit <= 0xDBFF && i + 8 <= text.size() && text[i + 6] == '\\' &&
              text[i + 7] == 'u') {
            const int low = HexUnit(text, i + 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              out.append(text, i, 12);
              i += 11;
              continue;
            }
          }
          if (unit >= 0xD800 && unit <= 0xDFFF) {
            out += UnitEscape(kReplacementCharacter);
            i += 5;
            continue;
          }
          state = kEscape;
        } else if (c == '\\') {
          state = kEscape;
        } else if (static_cast<unsigned char>(c) < 0x20) {
          out += UnitEscape(static_cast<unsigned char>(c));
          continue;
        }
        break;
      case kEscape:
        state = kString;
        break;
      case kLineComment:
        if (c == '\n' || c == '\r') state = kValue;
        break;
      case kBlockComment:
        if (c == '*' && next == '/') {
          state = kValue;
          out += c;
          ++i;
          out += next;
          continue;
        }
        break;
    }
    out += c;
  }
  return out;
}

// Collects "message_id" and "content" of the top-level object as the events
// come. A member takes a value once that value is complete (an array or an
// object as soon as it opens), and the last of repeated members counts.
class EnvelopeReader : public nlohmann::json_sax<Json> {
 public:
  LauncherEnvelope Take() {
    envelope_.content = Utf8ToUtf16(content_);
    return std::move(envelope_);
  }

  bool null() override {
    if (depth_ == 0) return true;  // a null body yields nothing
    return Value(true, 0);
  }
  bool boolean(bool value) override { return Value(true, value ? 1 : 0); }
  bool number_integer(number_integer_t value) override {
    return Value(value >= std::numeric_limits<int32_t>::min() &&
                     value <= std::numeric_limits<int32_t>::max(),
                 static_cast<int32_t>(value));
  }
  bool number_unsigned(number_unsigned_t value) override {
    return Value(value <= static_cast<number_unsigned_t>(std::numeric_limits<int32_t>::max()),
                 static_cast<int32_t>(value));
  }
  bool number_float(number_float_t value, const string_t& /*text*/) override {
    // In range, the fraction is cut off.
    const bool in_range = value >= std::numeric_limits<int32_t>::min() &&
                          value <= std::numeric_limits<int32_t>::max();
    return Value(in_range, in_range ? static_cast<int32_t>(value) : 0);
  }
  bool string(string_t& value) override { return Value(false, 0, &value); }
  bool binary(binary_t& /*value*/) override { return Value(false, 0); }
  bool start_object(std::size_t /*elements*/) override {
    if (depth_ == 0) {
      envelope_.root = LauncherEnvelope::Root::kObject;
    } else {
      Value(false, 0);
    }
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ == 1) {
      member_ = name == "message_id" ? kId : name == "content" ? kContent : kOther;
    }
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t /*elements*/) override {
    Value(false, 0);
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& /*error*/) override {
    envelope_.parsed = false;
    return false;  // what was read so far stands
  }

 private:
  enum Member { kOther, kId, kContent };

  // A complete value, or an opening bracket, at the current depth. At the top
  // level it is the body; inside the top-level object it sets the member it
  // follows: `id_valid` and `id` say what it means as a message id, `text` is
  // there for a string.
  bool Value(bool id_valid, int32_t id, std::string* text = nullptr) {
    if (depth_ == 0) {
      envelope_.root = LauncherEnvelope::Root::kOther;
    } else if (depth_ == 1 && member_ == kId) {
      envelope_.message_id = id_valid ? id : 0;
      envelope_.id_valid = id_valid;
    } else if (depth_ == 1 && member_ == kContent) {
      content_ = text != nullptr ? std::move(*text) : std::string();
    }
    return true;
  }

  LauncherEnvelope envelope_;
  std::string content_;
  std::size_t depth_ = 0;
  Member member_ = kOther;
};

}  // namespace

std::u16string WriteLauncherEnvelope(int32_t message_id, std::u16string_view content) {
  Json envelope = Json::object();  // keeps its members in name order
  envelope["message_id"] = message_id;
  if (!content.empty()) envelope["content"] = Utf16ToUtf8(content);
  const std::u16string text = Utf8ToUtf16(
      envelope.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace) + '\n');
  // The envelope is ASCII, as launchers have always had it: everything
  // beyond goes as escapes of its UTF-16 units.
  std::u16string out;
  out.reserve(text.size());
  for (char16_t unit : text) {
    if (unit < 0x80) {
      out += unit;
    } else {
      for (char e : UnitEscape(unit)) out += char16_t(e);
    }
  }
  return out;
}

LauncherEnvelope ReadLauncherEnvelope(std::string_view body) {
  EnvelopeReader reader;
  if (body.empty()) {
    LauncherEnvelope nothing;
    nothing.parsed = false;
    return nothing;
  }
  {
    const std::string text = StrictForm(body);
    // Not strict: whatever follows the top-level value is left unread.
    Json::sax_parse(text.begin(), text.end(), &reader, Json::input_format_t::json,
                    /*strict=*/false, /*ignore_comments=*/true);
  }
  return reader.Take();
}

}  // namespace sdk
