#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace launcher {

// Arguments and paths stay in the platform's own form (UTF-16 on Windows, bytes elsewhere) so
// that the client receives them unchanged; UTF-8 is used only for the log and for messages.
using NativeString = std::filesystem::path::string_type;

NativeString native_from_ascii(std::string_view text);
NativeString native_from_utf8(std::string_view text);
std::string utf8_from_native(const NativeString& text);

std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_from_path(const std::filesystem::path& path);

// Lossless where the input is well formed; invalid sequences become U+FFFD.
std::u16string utf16_from_utf8(std::string_view text);
std::string utf8_from_utf16(std::u16string_view text);

}  // namespace launcher
