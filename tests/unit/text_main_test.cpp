// The command-line driver: options, early exits, the output document, the log-moving signals.
#include "text_main.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "init.h"
#include "run.h"
#include "log.h"
#include "test_support.h"

namespace {

// Drives the command-line driver from outside and checks what it leaves behind: the settings in
// opt, the state in run, captured output, exit statuses and files. Parses that return run inside
// the test process and are followed by cleanup(), because opt and run are global and would carry
// over to the next row. Paths that end the process run in a child, either a gtest exit test or the
// fork in help_text(). The whole program shares one temporary working directory, so relative names
// such as "partial" or "vorn-log" land there and a row removes leftovers it must not see. Whole
// retrievals go to a loopback server thread.
const auto *const temp_home = test_support::install_temp_home("text_main");
using test_support::read_file;

// A mutable argument vector, as getopt_long wants one (it permutes it).
class args {
 public:
  // The pointers are taken in a second pass, once store_ has stopped growing: a reallocation moves
  // the strings, and short ones keep their characters inside the object, so earlier pointers would
  // dangle.
  args(std::initializer_list<const char *> words) {
    for (const char *w : words) store_.emplace_back(w);
    for (std::string &s : store_) ptrs_.push_back(s.data());
    ptrs_.push_back(nullptr);
  }
  // Leaves out the closing null: {"vorn", url} gives 2, while ptrs_ has three entries.
  int argc() const { return static_cast<int>(store_.size()); }
  char **argv() { return ptrs_.data(); }

 private:
  std::vector<std::string> store_;
  // Points into the strings of store_, so both must live as long as the parse, and the parser may
  // reorder these entries without touching the strings.
  std::vector<char *> ptrs_;
};

// The text as an extended regular expression that matches only itself.
std::string literal(const std::string &s) {
  std::string out;
  for (char c : s) {
    // Needed because exit tests take their expected output as a regular expression: "[URL]..."
    // becomes "\[URL\]\.\.\.", which no longer means a character set and wildcards.
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

const std::string usage = "Usage: vorn [OPTION]... [URL]...\n";
const std::string try_help = usage + "\nTry `vorn --help' for more options.\n";
// Nothing has to listen here: the cases that use it only parse, or exit before a retrieval starts.
const char *const url = "http://127.0.0.1:1/x";

// One command line, a check run on the settings while they are still in place, and the exact text
// expected on standard error.
struct parse_case {
  args argv;
  std::function<void(const std::vector<std::string> &urls, int append)> check;
  std::string err;
};

TEST(CommandLine, OptionsReachTheSettings) {
  using urls_t = std::vector<std::string>;
  // The rows run in order in one process, so each also shows that the one before left nothing: the
  // "# note" row sets nothing and must find the default of 20 tries right after a row that set 3.
  parse_case cases[] = {
      {{"vorn", "-nvd", url},
       [](const urls_t &u, int) {
         // The letters after -n are negated one by one: v clears verbose, and d sets nodirs.
         EXPECT_EQ(opt.verbose, 0);
         EXPECT_EQ(opt.dirstruct, 0);
         EXPECT_EQ(opt.nodirs, 1);
         EXPECT_EQ(u, urls_t{url});
       },
       ""},
      {{"vorn", "--no=Hc", url},
       [](const urls_t &, int) {
         EXPECT_EQ(opt.addhostdir, 0);
         EXPECT_EQ(opt.noclobber, 1);
       },
       ""},
      {{"vorn", "-q", url},
       [](const urls_t &, int) {
         EXPECT_EQ(opt.quiet, 1);
         EXPECT_EQ(opt.verbose, 0);
       },
       ""},
      {{"vorn", url}, [](const urls_t &, int) { EXPECT_EQ(opt.verbose, 1); }, ""},
      {{"vorn", "-e", "tries=3", url}, [](const urls_t &, int) { EXPECT_EQ(opt.tries, 3); }, ""},
      {{"vorn", "-e", "# note", url}, [](const urls_t &, int) { EXPECT_EQ(opt.tries, 20); }, ""},
      {{"vorn", "--cache=off", url}, [](const urls_t &, int) { EXPECT_EQ(opt.cache, 0); }, ""},
      {{"vorn", "-C", "off", url}, [](const urls_t &, int) { EXPECT_EQ(opt.cache, 0); }, ""},
      {{"vorn", "-i", "list.txt"},
       [](const urls_t &u, int) {
         EXPECT_EQ(opt.input, "list.txt");
         // An input file stands in for URLs on the command line; without either, the driver exits
         // with "missing URL".
         EXPECT_TRUE(u.empty());
       },
       ""},
      {{"vorn", "-a", "log.txt", url},
       [](const urls_t &, int append) {
         EXPECT_EQ(opt.logfile, "log.txt");
         EXPECT_EQ(append, 1);
       },
       ""},
      {{"vorn", "-o", "log.txt", url}, [](const urls_t &, int append) { EXPECT_EQ(append, 0); },
       ""},
      {{"vorn", url, "-W", "-O", "out", "second"},
       [](const urls_t &u, int) {
         EXPECT_EQ(opt.outputdocument, "out");
         EXPECT_EQ(opt.tries, 1);
         // Arguments that are not options are collected from both sides of the options, in their
         // given order.
         EXPECT_EQ(u, (urls_t{url, "second"}));
       },
       ""},
      {{"vorn", "-r", "-l", "inf", "-A", "gif,jpg", "-Q", "10g", "-w", "2m", url},
       [](const urls_t &, int) {
         EXPECT_EQ(opt.recursive, 1);
         EXPECT_EQ(opt.dirstruct, 1);
         // The word inf is stored as 0, so a level of 0 stands for no limit.
         EXPECT_EQ(opt.reclevel, 0);
         EXPECT_EQ(opt.accept, (urls_t{"gif", "jpg"}));
         // The suffix g multiplies by 1024 three times: 10 * 1073741824 = 10737418240. In the same
         // row the wait of 2m becomes 2 * 60 = 120.
         EXPECT_EQ(opt.quota, 10737418240L);
         EXPECT_EQ(opt.wait, 120);
       },
       ""},
      {{"vorn", "--header=A: b", "--header", "C: d", "-U", "agent", "--continue", url},
       [](const urls_t &, int) {
         // A repeated --header adds to the earlier ones instead of replacing them, and each line
         // gets its own CRLF.
         EXPECT_EQ(opt.header, "A: b\r\nC: d\r\n");
         EXPECT_EQ(opt.useragent, "agent");
         EXPECT_EQ(opt.alwaysrest, 1);
       },
       ""},
      {{"/usr/local/bin/vorn-x", "-m", url},
       [](const urls_t &, int) {
         // Only the last component of the program path is kept.
         EXPECT_EQ(exec_name, "vorn-x");
         EXPECT_EQ(opt.timestamping, 1);
       },
       ""},
  };
  for (parse_case &c : cases) {
    // Read before the parse, which may permute the vector; every row has at least two words.
    SCOPED_TRACE(c.argv.argv()[1]);
    // A value the parser does not store, so the -a and -o rows fail if append is left untouched.
    int append = -1;
    testing::internal::CaptureStderr();
    std::vector<std::string> urls = process_command_line(c.argv.argc(), c.argv.argv(), &append);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    c.check(urls, append);
    cleanup();
  }
}

// The long options without a short letter are told apart by number only, so a code given
// twice or paired with the wrong command shows nowhere else; the aliases of one letter too.
TEST(CommandLine, LongOptionsReachTheirSettings) {
  using strings = std::vector<std::string>;
  // Rows hold just the option words; the loop puts the program name before them and the URL after
  // them.
  const struct {
    std::vector<const char *> words;
    std::function<void()> check;
  } cases[] = {
      {{"--http-user=u"}, [] { EXPECT_EQ(opt.httpuser, "u"); }},
      {{"--http-passwd=p"}, [] { EXPECT_EQ(opt.httppasswd, "p"); }},
      {{"--header=A: b"}, [] { EXPECT_EQ(opt.header, "A: b\r\n"); }},
      {{"--spider"}, [] { EXPECT_EQ(opt.spider, 1); }},
      {{"--no-parent"}, [] { EXPECT_EQ(opt.noparent, 1); }},
      {{"--dot-style=binary"}, [] { EXPECT_EQ(opt.dotbytes, 8192); }},
      {{"--progress=none"}, [] { EXPECT_EQ(opt.progress, 0); }},
      {{"--htmlify=off"}, [] { EXPECT_EQ(opt.htmlify, 0); }},
      {{"--delete-after"}, [] { EXPECT_EQ(opt.deleteafter, 1); }},
      {{"--retr-symlinks"}, [] { EXPECT_EQ(opt.retrsymlinks, 1); }},
      {{"--ignore-length"}, [] { EXPECT_EQ(opt.ignorelength, 1); }},
      {{"--passive-ftp"}, [] { EXPECT_EQ(opt.passiveftp, 1); }},
      {{"--exclude-domains=a.com,b.org"},
       [] { EXPECT_EQ(opt.excludedomains, (strings{"a.com", "b.org"})); }},
      {{"--no-clobber"}, [] { EXPECT_EQ(opt.noclobber, 1); }},
      {{"--follow-ftp"}, [] { EXPECT_EQ(opt.followftp, 1); }},
      {{"--proxy-user=pu"}, [] { EXPECT_EQ(opt.proxyuser, "pu"); }},
      {{"--proxy-passwd=pp"}, [] { EXPECT_EQ(opt.proxypasswd, "pp"); }},
      {{"--cut-dirs=3"}, [] { EXPECT_EQ(opt.cutdirs, 3); }},
      {{"--non-verbose"}, [] { EXPECT_EQ(opt.verbose, 0); }},
      {{"-x", "--no-directories"},
       [] {
         // The later option wins: --no-directories takes back what -x turned on.
         EXPECT_EQ(opt.dirstruct, 0);
         EXPECT_EQ(opt.nodirs, 1);
       }},
      {{"--no-host-directories"}, [] { EXPECT_EQ(opt.addhostdir, 0); }},
      {{"--dont-remove-listing"}, [] { EXPECT_EQ(opt.removelisting, 0); }},
      {{"--no-host-lookup"}, [] { EXPECT_EQ(opt.simplehostcheck, 1); }},
      {{"--backups=2"}, [] { EXPECT_EQ(opt.backups, 2); }},
      {{"--force-hier"}, [] { EXPECT_EQ(opt.dirstruct, 1); }},
      {{"--force-directories"}, [] { EXPECT_EQ(opt.dirstruct, 1); }},
      {{"--proxy=off"}, [] { EXPECT_EQ(opt.useproxy, 0); }},
      {{"--use-proxy=off"}, [] { EXPECT_EQ(opt.useproxy, 0); }},
      {{"-Y", "off"}, [] { EXPECT_EQ(opt.useproxy, 0); }},
      {{"--no=rp"},
       [] {
         EXPECT_EQ(opt.removelisting, 0);
         EXPECT_EQ(opt.noparent, 1);
       }},
      {{"-nh"}, [] { EXPECT_EQ(opt.simplehostcheck, 1); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.words.front());
    std::vector<std::string> words{"vorn"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    // The URL must come back as the sole one, so an option wrongly set up to take a separate
    // argument would swallow it and fail the row.
    words.push_back(url);
    std::vector<char *> argv;
    // Only now is words complete; pointers taken before the last push_back could dangle.
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int append;
    testing::internal::CaptureStderr();
    EXPECT_EQ(process_command_line(static_cast<int>(words.size()), argv.data(), &append),
              std::vector<std::string>{url});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    c.check();
    cleanup();
  }
}

// A second run in one process scans its own arguments from the start and sees defaults.
TEST(CommandLine, SecondRunStartsAfresh) {
  args first{"vorn", "-t", "3", "-r", "http://a/", "http://b/"};
  int append;
  EXPECT_EQ(process_command_line(first.argc(), first.argv(), &append),
            (std::vector<std::string>{"http://a/", "http://b/"}));
  cleanup();
  args second{"vorn", "-nv", "http://c/"};
  // getopt_long keeps its scan position in a global between calls, so without a restart this parse
  // would begin in the middle of the new vector.
  EXPECT_EQ(process_command_line(second.argc(), second.argv(), &append),
            std::vector<std::string>{"http://c/"});
  EXPECT_EQ(opt.tries, 20);
  EXPECT_EQ(opt.recursive, 0);
  EXPECT_EQ(opt.verbose, 0);
  cleanup();
}

struct exit_case {
  args argv;
  int status;
  std::string output;  // standard output and standard error together
};

TEST(CommandLine, EarlyExits) {
  // The expected text is searched for, not compared whole. Rows with only try_help therefore
  // accept a message in front of it, and the -h row stops at the first section heading.
  exit_case cases[] = {
      {{"vorn", "-nx", url}, 1, "vorn: illegal option -- `-nx'\n" + try_help},
      {{"vorn", "-q", "-v", url}, 1, "Can't be verbose and quiet at the same time.\n" + usage},
      {{"vorn", "-N", "-nc", url}, 1,
       "Can't timestamp and not clobber old files at the same time.\n" + usage},
      {{"vorn"}, 1, "vorn: missing URL\n" + try_help},
      {{"vorn", "-e", "tries=x", url}, 1, "vorn: tries: Invalid specification `x'.\n"},
      {{"vorn", "-e", "bogus", url}, 1, "vorn: bogus: invalid command\n"},
      {{"vorn", url, "--tries"}, 1, try_help},
      {{"vorn", "--bogus", url}, 1, try_help},
      // A bad value ends the run as a bad -e command does, before any retrieval.
      {{"vorn", "--tries=abc", url}, 1, "vorn: tries: Invalid specification `abc'.\n"},
      {{"vorn", "-T", "abc", url}, 1, "vorn: timeout: Invalid specification `abc'.\n"},
      {{"vorn", "-Q", "1q", url}, 1, "vorn: quota: Invalid specification `1q'.\n"},
      {{"vorn", "-C", "maybe", url}, 1, "vorn: cache: Please specify on or off.\n"},
      {{"vorn", "-h"}, 0,
       "Zorp Vorn 1.5.2, a non-interactive network retriever.\n" + usage +
           "\nMandatory arguments to long options are mandatory for short options too.\n\n"
           "Startup:\n"},
      {{"vorn", "-V"}, 0, "Zorp Vorn 1.5.2\n\n"},
      {{"vorn", "-O", "missing/dir/out", url}, 1, "missing/dir/out: No such file or directory\n"},
  };
  for (exit_case &c : cases) {
    // The row with the program name alone has a null at index 1, so it is traced by index 0.
    SCOPED_TRACE(c.argv.argv()[c.argv.argc() > 1 ? 1 : 0]);
    // The statement runs in a child because text_main exits. gtest matches only standard error,
    // hence the dup2 of descriptor 2 onto 1; status 99 marks a text_main that returned, which no
    // row expects.
    EXPECT_EXIT(
        {
          dup2(2, 1);
          text_main(c.argv.argc(), c.argv.argv());
          exit(99);
        },
        testing::ExitedWithCode(c.status), literal(c.output));
  }
}

TEST(CommandLine, HelpEndsWithTheFullOptionList) {
  args a{"vorn", "--help"};
  // The closing $ ties the match to the end of the output, so nothing may follow the bug report
  // line, whose own wording is left open.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        text_main(a.argc(), a.argv());
      },
      testing::ExitedWithCode(0),
      literal("  -np, --no-parent                  don't ascend to the parent directory.\n\n") +
          "Mail bug reports[^\n]*\n$");
}

// The help text as a user gets it, through a child that runs the driver and exits.
std::string help_text() {
  // A file rather than a pipe takes the output, so the parent can wait for the child first without
  // the child blocking on a full pipe.
  char name[] = "/tmp/vorn-help-XXXXXX";
  int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  // Text still buffered at the fork would be copied into the child and flushed into the help file
  // when it exits.
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, 1);
    args a{"vorn", "--help"};
    text_main(a.argc(), a.argv());
    // Reached only if text_main returns; _exit skips the exit handlers inherited from the test
    // program, and 99 fails the status check in the parent.
    _exit(99);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string text = read_file(name);
  unlink(name);
  return text;
}

// --help lists every long option of the scanner's table, each on one line of its own that
// starts with its one-letter form where it has one; an option added to the table without
// its line fails here.
TEST(CommandLine, HelpHasOneLinePerOption) {
  std::vector<std::string> lines;
  std::istringstream in(help_text());
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // Stops here when the child gave little or nothing, instead of failing once for every option.
  ASSERT_GT(lines.size(), 20u);
  for (const option_description &o : describe_options()) {
    SCOPED_TRACE(o.name);
    const std::string form = std::string("--") + o.name;
    std::vector<std::string> hits;
    for (const std::string &l : lines) {
      // Looks past a false match on the same line, since one option name can begin another:
      // "--proxy" is found inside "--proxy-user", but the '-' after it rules that place out.
      for (size_t at = l.find(form); at != std::string::npos; at = l.find(form, at + 1)) {
        const size_t end = at + form.size();
        const bool starts = at > 0 && (l[at - 1] == ' ' || l[at - 1] == ',');
        if (starts && (end == l.size() || l[end] == '=' || l[end] == ' ' || l[end] == ',')) {
          hits.push_back(l);
          // One valid place is enough; a line that names the option twice still counts once.
          break;
        }
      }
    }
    // A line may name another option in its text ("the same as --proxy"): the option's
    // own line is the one where it stands in the option column.
    std::vector<std::string> own;
    // The widest prefix, "  -np, ", puts the long form at index 7, and "  -x, " puts it at 6, so a
    // position below 8 means the option column.
    for (const std::string &l : hits)
      if (l.find(form) < 8) own.push_back(l);
    // Has to stop the test on failure, because own[0] is read below. Zero means the option has no
    // line, two that it has a duplicate.
    ASSERT_EQ(own.size(), 1u) << testing::PrintToString(hits);
    if (o.short_letter) {
      const std::string letter = std::string("  -") + o.short_letter;
      EXPECT_EQ(own[0].compare(0, 4, letter), 0) << own[0];
      // The letter must stand alone: in "  -np," index 4 holds 'p', so that line cannot pass for
      // the one of -n.
      EXPECT_TRUE(own[0][4] == ',' || own[0][4] == ' ') << own[0];
    }
  }
}

struct output_case {
  const char *name;
  int alwaysrest;
  const char *before;  // nullptr: no such file
  // Null leaves the contents unchecked, as for the device.
  const char *after;
  int continued, regular;
};

TEST(OutputDocument, ContinueAppendsToAKeptFile) {
  // Appending needs both -c and an existing file: "abc" becomes "abcdef" with both, "def" without
  // -c, and a missing file is simply started. The device row shows that neither flag is set for
  // something that is not a regular file.
  const output_case cases[] = {
      {"partial", 1, "abc", "abcdef", 1, 1},
      {"partial", 0, "abc", "def", 0, 1},
      {"partial", 1, nullptr, "def", 0, 1},
      {"/dev/null", 1, nullptr, nullptr, 0, 0},
  };
  for (const output_case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " -c " << c.alwaysrest << " "
                                    << (c.before ? c.before : "(none)"));
    defaults();
    // Rows share the name, and the third needs the file to be absent.
    std::filesystem::remove("partial");
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the output document is opened.
    if (c.before) std::ofstream("partial") << c.before;
    setval("outputdocument", c.name);
    opt.alwaysrest = c.alwaysrest;
    open_output_document();
    ASSERT_NE(run.output.stream.get(), nullptr);
    EXPECT_EQ(run.output.continued, c.continued);
    EXPECT_EQ(run.output.regular, c.regular);
    fputs("def", run.output.stream.get());
    // Must come before the file is read, since "def" may still sit in the stream's buffer; the
    // flags above must be checked before it, as it resets them.
    cleanup();
    EXPECT_EQ(run.output.continued, 0);
    if (c.after) {
      EXPECT_EQ(read_file(c.name), c.after);
    }
  }
}

TEST(OutputDocument, DashIsStandardOutputAndStaysOpen) {
  defaults();
  // Set on purpose: even when asked to continue, standard output is not treated as a kept file.
  opt.alwaysrest = 1;
  setval("outputdocument", "-");
  open_output_document();
  EXPECT_EQ(run.output.stream.get(), stdout);
  EXPECT_EQ(run.output.continued, 0);
  EXPECT_EQ(run.output.regular, 0);
  cleanup();
  EXPECT_EQ(run.output.stream.get(), nullptr);
  // F_GETFD fails on a closed descriptor, so this shows that cleanup() dropped the stream without
  // closing it.
  EXPECT_NE(fcntl(1, F_GETFD), -1);
  EXPECT_NE(fputs("", stdout), EOF);
}

// The handler only asks for the move; the next log call performs it and says which signal.
TEST(Signals, RedirectOutputSignal) {
  const struct {
    int sig;
    const char *message;
  } cases[] = {
      {SIGUSR1, "SIGUSR1 received, redirecting output to `vorn-log'.\n"},
      {SIGHUP, "SIGHUP received, redirecting output to `vorn-log'.\n"},
  };
  defaults();
  exec_name = "vorn";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sig);
    std::filesystem::remove("vorn-log");
    // The previous action is kept in old and put back at the end of the row, so the handler does
    // not outlive the test.
    struct sigaction sa = {}, old = {};
    sa.sa_handler = redirect_output_signal;
    sigaction(c.sig, &sa, &old);
    // Takes the log output written before the move; it is thrown away below, as the file is what
    // counts.
    testing::internal::CaptureStderr();
    log_init(nullptr, 0);
    // Makes the log keep its earlier text, which is how "before" can appear in a file opened only
    // after the signal.
    save_log_p = 1;
    logputs(ALWAYS_SHOWN, "before\n");
    testing::internal::CaptureStdout();
    // raise() returns after the handler has run in this thread, so the request is pending when the
    // next line logs.
    raise(c.sig);
    logputs(ALWAYS_SHOWN, "after\n");
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    // Closes the new log before its contents are read back.
    log_close();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, c.message);
    EXPECT_EQ(read_file("vorn-log"), "before\nafter\n");
    // Asks for the current action without changing it; a handler that reset itself would leave the
    // next such signal to end the process.
    struct sigaction now = {};
    sigaction(c.sig, nullptr, &now);
    EXPECT_EQ(now.sa_handler, redirect_output_signal) << "the handler stays installed";
    sigaction(c.sig, &old, nullptr);
  }
}

// A loopback HTTP server that answers every request with the same small document.
class tiny_server {
 public:
  // The port stays 0, so the kernel picks a free one and getsockname reads it back for base_.
  // Listening starts before the thread does, so a client that connects early waits in the queue.
  // The thread uses the object through this and starts last, when the other members are set.
  explicit tiny_server(std::string body) : body_(std::move(body)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
    EXPECT_EQ(listen(fd_, 8), 0);
    socklen_t len = sizeof(sa);
    getsockname(fd_, reinterpret_cast<sockaddr *>(&sa), &len);
    base_ = "http://127.0.0.1:" + std::to_string(ntohs(sa.sin_port)) + "/";
    thread_ = std::thread([this] { serve(); });
  }
  // The descriptor is closed only after the join; closed earlier, its number could be reused while
  // serve() still calls accept on it.
  ~tiny_server() {
    shutdown(fd_, SHUT_RDWR);  // wakes the blocked accept
    thread_.join();
    close(fd_);
  }
  // base_ ends in a slash, so path is given without one.
  std::string url(const char *path) const { return base_ + path; }

 private:
  void serve() {
    for (;;) {
      int c = accept(fd_, nullptr, nullptr);
      // The way out of the loop: accept fails once the destructor has shut the socket down.
      if (c < 0) return;
      std::string req;
      char buf[1024];
      // A request may arrive in pieces, so reading goes on to the blank line that ends its head.
      // Method and path are ignored.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(c, buf, sizeof(buf));
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      std::string resp = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                         "\r\nContent-Type: text/plain\r\n\r\n" + body_;
      (void)!write(c, resp.data(), resp.size());
      // Each connection carries one answer, so two URLs mean two rounds of the loop.
      close(c);
    }
  }
  std::string body_;
  int fd_;
  std::string base_;
  std::thread thread_;
};

// Whole runs against a real server: the status, the files, the summary, and that a second
// run in the process keeps nothing of the first.
TEST(Run, RetrievesAndSummarises) {
  tiny_server server("hello\n");
  const std::string a = server.url("a.txt"), b = server.url("b.txt");
  // A directory of its own keeps names such as a.txt and the logs apart from other tests' files;
  // the test steps back out at its end.
  std::filesystem::create_directory("run");
  ASSERT_EQ(chdir("run"), 0);

  {
    args two{"vorn", "-o", "log1", "-O", "both", a.c_str(), b.c_str()};
    EXPECT_EQ(text_main(two.argc(), two.argv()), 0);
    EXPECT_EQ(read_file("both"), "hello\nhello\n");
    std::string log = read_file("log1");
    EXPECT_NE(log.find("\nFINISHED --"), std::string::npos) << log;
    // Two copies of the 6-byte body "hello\n" make 12 bytes.
    EXPECT_NE(log.find("Downloaded: 12 bytes in 2 files\n"), std::string::npos) << log;
  }
  {
    // The second run must not write into the first run's output document.
    args one{"vorn", "-o", "log2", a.c_str()};
    EXPECT_EQ(text_main(one.argc(), one.argv()), 0);
    EXPECT_EQ(read_file("a.txt"), "hello\n");
    EXPECT_EQ(read_file("both"), "hello\nhello\n");
    std::string log = read_file("log2");
    EXPECT_NE(log.find("a.txt"), std::string::npos) << log;
    // A run that fetched a single document writes no closing summary.
    EXPECT_EQ(log.find("FINISHED"), std::string::npos) << log;
  }
  {
    args quiet{"vorn", "-q", "-o", "log3", "-O", "-", a.c_str()};
    // With -O - the document goes to standard output, so the capture must hold the body alone,
    // while -q leaves the log empty.
    testing::internal::CaptureStdout();
    int status = text_main(quiet.argc(), quiet.argv());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file("log3"), "");
  }
  {
    // One try against a port where the connection is expected to fail, so the run gives up at once
    // and reports it in its status.
    args refused{"vorn", "-q", "-t", "1", "http://127.0.0.1:1/none"};
    EXPECT_EQ(text_main(refused.argc(), refused.argv()), 1);
  }
  ASSERT_EQ(chdir(".."), 0);
}

}  // namespace
