#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// What the launcher needs of a JSON document: the members of a top-level object, with the
// string and null values decoded and every other value only validated.
struct JsonMember {
  enum class Kind { String, Null, Other };
  std::string key;  // UTF-8, escapes decoded
  Kind kind = Kind::Other;
  std::string text;  // the decoded value when kind is String
};

// Gives nothing when the text is not one valid JSON value (RFC 8259, UTF-8, an optional BOM)
// or when that value is not an object. Nesting deeper than kMaxJsonDepth counts as invalid so
// hostile input cannot exhaust the stack.
inline constexpr int kMaxJsonDepth = 256;
std::optional<std::vector<JsonMember>> parse_json_object_members(std::string_view text);

}  // namespace launcher
