// Tests of the support routines: lists, number texts, path simplification and local files.
#include "utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "init.h"
#include "log.h"
#include "test_support.h"

namespace {

using test_support::stream_of;

using strings = std::vector<std::string>;

// Each file test runs in a fresh directory of its own, with HOME pointing there.
class in_temp_dir : public test_support::temp_dir_test {
 protected:
  // The one-byte default suits tests that care only about a name existing; a test that also cares
  // about the bytes passes its own content.
  static void make_file(const std::string &name, const std::string &content = "x") {
    test_support::write_file(name, content);
  }
};
using test_support::is_dir;

// ---------------------------------------------------------------------------
// Memory

TEST(utils_memory, exhaustion_names_the_failed_call_and_exits_1) {
  // Far beyond any address space, so the request fails whatever the overcommit policy.
  const size_t huge = SIZE_MAX / 4;
  // This becomes the front of a regular expression matched against the dying process's standard
  // error, which is why the dot in the tail is escaped.
  const std::string prefix = exec_name + ": ";
  // The statement runs in a separate process, so the new handler installed there does not stay
  // behind for later tests. If the request were granted, the block would finish without exiting
  // and the check would fail.
  EXPECT_EXIT(
      {
        install_new_handler();
        ::operator delete(::operator new(huge));
      },
      ::testing::ExitedWithCode(1), prefix + "new: Not enough memory\\.");
}

// ---------------------------------------------------------------------------
// Strings and lists

TEST(utils_strings, strdupdelim_keeps_embedded_bytes) {
  // The array holds "a", "b", a null byte, "c", "d" and the terminator. The range from text + 1 up
  // to but not including text + 4 is therefore three bytes, and the expected string needs its
  // explicit length to keep the null.
  const char text[] = "ab\0cd";
  EXPECT_EQ(strdupdelim(text + 1, text + 4), std::string("b\0c", 3));
  EXPECT_EQ(strdupdelim(text, text), "");
}

TEST(utils_strings, slist_sorted_and_unsorted) {
  slist sorted, plain;
  // The input repeats "b", mixes cases and ends with the empty string, so one sequence exercises
  // duplicates, byte order and the smallest possible entry.
  for (const char *s : {"b", "a", "b", "c", "B", ""}) {
    add_slist(sorted, s, 0);
    add_slist(plain, s, SLIST_NOSORT);
  }
  // The sorted list drops the second "b" and orders by byte value: the empty string first, then
  // "B" (66) before "a" (97). Without sorting, both the order of arrival and the duplicate
  // survive.
  EXPECT_EQ(sorted, (slist{"", "B", "a", "b", "c"}));
  EXPECT_EQ(plain, (slist{"b", "a", "b", "c", "B", ""}));
  for (const char *s : {"", "B", "a", "b", "c"}) EXPECT_EQ(in_slist(sorted, s), 1) << s;
  // The absent names fall at different places in the order: "A", " " and "0" between the empty
  // string and "B", "bb" between "b" and "c", and "d" past the end.
  for (const char *s : {"A", "bb", "d", " ", "0"}) EXPECT_EQ(in_slist(sorted, s), 0) << s;
  EXPECT_EQ(in_slist(slist{}, "a"), 0);
}

// The result is 1 when the first text is a prefix of the second, equality included. The order of
// the arguments matters: "a" fronts "ab", but "ab" does not front "a".
TEST(utils_strings, frontcmp) {
  struct {
    const char *s1, *s2;
    int want;
  } cases[] = {
      {"", "x", 1}, {"", "", 1}, {"ab", "a", 0}, {"a", "ab", 1},
      {"ab", "ab", 1}, {"ab", "ac", 0}, {"b", "ab", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(frontcmp(c.s1, c.s2), c.want) << c.s1 << " / " << c.s2;
}

// The suffix is what follows the last dot of the last path component. A final dot gives an empty
// suffix, which is distinct from having none, and a dot in a directory name does not count:
// "dir.d/file" has no suffix.
TEST(utils_strings, suffix) {
  struct {
    const char *path;
    opt_string want;
  } cases[] = {
      {"a/b.tar.gz", "gz"}, {"dir.d/file", std::nullopt}, {"name.", ""},
      {".profile", "profile"}, {"file", std::nullopt}, {"x.d/", std::nullopt},
      {"a.html", "html"}, {"", std::nullopt}, {"/", std::nullopt},
  };
  for (const auto &c : cases) EXPECT_EQ(suffix(c.path), c.want) << c.path;
}

// ---------------------------------------------------------------------------
// Numbers, times, messages

TEST(utils_numbers, legible) {
  struct {
    long n;
    const char *want;
  } cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {-1000, "-1,000"},
      {-1234, "-1,234"},
      {123, "123"},
      {1234567, "1,234,567"},
      {12345678, "12,345,678"},
      {-999999, "-999,999"},
      {4294967296L, "4,294,967,296"},
      {LONG_MAX, "9,223,372,036,854,775,807"},
      {LONG_MIN, "-9,223,372,036,854,775,808"},
  };
  for (const auto &c : cases) EXPECT_STREQ(legible(c.n), c.want) << c.n;
}

// The digit count leaves out the sign, so -12 has 2 digits but 3 characters. The longest text here
// is that of LONG_MIN, 19 digits with a sign and a terminator, so the buffer needs at least 21
// bytes.
TEST(utils_numbers, numdigit_and_long_to_string) {
  struct {
    long n;
    int digits;
    const char *text;
  } cases[] = {
      {0, 1, "0"},
      {-12, 2, "-12"},
      {9, 1, "9"},
      {10, 2, "10"},
      {-1, 1, "-1"},
      {1000000000000L, 13, "1000000000000"},
      {LONG_MAX, 19, "9223372036854775807"},
      {LONG_MIN, 19, "-9223372036854775808"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(numdigit(c.n), c.digits) << c.n;
    char buf[LONG_STRING_SIZE];
    long_to_string(buf, c.n);
    EXPECT_STREQ(buf, c.text);
  }
}

TEST(utils_numbers, time_str_is_the_local_time_of_the_stored_clock) {
  // Two clock readings bracket the call, so the stored value can be checked without knowing it
  // exactly. The text is then compared with that stored value and not with a new reading, so a
  // second ticking over in between does no harm.
  time_t before = time(nullptr);
  time_t stored = 0;
  std::string text = time_str(&stored);
  time_t after = time(nullptr);
  ASSERT_GE(stored, before);
  ASSERT_LE(stored, after);
  struct tm parts;
  ASSERT_NE(localtime_r(&stored, &parts), nullptr);
  char want[16];
  snprintf(want, sizeof want, "%02d:%02d:%02d", parts.tm_hour, parts.tm_min, parts.tm_sec);
  EXPECT_EQ(text, want);
  // With a null argument the moment used is not handed back, so only the shape of the text can be
  // checked.
  EXPECT_THAT(std::string(time_str(nullptr)), ::testing::MatchesRegex("[0-9]{2}:[0-9]{2}:[0-9]{2}"));
}

TEST(utils_numbers, uerrmsg) {
  EXPECT_STREQ(uerrmsg(URLBADPROTO), "Unknown/unsupported protocol");
  EXPECT_STREQ(uerrmsg(URLBADPORTNUM), "Invalid port specification");
  EXPECT_STREQ(uerrmsg(URLBADHOSTNAME), "Invalid host name");
}

TEST(utils_numbers, pwd_cuserid_fills_the_buffer_within_bounds) {
  struct passwd *pw = getpwuid(getuid());
  // A user id may have no entry in the password database, or an empty name there. The expected
  // answer is then null, and there is no name to compare.
  if (!pw || !pw->pw_name || !*pw->pw_name) {
    EXPECT_EQ(pwd_cuserid(nullptr), nullptr);
    return;
  }
  // The name is copied at once because getpwuid returns storage that a later lookup may overwrite.
  std::string name = pw->pw_name;
  // The eight extra bytes are a guard zone: filled with "#" beforehand, they must still hold it
  // after the call. The name itself is cut to PWD_CUSERID_SIZE - 1 characters to leave room for
  // the terminator.
  char buf[PWD_CUSERID_SIZE + 8];
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(pwd_cuserid(buf), buf);
  EXPECT_EQ(std::string(buf), name.substr(0, PWD_CUSERID_SIZE - 1));
  for (size_t i = PWD_CUSERID_SIZE; i < sizeof buf; ++i) EXPECT_EQ(buf[i], '#');
  // Without a caller's buffer the whole name is expected, with no cut at PWD_CUSERID_SIZE.
  EXPECT_EQ(std::string(pwd_cuserid(nullptr)), name);
}

// ---------------------------------------------------------------------------
// path_simplify

TEST(utils_paths, path_simplify) {
  // In "a/b/c/./../d/.." the dot vanishes, the first ".." removes c and the last removes d,
  // leaving "a/b". A ".." with nothing left to remove makes the result start at the root:
  // "a/../../b" gives "/b". A non-empty path that cancels out becomes "/", while the empty one
  // stays empty. Names such as "..a", "..." and "b." are ordinary components.
  struct {
    const char *in, *want;
  } cases[] = {
      {"a/b/c/./../d/..", "a/b"},
      {"./a", "a"},
      {"../a", "/a"},
      {"./../a", "/a"},
      {"../../a/b", "/a/b"},
      {".././a", "/a"},
      {".", "/"},
      {"..", "/"},
      {"./", "/"},
      {"../", "/"},
      {"a/..", "/"},
      {"a/b/..", "a"},
      {"a/../../b", "/b"},
      {"a/b/../../..", "/"},
      {"//a//b//", "/a/b"},
      {"a/.", "a"},
      {"a/./b", "a/b"},
      {"a/./.", "a"},
      {"a/./", "a"},
      {"/.//2", "/2"},
      {"a/.//b", "a/b"},
      {"a/././/./b/./", "a/b"},
      {"/.", "/"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"/a/b/../c", "/a/c"},
      {"x/a/../b", "x/b"},
      {"..a", "..a"},
      {".hidden/x", ".hidden/x"},
      {"a/.../b", "a/.../b"},
      {"a/..b/c", "a/..b/c"},
      {"a/b.", "a/b."},
      {"/", "/"},
      {"", ""},
  };
  for (const auto &c : cases) {
    std::string path = c.in;
    path_simplify(path);
    EXPECT_EQ(path, c.want) << "from '" << c.in << "'";
    // The path is rewritten in place, and its result must be a fixed point: simplifying "/a"
    // again, for instance, may not change it.
    std::string again = path;
    path_simplify(again);
    EXPECT_EQ(again, path) << "a second pass over '" << c.in << "'";
  }
}

// ---------------------------------------------------------------------------
// Local files

using utils_files = in_temp_dir;

TEST_F(utils_files, make_directory) {
  // The first component exists beforehand, so the call must step over it and still create the two
  // below.
  ASSERT_EQ(mkdir("a", 0777), 0);
  EXPECT_EQ(make_directory("a/b/c"), 0);
  EXPECT_TRUE(is_dir("a/b/c"));
  EXPECT_EQ(make_directory("a/b/c"), 0);
  EXPECT_EQ(make_directory("x//y/"), 0);
  EXPECT_TRUE(is_dir("x/y"));
  // An absolute path: everything but the root is made.
  std::string abs = dir() + "/p/q";
  EXPECT_EQ(make_directory(abs), 0);
  EXPECT_TRUE(is_dir(abs));
  // A file in the way cannot become a directory.
  make_file("file");
  EXPECT_EQ(make_directory("file/sub"), -1);
  EXPECT_EQ(make_directory("file"), 0) << "an existing name is taken as given";
}

TEST_F(utils_files, existence_and_kind) {
  make_file("file");
  ASSERT_EQ(mkdir("dir", 0777), 0);
  ASSERT_EQ(symlink("dir", "link-to-dir"), 0);
  ASSERT_EQ(symlink("missing", "dangling"), 0);
  // The two functions treat links differently. Existence follows the link, so "dangling" counts as
  // absent; the kind is judged on the link itself, so even a link to a directory is a
  // non-directory. A missing name yields 0 from both, so 0 from file_non_directory_p does not
  // prove that a directory is there.
  struct {
    const char *name;
    int exists, non_directory;
  } cases[] = {
      {"file", 1, 1}, {"dir", 1, 0}, {"link-to-dir", 1, 1},
      {"dangling", 0, 1}, {"missing", 0, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(file_exists_p(c.name), c.exists) << c.name;
    EXPECT_EQ(file_non_directory_p(c.name), c.non_directory) << c.name;
  }
}

TEST_F(utils_files, touch_sets_both_times) {
  make_file("f");
  // A fixed value rather than the present time: the times the file got when it was created cannot
  // pass for it.
  const time_t when = 784111777;
  touch("f", when);
  struct stat st;
  ASSERT_EQ(stat("f", &st), 0);
  EXPECT_EQ(st.st_mtime, when);
  EXPECT_EQ(st.st_atime, when);
  // A failed touch is reported but not fatal. The exit with 0 is reached only if touch returns,
  // and the anchored pattern allows nothing else on standard error.
  EXPECT_EXIT(
      {
        touch("missing/f", when);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "^utime: No such file or directory\n$");
}

TEST_F(utils_files, remove_link_removes_only_links) {
  make_file("target", "keep");
  ASSERT_EQ(symlink("target", "link"), 0);
  ASSERT_EQ(symlink("missing", "dangling"), 0);
  EXPECT_EQ(remove_link("link"), 0);
  EXPECT_EQ(remove_link("dangling"), 0);
  // A regular file or a missing name is no error: the result is 0 and nothing is removed. A result
  // of 0 therefore does not mean that a link was there.
  EXPECT_EQ(remove_link("target"), 0);
  EXPECT_EQ(remove_link("missing"), 0);
  struct stat st;
  // lstat looks at the link itself. With stat, the dangling link would seem gone even if it had
  // not been removed.
  EXPECT_NE(lstat("link", &st), 0);
  EXPECT_NE(lstat("dangling", &st), 0);
  EXPECT_EQ(lstat("target", &st), 0);
}

TEST(utils_links, remove_link_reports_a_failed_removal) {
  // A link of the kernel's own that nobody, root included, may remove.
  const char *link = "/proc/self/cwd";
  struct stat st;
  if (lstat(link, &st) != 0 || !S_ISLNK(st.st_mode)) GTEST_SKIP() << "no /proc here";
  // The verbosity is changed in the separate process only. Exit code 2 would show a wrong return
  // value, and the pattern leaves the system's reason open because its wording can vary.
  EXPECT_EXIT(
      {
        opt.verbose = 1;
        exit(remove_link(link) == -1 ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "^Failed to unlink symlink `/proc/self/cwd': [A-Za-z ]+\n$");
}

// Writes content to a temporary stream and rewinds it.
TEST(utils_streams, load_file_reads_the_rest_exactly) {
  std::string binary;
  // Since 31 is odd, the products modulo 256 run through all byte values before repeating, null
  // bytes and newlines included: i = 1 gives 31, i = 9 gives 279 - 256 = 23.
  for (int i = 0; i < 70000; ++i) binary += static_cast<char>(i * 31 % 256);
  // The lengths cover nothing at all, both sides of 512, and a large block. The text with null
  // bytes is built with an explicit length, as it would otherwise end at its first byte.
  for (const std::string &content : {std::string(), std::string(512, 'a'), std::string(513, 'b'),
                                     std::string("\0\0x", 3), binary}) {
    FILE *fp = stream_of(content);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(load_file(fp), content) << content.size() << " bytes";
    fclose(fp);
  }
  // Only what follows the current position.
  FILE *fp = stream_of("skip:rest");
  ASSERT_NE(fp, nullptr);
  ASSERT_EQ(fseek(fp, 5, SEEK_SET), 0);
  EXPECT_EQ(load_file(fp), "rest");
  fclose(fp);
}

// ---------------------------------------------------------------------------
// fork_to_background

using utils_background = in_temp_dir;

struct background_run {
  // This is the raw value from waitpid, to be decoded with WIFEXITED and WEXITSTATUS; it is -1
  // when the pipe could not be made.
  int parent_status;
  std::string parent_output;
  bool child_went_on;
};

// Runs fork_to_background in a throw-away process whose standard output is a pipe; the
// process that comes back from it records that it did and ends.
background_run go_background(const opt_string &logfile) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, "", false};
  // Buffered output must be written out before the fork, or the new process would hold a copy of
  // it that could end up in the pipe.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    close(fds[1]);
    // The option is set after the fork, so the test's own copy of opt stays as it was.
    opt.logfile = logfile;
    fork_to_background();
    // Only the background process gets here.
    FILE *fp = fopen("went-on", "w");
    if (fp) {
      // The marker file carries the log name as fork_to_background left it, which is how the test
      // learns of a choice made in another process.
      fputs(opt.logfile ? opt.logfile->c_str() : "(none)", fp);
      fclose(fp);
    }
    // Leaving by _exit skips the exit handlers and stream buffers inherited from the test program.
    _exit(0);
  }
  // This process must give up its own writing end, or the read loop below would wait forever for
  // the end of the pipe.
  close(fds[1]);
  int status = -1;
  // This waits for the direct child, the one that prints the messages. The process in the
  // background is not a child of this one, so its end is noticed through the pipe instead.
  waitpid(pid, &status, 0);
  std::string out;
  char buf[256];
  ssize_t n;
  // The pipe reaches its end only when the background process has ended too.
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, n);
  close(fds[0]);
  // The marker is looked for only after the pipe has ended; looking right after waitpid could come
  // before the background process had written it.
  FILE *fp = fopen("went-on", "r");
  bool went_on = fp != nullptr;
  if (fp) fclose(fp);
  return {status, out, went_on};
}

TEST_F(utils_background, parent_reports_and_exits_child_returns) {
  // With no log name given, the default is chosen and announced, moving on to "vorn-log.1" if
  // "vorn-log" is taken. A name given by the caller is kept and not announced.
  struct {
    const char *existing;
    opt_string logfile;
    const char *output;
    const char *child_log;
  } cases[] = {
      {nullptr, std::nullopt,
       "Continuing in background.\nOutput will be written to `vorn-log'.\n", "vorn-log"},
      {"vorn-log", std::nullopt,
       "Continuing in background.\nOutput will be written to `vorn-log.1'.\n", "vorn-log.1"},
      {nullptr, std::string("mine.log"), "Continuing in background.\n", "mine.log"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.output);
    // The cases share one directory. A log file left over would change the name chosen next, and
    // an old marker would make a failed run look successful.
    unlink("vorn-log");
    unlink("went-on");
    if (c.existing) make_file(c.existing);
    background_run run = go_background(c.logfile);
    ASSERT_TRUE(WIFEXITED(run.parent_status));
    EXPECT_EQ(WEXITSTATUS(run.parent_status), 0);
    EXPECT_EQ(run.parent_output, c.output);
    // This has to hold before the marker is opened below, since fgets must not be given a null
    // stream.
    ASSERT_TRUE(run.child_went_on);
    FILE *fp = fopen("went-on", "r");
    char buf[64] = "";
    ASSERT_NE(fgets(buf, sizeof buf, fp), nullptr);
    fclose(fp);
    EXPECT_STREQ(buf, c.child_log);
  }
}

// ---------------------------------------------------------------------------
// Accept/reject rules

// Sets the four rule lists of opt for one case and clears them again afterwards.
class rules : public ::testing::Test {
 protected:
  // The lists go back to unset, not to empty, because an empty accept or include list refuses
  // everything, and opt outlives the single test.
  void TearDown() override {
    opt.accept.reset();
    opt.reject.reset();
    opt.includedirectories.reset();
    opt.excludedirectories.reset();
  }
};

TEST_F(rules, acceptable_by_name_suffix_and_pattern) {
  // With both lists set, a name must match the accept list and miss the reject list: "private.txt"
  // matches both and is refused, "notes.html" matches neither and is refused as well.
  struct Case {
    string_list accept, reject;
    const char *path;
    int result;
  } cases[] = {
      {strings{"gif"}, std::nullopt, "dir/file.GIF", 0},  // suffixes are case-sensitive
      {strings{"GIF"}, std::nullopt, "dir/file.GIF", 1},
      {strings{"gif"}, std::nullopt, "agif", 1},           // a suffix, not an extension
      {strings{"*.gif"}, std::nullopt, "agif", 0},
      {strings{"*.txt"}, strings{"private*"}, "private.txt", 0},
      {strings{"*.txt"}, strings{"private*"}, "notes.txt", 1},
      {strings{"*.txt"}, strings{"private*"}, "notes.html", 0},
      {std::nullopt, strings{"*.iso", "tmp"}, "pub/big.iso", 0},
      {std::nullopt, strings{"*.iso", "tmp"}, "pub/x.tmp", 0},
      {std::nullopt, strings{"*.iso", "tmp"}, "pub/x.txt", 1},
      {std::nullopt, std::nullopt, "anything", 1},
      {strings{}, std::nullopt, "anything", 0},            // an empty accept list takes nothing
      {strings{"a"}, std::nullopt, "a/", 0},               // the name after the last "/" is empty
      {strings{"sub*"}, std::nullopt, "sub/file", 0},      // the directory part is not looked at
  };
  for (const Case &c : cases) {
    opt.accept = c.accept;
    opt.reject = c.reject;
    EXPECT_EQ(acceptable(c.path), c.result) << c.path;
  }
}

TEST_F(rules, in_acclist_plain_entries_equal_or_end_the_text) {
  // One entry is plain and one is a pattern, as the last argument affects only the plain kind:
  // when it is nonzero, a text that merely ends with the entry also matches.
  const strings list = {"abc", "x?z"};
  EXPECT_EQ(in_acclist(list, "abc", 0), 1);
  EXPECT_EQ(in_acclist(list, "zabc", 0), 0);
  EXPECT_EQ(in_acclist(list, "zabc", 1), 1);
  EXPECT_EQ(in_acclist(list, "bc", 1), 0);  // shorter than the entry
  EXPECT_EQ(in_acclist(list, "xyz", 0), 1);
  EXPECT_EQ(in_acclist(list, "axyz", 1), 0);  // patterns match whole, never as a suffix
  EXPECT_EQ(in_acclist(strings{}, "abc", 1), 0);
}

TEST_F(rules, accdir_include_and_exclude) {
  // A directory must pass the include list, if set, and then miss the exclude list. With the entry
  // "pub/?", "/pub/a/b" is compared as "pub/a/b"; the question mark takes only the "a", "/b" is
  // left over, and the directory is not excluded.
  struct Case {
    string_list include, exclude;
    const char *dir;
    int result;
  } cases[] = {
      {std::nullopt, strings{"/pub"}, "/pub/sub", 0},     // both leading slashes ignored
      {std::nullopt, strings{"pub/s*"}, "/pub/sub", 0},
      {std::nullopt, strings{"/pub/s*"}, "/pub/sub", 1},  // patterns keep their slash
      {std::nullopt, strings{"pub"}, "/public", 0},       // a plain entry is a prefix
      {std::nullopt, strings{"pub/*"}, "/pub/a/b", 0},    // the star crosses "/"
      {std::nullopt, strings{"pub/?"}, "/pub/a/b", 1},
      {std::nullopt, strings{}, "/pub", 1},
      {strings{}, std::nullopt, "/pub", 0},               // set but empty: nothing is entered
      {strings{"/pub", "/doc"}, std::nullopt, "/doc/x", 1},
      {strings{"/pub", "/doc"}, std::nullopt, "/src", 0},
      {strings{"/pub"}, strings{"/pub/private"}, "/pub/private/x", 0},
      {strings{"/pub"}, strings{"/pub/private"}, "/pub/open", 1},
  };
  for (const Case &c : cases) {
    opt.includedirectories = c.include;
    opt.excludedirectories = c.exclude;
    EXPECT_EQ(accdir(c.dir, ACCDIR_ABSOLUTE), c.result) << c.dir;
  }
  // The last case left "/pub" in the include list, which would interfere with the checks below on
  // the exclude list alone.
  opt.includedirectories.reset();
  opt.excludedirectories = strings{"/pub"};
  // Without the flag every slash counts: "/pub" is a prefix of "/pub/sub" but not of "pub".
  EXPECT_EQ(accdir("/pub/sub", 0), 0);
  EXPECT_EQ(accdir("pub", 0), 1);
}

}  // namespace
