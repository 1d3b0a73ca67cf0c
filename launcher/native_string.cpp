/*
 * Converts text between UTF-8, UTF-16 and the platform's native string and path form. The UTF-16
 * pair works code point by code point and replaces malformed input instead of failing, so callers
 * have no error to handle. The native functions use that pair on Windows and pass bytes through
 * elsewhere; the path functions build on the native ones.
 */
#include "native_string.h"

namespace launcher {

namespace {

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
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

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i], advancing i; rejects overlong forms and surrogates.
char32_t decode_utf8(std::string_view text, std::size_t& i) {
  // The index must be inside the text. At least one byte is consumed on every call, which
  // guarantees that the caller's loop ends.
  const auto lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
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
    return kReplacement;
  }
  for (int k = 0; k < extra; ++k) {
    if (i >= text.size()) return kReplacement;
    const auto c = static_cast<unsigned char>(text[i]);
    // The offending byte is not consumed, so decoding resumes at it: E2 41 gives U+FFFD and then
    // the letter A.
    if ((c & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (c & 0x3F);
    ++i;
  }
  // By now the whole sequence is consumed, so the overlong C0 AF becomes one U+FFFD, not two.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

}  // namespace

std::u16string utf16_from_utf8(std::string_view text) {
  std::u16string out;
  // Enough for any input: a code point never takes more UTF-16 units than it had UTF-8 bytes.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t cp = decode_utf8(text, i);
    if (cp >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600; its top bits 0x3D give D83D and its low ten bits 0x200
      // give DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string utf8_from_utf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    // The bound is tested before the next unit is read, so a high surrogate at the very end falls
    // through to the replacement.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      // Steps over the low half, which would otherwise be seen again as a lone surrogate.
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    append_utf8(out, cp);
  }
  return out;
}

NativeString native_from_ascii(std::string_view text) {
  // Each char becomes one unit by itself, which is right only for bytes below 0x80.
  return NativeString(text.begin(), text.end());
}

#ifdef _WIN32

NativeString native_from_utf8(std::string_view text) {
  const std::u16string wide = utf16_from_utf8(text);
  // A Windows wchar_t is 16 bits wide, so the units copy one to one.
  return NativeString(wide.begin(), wide.end());
}

std::string utf8_from_native(const NativeString& text) {
  const std::u16string wide(text.begin(), text.end());
  return utf8_from_utf16(wide);
}

#else

NativeString native_from_utf8(std::string_view text) {
  // Nothing is checked here, so malformed bytes survive in names and in the log.
  return NativeString(text);
}

std::string utf8_from_native(const NativeString& text) {
  return text;
}

#endif

std::filesystem::path path_from_utf8(std::string_view text) {
  // Goes through the native form because on Windows a path built from a narrow string is read in
  // the system code page, not as UTF-8.
  return std::filesystem::path(native_from_utf8(text));
}

std::string utf8_from_path(const std::filesystem::path& path) {
  return utf8_from_native(path.native());
}

}  // namespace launcher
