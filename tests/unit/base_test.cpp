// The lowest helpers: comma lists, whole lines, free file names and the owning C stream.
#include "base.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using test_support::stream_of;

using strings = std::vector<std::string>;
using base_files = test_support::temp_dir_test;

// The one byte is filler: the unique_name test only needs the name to be taken.
void make_file(const std::string &name) { test_support::write_file(name, "x"); }

// White space is dropped after a comma but kept before one and at the start of the text, so "a
// ,\t\n b" gives "a " and "b". Empty fields stay in the list, while empty or null input gives no
// list at all.
TEST(base_strings, sepstring) {
  struct {
    const char *in;
    string_list want;
  } cases[] = {
      {"a, b,,c ", strings{"a", "b", "", "c "}},
      {" a", strings{" a"}},
      {"a,", strings{"a", ""}},
      {",", strings{"", ""}},
      {"a ,\t\n b", strings{"a ", "b"}},
      {"one", strings{"one"}},
      {"", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto &c : cases) EXPECT_EQ(sepstring(c.in), c.want) << (c.in ? c.in : "(null)");
}

// An absent list differs from an empty one: the result is nullopt only when both inputs are.
TEST(base_strings, merge_vecs) {
  struct {
    string_list first, second, want;
  } cases[] = {
      {strings{"a", "b"}, strings{"c"}, strings{"a", "b", "c"}},
      {strings{"a"}, strings{}, strings{"a"}},
      {std::nullopt, strings{"c"}, strings{"c"}},
      {strings{"a"}, std::nullopt, strings{"a"}},
      {std::nullopt, std::nullopt, std::nullopt},
      {strings{}, strings{"x"}, strings{"x"}},
  };
  for (const auto &c : cases) EXPECT_EQ(merge_vecs(c.first, c.second), c.want);
}

TEST(base_streams, read_whole_line) {
  const std::string long_line(100000, 'x');
  struct {
    std::string content;
    strings lines;
  } cases[] = {
      {"abc", {"abc"}},
      {"", {}},
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"a\r\nb\n", {"a\r", "b"}},
      {std::string("n\0l\n", 4), {std::string("n\0l", 3)}},
      {std::string(40, 'y') + "\n" + std::string(41, 'z'), {std::string(40, 'y'), std::string(41, 'z')}},
      {long_line + "\nend", {long_line, "end"}},
  };
  for (const auto &c : cases) {
    FILE *fp = stream_of(c.content);
    ASSERT_NE(fp, nullptr);
    // A blank line is an engaged optional holding "", so "\n\n" adds two entries before nullopt
    // ends the loop.
    strings got;
    while (opt_string line = read_whole_line(fp)) got.push_back(*line);
    EXPECT_EQ(got, c.lines) << "content of " << c.content.size() << " bytes";
    // Reading again at the end must keep giving nullopt.
    EXPECT_EQ(read_whole_line(fp), std::nullopt);
    fclose(fp);
  }
}

// The steps build on each other and must stay in order: each one takes the name just returned,
// which pushes the next answer one suffix further.
TEST_F(base_files, unique_name) {
  EXPECT_EQ(unique_name("f"), "f");
  make_file("f");
  EXPECT_EQ(unique_name("f"), "f.1");
  make_file("f.1");
  EXPECT_EQ(unique_name("f"), "f.2");
  // A dangling link still takes up its name; writing there would create the link's target.
  ASSERT_EQ(symlink("nowhere", "f.2"), 0);
  EXPECT_EQ(unique_name("f"), "f.3");
  // Asking for a name must not have created the link's target either.
  EXPECT_NE(access("nowhere", F_OK), 0);
}

}  // namespace
