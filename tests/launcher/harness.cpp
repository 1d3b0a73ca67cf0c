#include "harness.h"

#include <cstdio>
#include <exception>

#include "native_string.h"


namespace harness {

namespace {

struct Test {
  const char* name;
  TestFunction function;
};

std::vector<Test>& registry() {
  static std::vector<Test> tests;
  return tests;
}

std::vector<std::string>& argument_storage() {
  static std::vector<std::string> values;
  return values;
}

std::vector<std::string>& rows() {
  static std::vector<std::string> labels;
  return labels;
}

int failures_in_current_test = 0;

}  // namespace

Registrar::Registrar(const char* name, TestFunction function) {
  registry().push_back({name, function});
}

void fail(const char* file, int line, const std::string& message) {
  ++failures_in_current_test;
  std::string where;
  for (const std::string& row : rows()) where += " [" + row + "]";
  const char* base = file;
  for (const char* p = file; *p; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  std::printf("  %s:%d:%s %s\n", base, line, where.c_str(), message.c_str());
  std::fflush(stdout);
}

const std::vector<std::string>& arguments() {
  return argument_storage();
}

Row::Row(std::string label) {
  rows().push_back(std::move(label));
}

Row::~Row() {
  rows().pop_back();
}

std::string show(const std::string& value) {
  std::string out = "\"";
  for (const char c : value) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '"') {
      out += "\\\"";
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

std::string show(const char* value) {
  return show(std::string(value));
}

std::string show(const std::wstring& value) {
  std::u16string wide;
  for (const wchar_t c : value) wide.push_back(static_cast<char16_t>(c));
  return "L" + show(launcher::utf8_from_utf16(wide));
}

std::string show(const std::filesystem::path& value) {
  return show(launcher::utf8_from_path(value));
}

std::string show(bool value) {
  return value ? "true" : "false";
}

int run_all(const std::vector<std::string>& args) {
  argument_storage() = args;
  int passed = 0;
  int failed = 0;
  for (const auto& test : registry()) {
    failures_in_current_test = 0;
    try {
      test.function();
    } catch (const Abort&) {
      // already reported
    } catch (const std::exception& error) {
      fail(test.name, 0, std::string("exception: ") + error.what());
    } catch (...) {
      fail(test.name, 0, "unknown exception");
    }
    rows().clear();
    const bool ok = failures_in_current_test == 0;
    std::printf("%s %s\n", ok ? "PASS" : "FAIL", test.name);
    std::fflush(stdout);
    (ok ? passed : failed)++;
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace harness
