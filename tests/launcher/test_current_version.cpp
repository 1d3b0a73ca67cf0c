/*
 * Checks how the current version is found, from JSON parsing up to the lookup in an install
 * folder. The first tests work on strings alone: the JSON reader, the decoder built for
 * current.json and the check of version names. The later ones write a current.json into a fresh
 * TempDir and call get_current_version. They expect an empty string when the file is missing,
 * unreadable, malformed or too large, or when its name would lead out of the versions folder.
 */
#include "current_version.h"
#include "harness.h"
#include "json_reader.h"
#include "launcher_test_support.h"
#include "version_folder.h"

using launcher::decode_current_version;
using launcher::get_current_version;
using namespace launcher_test;

// The top value must be an object; a byte order mark and blanks around it are accepted. Most of
// the rejected rows break a single rule of the grammar or of UTF-8, so a failing row points at the
// rule that is no longer kept.
TEST_CASE(json_validity_table) {
  struct Case {
    const char* name;
    // A std::string because two rows hold a NUL byte, where a plain literal would end. Their
    // lengths are given by hand: {"a":1} has 7 bytes, and with the NUL it is 8.
    std::string text;
    bool valid_object;
  };
  const Case cases[] = {
      {"empty object", "{}", true},
      {"blanks around", " \r\n\t{ } \n", true},
      {"byte order mark", "\xEF\xBB\xBF{}", true},
      {"nested values", R"({"a":{"b":[1,-2.5e+3,true,false,null,"x",{}]},"c":[]})", true},
      {"number forms", R"({"a":0,"b":-0,"c":1.5,"d":2E-7,"e":123})", true},
      {"empty text", "", false},
      {"only blanks", "   ", false},
      {"array at top", "[]", false},
      {"string at top", R"("1.0")", false},
      {"number at top", "1", false},
      {"null at top", "null", false},
      {"trailing comma", R"({"a":1,})", false},
      {"trailing text", R"({"a":1} x)", false},
      {"two values", "{}{}", false},
      {"missing colon", R"({"a" 1})", false},
      {"single quotes", "{'a':1}", false},
      {"unquoted key", "{a:1}", false},
      {"leading zero", R"({"a":01})", false},
      {"bare minus", R"({"a":-})", false},
      {"dot without digits", R"({"a":1.})", false},
      {"exponent without digits", R"({"a":1e})", false},
      {"plus sign", R"({"a":+1})", false},
      {"bad literal", R"({"a":tru})", false},
      {"unterminated string", R"({"a":"b)", false},
      {"unterminated object", R"({"a":"b")", false},
      {"raw line feed in string", "{\"a\":\"b\nc\"}", false},
      {"bad escape", R"({"a":"\x"})", false},
      {"short unicode escape", R"({"a":"\u12"})", false},
      {"lone high surrogate", R"({"a":"\ud800"})", false},
      {"lone low surrogate", R"({"a":"\udc00"})", false},
      {"invalid UTF-8", "{\"a\":\"\xFF\"}", false},
      {"overlong UTF-8", "{\"a\":\"\xC0\xAF\"}", false},
      {"truncated UTF-8", "{\"a\":\"\xE4\xB8\"}", false},
      {"NUL byte", std::string("{\"a\":1}\0", 8), false},
      {"NUL in string", std::string("{\"a\":\"\0\"}", 9), false},
  };
  for (const Case& c : cases) {
    ROW(c.name);
    CHECK_EQ(launcher::parse_json_object_members(c.text).has_value(), c.valid_object);
  }
}

TEST_CASE(json_nesting_does_not_exhaust_the_stack) {
  // The brackets are balanced, so depth is the one reason to refuse the text. A parser that
  // recurses without a limit would run out of stack here. The second text shows that a depth of
  // 100 must still be accepted, so the limit lies between the two.
  const std::string deep = "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  CHECK(!launcher::parse_json_object_members(deep).has_value());
  const std::string allowed = "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}";
  CHECK(launcher::parse_json_object_members(allowed).has_value());
}

TEST_CASE(json_strings_are_decoded) {
  const auto members = launcher::parse_json_object_members(
      R"({"k\"ey":"a\\b\/c\n\u0041\u4e2d\ud83d\ude00","n":null,"o":5})");
  REQUIRE(members.has_value());
  REQUIRE(members->size() == 3);
  CHECK_EQ((*members)[0].key, std::string("k\"ey"));
  CHECK((*members)[0].kind == launcher::JsonMember::Kind::String);
  CHECK_EQ((*members)[0].text, std::string("a\\b/c\nA\xE4\xB8\xAD\xF0\x9F\x98\x80"));
  CHECK((*members)[1].kind == launcher::JsonMember::Kind::Null);
  CHECK((*members)[2].kind == launcher::JsonMember::Kind::Other);
}

TEST_CASE(current_version_decoding_table) {
  struct Case {
    const char* name;
    const char* json;
    std::optional<std::string> version;  // nothing: the file names no version
  };
  const Case cases[] = {
      {"as the update service writes it",
       R"({"version":"1.0.3.7","updated_at":"2024-05-01T10:20:30.123456"})", "1.0.3.7"},
      {"keys in any letter case", R"({"VERSION":"1.2","Updated_At":"x"})", "1.2"},
      {"other keys ignored", R"({"channel":5,"version":"2.0","extra":{"a":[1]}})", "2.0"},
      {"version missing", R"({"updated_at":"x"})", ""},
      {"version null", R"({"version":null})", ""},
      {"version empty", R"({"version":""})", ""},
      {"version a number", R"({"version":1})", std::nullopt},
      {"version an object", R"({"version":{}})", std::nullopt},
      {"version true", R"({"version":true})", std::nullopt},
      {"updated_at a number", R"({"version":"1.0","updated_at":5})", std::nullopt},
      {"a later duplicate wins", R"({"version":"1.0","Version":"1.1"})", "1.1"},
      {"a mistyped duplicate spoils it", R"({"version":"1.0","Version":2})", std::nullopt},
      {"not an object", R"(["1.0"])", std::nullopt},
      {"invalid JSON", R"({"version":"1.0")", std::nullopt},
      {"escaped text", R"({"version":"1.\u0030"})", "1.0"},
  };
  for (const Case& c : cases) {
    ROW(c.name);
    const auto decoded = decode_current_version(c.json);
    CHECK_EQ(decoded.has_value(), c.version.has_value());
    // The texts are compared just when both sides have one; a difference in presence is already
    // reported by the check above.
    if (decoded && c.version) CHECK_EQ(decoded->version, *c.version);
  }
}

// The name becomes one folder below versions, so anything that could mean a path is refused. Both
// kinds of slash and the colon are refused on each platform, and two dots in a row even inside a
// name such as "1..2". Single dots, a plus sign and a blank inside the name are allowed.
TEST_CASE(plain_version_name_table) {
  struct Case {
    const char* name;
    bool plain;
  };
  const Case cases[] = {
      {"1.0.3.7", true}, {"1.2.3+4", true}, {"beta", true},  {"1.0 rc", true},
      {"", false},       {".", false},      {"..", false},   {"..\\x", false},
      {"../x", false},   {"a/b", false},    {"a\\b", false}, {"C:x", false},
      {"C:", false},     {"1..2", false},   {"x..", false},  {"/abs", false},
      {"tab\tname", false},
  };
  for (const Case& c : cases) {
    ROW(c.name);
    CHECK_EQ(launcher::is_plain_version_name(c.name), c.plain);
  }
}

// A well-formed name is returned even if its folder is missing, as with 9.9, because the fallback
// to another version is decided later in run_launcher. A nested path is refused although its first
// part is an installed folder.
TEST_CASE(current_version_from_the_install_root) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nothing: no current.json
    std::string expected;
  };
  const Case cases[] = {
      {"missing file", std::nullopt, ""},
      {"names an installed folder", R"({"version":"1.0.3.7"})", "1.0.3.7"},
      {"names a folder that is not there", R"({"version":"9.9"})", "9.9"},
      {"invalid JSON", "{version:1.0.3.7}", ""},
      {"empty file", "", ""},
      {"parent escape with backslash", R"({"version":"..\\x"})", ""},
      {"parent escape with slash", R"({"version":"../x"})", ""},
      {"nested path", R"({"version":"1.0.3.7/sub"})", ""},
      {"the versions folder itself", R"({"version":"."})", ""},
  };
  for (const Case& c : cases) {
    ROW(c.name);
    // A new root for each row, so that a current.json from one row cannot affect the next.
    TempDir root;
    add_version(root.path(), "1.0.3.7");
    if (c.file) write_file(root.path() / "current.json", *c.file);
    CHECK_EQ(get_current_version(root.path()), c.expected);
  }
}

TEST_CASE(current_version_unreadable_or_huge) {
  {
    ROW("a folder named current.json");
    TempDir root;
    // The name exists but cannot be read as a file, which must end like a missing file and not in
    // an exception.
    std::filesystem::create_directories(root.path() / "current.json");
    CHECK_EQ(get_current_version(root.path()), std::string());
  }
  {
    ROW("larger than any real file");
    TempDir root;
    std::string huge = R"({"version":"1.0","pad":")";
    // The padding alone reaches the limit, and the JSON around it takes the file over. The text is
    // valid and names 1.0, so the size is the only reason for the empty result.
    huge += std::string(launcher::kMaxCurrentVersionFileSize, 'x');
    huge += "\"}";
    write_file(root.path() / "current.json", huge);
    CHECK_EQ(get_current_version(root.path()), std::string());
  }
  {
    ROW("just under the limit");
    TempDir root;
    std::string big = R"({"version":"1.0","pad":")";
    // The text around the padding is 26 bytes, so the file ends 74 bytes below the limit and must
    // still be read.
    big += std::string(launcher::kMaxCurrentVersionFileSize - 100, 'x');
    big += "\"}";
    write_file(root.path() / "current.json", big);
    CHECK_EQ(get_current_version(root.path()), std::string("1.0"));
  }
}

#ifndef _WIN32
// The name 5.0 is plain and the folder seems to be there, so the name check alone lets it through.
// The link has to be resolved to see that it leaves versions, and both the lookup and
// version_client_path must then refuse it.
TEST_CASE(current_version_through_a_link_out_of_versions) {
  TempDir root;
  TempDir elsewhere;
  std::filesystem::create_directories(root.path() / "versions");
  write_file(elsewhere.path() / "pexo", "client");
  std::filesystem::create_directory_symlink(elsewhere.path(), root.path() / "versions" / "5.0");
  write_file(root.path() / "current.json", R"({"version":"5.0"})");
  CHECK_EQ(get_current_version(root.path()), std::string());
  CHECK(!launcher::version_client_path(root.path(), "5.0").has_value());
}
#endif
