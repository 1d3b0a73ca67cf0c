/*
 * Turns a stub record into text and back, so that the stub process can hand it to the test process
 * through a file. Numbers are written as key=value lines and texts as length-prefixed fields. The
 * decoder reads them in the encoder's order, with one position that each helper moves past what it
 * has read. The first mismatch ends decoding with no record, which is how a reader notices an
 * incomplete file.
 */
#include "stub_record.h"

namespace launcher_test {

namespace {

// Length-prefixed so arguments may hold line breaks or anything else.
void put_field(std::string& out, const std::string& value) {
  // The length counts bytes, not characters: "a b" becomes "3:a b" and a line feed.
  out += std::to_string(value.size()) + ":" + value + "\n";
}

bool get_line(const std::string& text, std::size_t& pos, std::string& line) {
  const std::size_t end = text.find('\n', pos);
  // A line without its line feed counts as cut off, so a number with missing digits is not
  // accepted.
  if (end == std::string::npos) return false;
  line = text.substr(pos, end - pos);
  pos = end + 1;
  return true;
}

bool get_number(const std::string& text, std::size_t& pos, const std::string& key, std::int64_t& out) {
  std::string line;
  if (!get_line(text, pos, line) || line.rfind(key + "=", 0) != 0) return false;
  try {
    // stoll throws when there are no digits or the value overflows; both mean a malformed record.
    out = std::stoll(line.substr(key.size() + 1));
  } catch (...) {
    return false;
  }
  return true;
}

bool get_field(const std::string& text, std::size_t& pos, std::string& out) {
  const std::size_t colon = text.find(':', pos);
  if (colon == std::string::npos) return false;
  std::size_t length = 0;
  try {
    length = std::stoull(text.substr(pos, colon - pos));
  } catch (...) {
    return false;
  }
  // The first test bounds length by the text size, so the sum in the second cannot wrap around.
  // The second also demands room for the closing line feed: in "3:a b\n" the colon is at 1, and 1
  // + 1 + 3 = 5 is below the size of 6.
  if (length >= text.size() || colon + 1 + length >= text.size()) return false;
  out = text.substr(colon + 1, length);
  if (text[colon + 1 + length] != '\n') return false;
  pos = colon + 1 + length + 1;
  return true;
}

}  // namespace

std::string encode_stub_record(const StubRecord& record) {
  std::string out;
  out += "started_ns=" + std::to_string(record.started_ns) + "\n";
  out += "pid=" + std::to_string(record.pid) + "\n";
  out += "stdio_null=" + std::to_string(record.stdio_null ? 1 : 0) + "\n";
  put_field(out, record.cwd);
  out += "argc=" + std::to_string(record.arguments.size()) + "\n";
  for (const std::string& argument : record.arguments) put_field(out, argument);
  return out;
}

std::optional<StubRecord> decode_stub_record(const std::string& text) {
  StubRecord record;
  std::size_t pos = 0;
  std::int64_t stdio_null = 0;
  std::int64_t count = 0;
  if (!get_number(text, pos, "started_ns", record.started_ns)) return std::nullopt;
  if (!get_number(text, pos, "pid", record.pid)) return std::nullopt;
  if (!get_number(text, pos, "stdio_null", stdio_null)) return std::nullopt;
  record.stdio_null = stdio_null != 0;
  if (!get_field(text, pos, record.cwd)) return std::nullopt;
  if (!get_number(text, pos, "argc", count)) return std::nullopt;
  // Nothing is reserved from count, so a wrong, huge number just ends at the first missing field.
  for (std::int64_t i = 0; i < count; ++i) {
    std::string argument;
    if (!get_field(text, pos, argument)) return std::nullopt;
    record.arguments.push_back(std::move(argument));
  }
  return record;
}

}  // namespace launcher_test
