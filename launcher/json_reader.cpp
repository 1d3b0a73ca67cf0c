/*
 * Validates a JSON text and collects the members of its top-level object in one pass, without
 * building a tree. The parser is a recursive descent over a string view: each method starts at the
 * shared position, moves it past what it accepted and returns false on the first error, which then
 * travels up unchanged. Nested objects and arrays run through the same code with no output target,
 * so they are checked but not kept.
 */
#include "json_reader.h"

namespace launcher {

namespace {

// Good for one parse: the position is not reset, and after a failure it stays somewhere inside the
// bad input. The position never passes the end of the text, which the substr calls and the size
// subtractions depend on.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::optional<std::vector<JsonMember>> top_level_object() {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    skip_blanks();
    if (!peek('{')) return std::nullopt;
    std::vector<JsonMember> members;
    if (!object(0, &members)) return std::nullopt;
    skip_blanks();
    // Only blanks may follow the closing brace, so "{} {}" is refused.
    if (pos_ != text_.size()) return std::nullopt;
    return members;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  bool peek(char c) const { return !at_end() && text_[pos_] == c; }

  bool consume(char c) {
    if (!peek(c)) return false;
    ++pos_;
    return true;
  }

  void skip_blanks() {
    while (!at_end()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool literal(std::string_view word) {
    // Matches just the letters. For "truex" it succeeds, and the x then fails where the caller
    // expects a comma or a closing bracket.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // One value; when out is given and the value is a string or null, it is reported there.
  bool value(int depth, JsonMember* out) {
    skip_blanks();
    if (at_end()) return false;
    switch (text_[pos_]) {
      case '{':
        // Depth grows here and for arrays, not per member. The outer object has depth 0, so with a
        // limit of 256 there can be 257 containers inside one another.
        return object(depth + 1, nullptr);
      case '[':
        return array(depth + 1);
      case '"': {
        std::string decoded;
        if (!string(&decoded)) return false;
        // Numbers, booleans and containers do not touch out, so their kind stays at its default,
        // Other.
        if (out) out->kind = JsonMember::Kind::String, out->text = std::move(decoded);
        return true;
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        if (!literal("null")) return false;
        if (out) out->kind = JsonMember::Kind::Null;
        return true;
      default:
        // Any unexpected character lands here too and fails for want of a digit; that is how the
        // trailing comma in "[1,]" is caught.
        return number();
    }
  }

  bool object(int depth, std::vector<JsonMember>* members) {
    // Tested before recursing further, which bounds the stack use whatever the input.
    if (depth > kMaxJsonDepth) return false;
    if (!consume('{')) return false;
    skip_blanks();
    if (consume('}')) return true;
    for (;;) {
      skip_blanks();
      JsonMember member;
      // After a comma a key must follow, so "{"a":1,}" fails at the brace. Duplicate keys are not
      // rejected; they are reported in document order.
      if (!peek('"') || !string(&member.key)) return false;
      skip_blanks();
      if (!consume(':')) return false;
      // Inside a nested object the value gets no target, and the member with its decoded key is
      // dropped after each round.
      if (!value(depth, members ? &member : nullptr)) return false;
      if (members) members->push_back(std::move(member));
      skip_blanks();
      if (consume('}')) return true;
      if (!consume(',')) return false;
    }
  }

  bool array(int depth) {
    if (depth > kMaxJsonDepth) return false;
    if (!consume('[')) return false;
    skip_blanks();
    if (consume(']')) return true;
    for (;;) {
      if (!value(depth, nullptr)) return false;
      skip_blanks();
      if (consume(']')) return true;
      if (!consume(',')) return false;
    }
  }

  bool digits() {
    const std::size_t start = pos_;
    while (!at_end() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  // Checks the form only and converts nothing, so a huge number cannot overflow. The minus is
  // optional, but a digit must follow it, as one must follow a point or an exponent.
  bool number() {
    consume('-');
    // A leading zero stands alone; "01" ends the number after the 0 and fails later.
    if (!consume('0') && !digits()) return false;
    if (consume('.') && !digits()) return false;
    if (peek('e') || peek('E')) {
      ++pos_;
      if (!consume('+')) consume('-');
      if (!digits()) return false;
    }
    return true;
  }

  bool hex4(char32_t& out) {
    // Four characters must remain; the subtraction cannot wrap because the position is at most the
    // size.
    if (text_.size() - pos_ < 4) return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text_[pos_++];
      out <<= 4;
      if (c >= '0' && c <= '9') {
        out |= static_cast<char32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        out |= static_cast<char32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        out |= static_cast<char32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  static void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      // The lead byte takes the high bits and each further byte six more: U+00E9 gives 0xC0 | 3
      // and 0x80 | 0x29, the bytes C3 A9.
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Called with the position just after the backslash. Escapes outside this list are errors, not
  // passed through.
  bool escape(std::string& out) {
    if (at_end()) return false;
    const char c = text_[pos_++];
    switch (c) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default: return false;
    }
    char32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a lone low surrogate
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      char32_t low = 0;
      // A high surrogate must be followed at once by an escaped low one.
      if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return true;
  }

  // Copies one well-formed UTF-8 sequence; overlong forms and encoded surrogates are invalid.
  bool utf8_sequence(std::string& out) {
    const auto lead = static_cast<unsigned char>(text_[pos_]);
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((lead & 0xE0) == 0xC0) {
      extra = 1, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, cp = lead & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // The lead byte and all its followers must be present: E2 82 at the end of the text leaves 2
    // bytes where 3 are needed.
    if (text_.size() - pos_ <= static_cast<std::size_t>(extra)) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(text_[pos_ + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // C0 80 decodes to 0, below its minimum of 0x80, and ED A0 80 decodes to the surrogate 0xD800;
    // both are refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out.append(text_.substr(pos_, extra + 1));
    pos_ += extra + 1;
    return true;
  }

  // Reads from the opening quote through the closing one and appends to out, which must not be
  // null. On failure out may hold part of the string.
  bool string(std::string* out) {
    if (!consume('"')) return false;
    for (;;) {
      if (at_end()) return false;
      // Unsigned, since with a signed char the bytes from 0x80 up would be negative and pass for
      // control characters below.
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        ++pos_;
        if (!escape(*out)) return false;
      } else if (c < 0x80) {
        out->push_back(static_cast<char>(c));
        ++pos_;
      } else if (!utf8_sequence(*out)) {
        return false;
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::vector<JsonMember>> parse_json_object_members(std::string_view text) {
  return Parser(text).top_level_object();
}

}  // namespace launcher
