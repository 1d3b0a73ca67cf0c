/*
 * Pins down how version texts are ordered and which installed version folder counts as the latest.
 * The table tests work on text alone and cover number reading and comparison, while the folder
 * tests build a versions folder under a temporary root and compare the returned name. The two
 * belong together: the folder choice is expected to follow the numeric order of the tables. An
 * empty string stands for no usable version.
 */
#include "harness.h"
#include "launcher_test_support.h"
#include "version_compare.h"

using launcher::compare_version;
using launcher::get_latest_version;
using launcher::read_version_part;
using namespace launcher_test;

TEST_CASE(compare_version_table) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"1.2.10.3", "1.2.9.99", 1},
      {"1.2.9.99", "1.2.10.3", -1},
      {"1.2.3+4", "1.2.3.4", 0},
      {"1.2", "1.2.0.0", 0},
      {"1.2.3.4.5", "1.2.3.4", 0},
      {"1.2.3.4.5", "1.2.3.4.9", 0},
      {"beta", "0.0.0.0", 0},
      {"beta", "0.0.0.1", -1},
      {"1.2.3rc1", "1.2.3", 0},
      {"1.2.3rc1", "1.2.4", -1},
      {"1.0.4.1", "1.0.3.7", 1},
      {" 7.1", "7.1", 0},
      {"-1", "0", -1},
      {"+1.2", "0.1.2", 0},  // "+" becomes "." so the first part is empty
      {"99999999999999999999", "0", 0},  // beyond int64 reads 0
      {"9223372036854775807", "9223372036854775806", 1},
      {"", "", 0},
      {"1..2", "1.0.2", 0},
      {"2", "10", -1},
  };
  for (const Case& c : cases) {
    ROW(std::string(c.a) + " vs " + c.b);
    CHECK_EQ(compare_version(c.a, c.b), c.expected);
    // Swapping the sides must flip the sign, so each row checks both directions, and a row
    // expecting 0 must give 0 both ways.
    CHECK_EQ(compare_version(c.b, c.a), -c.expected);
  }
}

TEST_CASE(version_part_reading) {
  struct Case {
    const char* part;
    std::int64_t expected;
  };
  // Reading skips leading white space, takes an optional sign and stops at the first character
  // that is not a digit. "- 5" gives 0 because no digit follows the sign directly. Values outside
  // int64 give 0 and are not clamped: the lowest int64 is still read, one less is not.
  const Case cases[] = {
      {"3rc1", 3},       {"  42", 42},       {"+5", 5},   {"-5", -5},
      {"abc", 0},        {"", 0},            {"- 5", 0},  {"\t9x", 9},
      {"-9223372036854775808", INT64_MIN},  {"9223372036854775808", 0},
      {"-9223372036854775809", 0},          {"007", 7},
  };
  for (const Case& c : cases) {
    ROW(c.part);
    CHECK_EQ(read_version_part(c.part), c.expected);
  }
}

TEST_CASE(latest_version_is_the_newest_folder_with_a_client) {
  TempDir root;
  add_version(root.path(), "1.2.9.99");
  add_version(root.path(), "1.2.10.3");
  add_version(root.path(), "beta");
  CHECK_EQ(get_latest_version(root.path()), std::string("1.2.10.3"));
}

TEST_CASE(latest_version_ignores_files_in_versions) {
  TempDir root;
  add_version(root.path(), "1.0.0.1");
  write_file(root.path() / "versions" / "9.9.9.9", "not a folder");
  CHECK_EQ(get_latest_version(root.path()), std::string("1.0.0.1"));
}

TEST_CASE(latest_version_passes_over_folders_without_a_client) {
  TempDir root;
  add_version(root.path(), "1.0.0.1");
  add_version(root.path(), "2.0.0.0", false);
  CHECK_EQ(get_latest_version(root.path()), std::string("1.0.0.1"));
}

TEST_CASE(latest_version_empty_cases) {
  {
    ROW("no versions folder");
    TempDir root;
    CHECK_EQ(get_latest_version(root.path()), std::string());
  }
  {
    ROW("empty versions folder");
    TempDir root;
    std::filesystem::create_directories(root.path() / "versions");
    CHECK_EQ(get_latest_version(root.path()), std::string());
  }
  {
    // Listing a path that is not a folder is an error for the filesystem library; the result must
    // still be an empty string and not an exception.
    ROW("versions is a file");
    TempDir root;
    write_file(root.path() / "versions", "x");
    CHECK_EQ(get_latest_version(root.path()), std::string());
  }
  {
    ROW("only folders without a client");
    TempDir root;
    add_version(root.path(), "3.0", false);
    CHECK_EQ(get_latest_version(root.path()), std::string());
  }
}

TEST_CASE(latest_version_of_equal_names_is_one_of_them) {
  TempDir root;
  add_version(root.path(), "1.2");
  add_version(root.path(), "1.2.0.0");
  const std::string latest = get_latest_version(root.path());
  // The missing parts of 1.2 read as 0, so both names compare equal, and the order in which a
  // folder is listed is unspecified. Either name is therefore accepted.
  CHECK(latest == "1.2" || latest == "1.2.0.0");
}
