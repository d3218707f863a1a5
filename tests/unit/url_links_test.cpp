// Tests of the url unit's HTML link lists and link conversion: which links a document
// gives and how they are made absolute, relative local paths, and the rewriting of a saved
// page, which must never lose or garble it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "init.h"
#include "log.h"
#include "test_support.h"
#include "convert.h"
#include "url.h"

namespace {

auto *const home = test_support::install_temp_home("url_links_test");
using test_support::read_file;
using test_support::write_file;
namespace fs = std::filesystem;

// Each test in an empty directory of its own, with default settings and a log file.
class Links : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults();
    exec_name = "vorn";
    dir_ = fs::path(home->dir()) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    log_close();
    ASSERT_EQ(chdir(home->dir().c_str()), 0);
    fs::remove_all(dir_);
  }
  // The log text of what f does.
  template <class F>
  std::string logged(F f) {
    log_init("log.txt", 0);
    f();
    log_close();
    return read_file("log.txt");
  }
  fs::path dir_;
};

const char *const doc_url = "http://h:80/d/i.html";

struct link_case {
  const char *link;  // the attribute value as written
  const char *url;   // nullptr: left out
  int flags;
};

const link_case link_cases[] = {
    {"a.html", "http://h:80/d/a.html", LINK_RELATIVE | LINK_RELATIVE_DIR},
    {"/b.html", "http://h:80/b.html", LINK_RELATIVE},
    {"http://o/c.html", "http://o/c.html", 0},
    {"HTTP://O/C.html", "HTTP://O/C.html", 0},
    {"ftp://f/p", "ftp://f/p", 0},
    {"http:e.html", "http://h:80/d/e.html", LINK_RELATIVE | LINK_RELATIVE_DIR},
    {"http:/r.html", "http://h:80/r.html", LINK_RELATIVE},
    {"../up.html", "http://h:80/d/../up.html", LINK_RELATIVE | LINK_RELATIVE_DIR},
    {"sub/x.html#frag", "http://h:80/d/sub/x.html", LINK_RELATIVE | LINK_RELATIVE_DIR},
    {"mailto:m", nullptr, 0},
    {"news:n", nullptr, 0},
    {"https://s/x", "https://s/x", 0},
    {"gopher://s/x", nullptr, 0},
    {"javascript:go()", nullptr, 0},
    {"ftp:x", nullptr, 0},
    // Names that only spell the start of a protocol prefix are files like any other.
    {"ftp", "http://h:80/d/ftp", LINK_RELATIVE | LINK_RELATIVE_DIR},
    {"file", "http://h:80/d/file", LINK_RELATIVE | LINK_RELATIVE_DIR},
    {"h", "http://h:80/d/h", LINK_RELATIVE | LINK_RELATIVE_DIR},
    // Blanks around a link are not part of it; nothing but blanks is no link.
    {"  \t", nullptr, 0},
    {"\n", nullptr, 0},
    {"#top", nullptr, 0},
};

TEST_F(Links, HtmlLinksAreMadeAbsolute) {
  std::string doc = "<html>";
  std::vector<std::pair<std::string, int>> expected;
  for (const auto &c : link_cases) {
    doc += "<a href='" + std::string(c.link) + "'>x</a>\n";
    if (c.url)
      expected.emplace_back(c.url, c.flags);
  }
  write_file("i.html", doc);
  urlpos_list list = get_urls_html("i.html", doc_url, 0);
  std::vector<std::pair<std::string, int>> got;
  for (const urlpos &l : list) {
    got.emplace_back(l.url, l.flags);
    EXPECT_FALSE(l.local_name);
    EXPECT_EQ(doc.substr(static_cast<size_t>(l.pos), static_cast<size_t>(l.size)), l.raw);
  }
  EXPECT_EQ(got, expected);
}

// The recorded position and length are those of the link proper: blanks and "http:" are
// outside, the quotes and the fragment stay in the page.
TEST_F(Links, PositionsAreThoseOfTheLinkText) {
  const std::string doc = "<a href=\" a.html \"><img src=\"http:i.gif#x\"><a href=http://o/>";
  write_file("p.html", doc);
  urlpos_list list = get_urls_html("p.html", doc_url, 0);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].pos, static_cast<long>(doc.find("a.html")));
  EXPECT_EQ(list[0].size, 6);
  EXPECT_EQ(list[0].raw, "a.html");
  EXPECT_EQ(list[1].pos, static_cast<long>(doc.find("i.gif")));
  EXPECT_EQ(list[1].raw, "i.gif");
  EXPECT_EQ(list[2].pos, static_cast<long>(doc.find("http://o/")));
  EXPECT_EQ(list[2].size, 9);
}

TEST_F(Links, BaseOfTheDocument) {
  struct {
    const char *doc;
    const char *this_url;
    std::vector<std::string> urls;
  } cases[] = {
      {"<a href=1.html><base href=\"http://b/x/\"><a href=a.html><a href=/r.html>", doc_url,
       {"http://h:80/d/1.html", "http://b/x/a.html", "http://b/r.html"}},
      {"<base href=\"sub/\"><a href=a.html>", doc_url, {"http://h:80/d/sub/a.html"}},
      {"<base href=\"/top/\"><a href=a.html>", doc_url, {"http://h:80/top/a.html"}},
      {"<base href=\"http://b/x/\"><a href=a.html>", nullptr, {"http://b/x/a.html"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.doc);
    write_file("b.html", c.doc);
    std::vector<std::string> got;
    for (const urlpos &l : get_urls_html("b.html", c.this_url, 0))
      got.push_back(l.url);
    EXPECT_EQ(got, c.urls);
  }
}

// Without any base a relative link is reported, once per link, unless silenced.
TEST_F(Links, LinksWithoutABase) {
  write_file("n.html", "<a href=a.html><a href=http://o/x><img src=b.gif>");
  urlpos_list list;
  std::string log = logged([&] { list = get_urls_html("n.html", nullptr, 0); });
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].url, "http://o/x");
  EXPECT_EQ(log,
            "Error (n.html): Link a.html without a base provided.\n"
            "Error (n.html): Link b.gif without a base provided.\n");

  EXPECT_EQ(logged([&] { list = get_urls_html("n.html", nullptr, 1); }), "");
  EXPECT_EQ(list.size(), 1u);
  opt.quiet = 1;
  EXPECT_EQ(logged([&] { list = get_urls_html("n.html", nullptr, 0); }), "");
  opt.quiet = 0;

  opt.base = "http://setting/s/";
  list = get_urls_html("n.html", nullptr, 0);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].url, "http://setting/s/a.html");

  opt.base = "rel/";
  log = logged([&] { list = get_urls_html("n.html", nullptr, 0); });
  EXPECT_EQ(list.size(), 1u);
  EXPECT_NE(log.find("Error (n.html): Base rel/ relative, without referer URL.\n"), std::string::npos)
      << log;
}

// A page keeps at most MAX_PAGE_LINKS links and MAX_PAGE_LINK_BYTES of their texts; past
// either the rest of the page is left out, which is said unless silent.
TEST_F(Links, ThePageBounds) {
  std::string many;
  for (long i = 0; i < MAX_PAGE_LINKS + 10; ++i) many += "<a href=" + std::to_string(i) + ".html>";
  const std::string said = "many.html: only the first 100,000 links of the page are kept (or "
                           "33,554,432 bytes of them); the rest are left out.\n";
  write_file("many.html", many);
  urlpos_list list;
  EXPECT_EQ(logged([&] { list = get_urls_html("many.html", doc_url, 0); }), said);
  ASSERT_EQ(static_cast<long>(list.size()), MAX_PAGE_LINKS);
  EXPECT_EQ(list.back().url, "http://h:80/d/" + std::to_string(MAX_PAGE_LINKS - 1) + ".html");
  EXPECT_EQ(logged([&] { list = get_urls_html("many.html", doc_url, 1); }), "");
  EXPECT_EQ(static_cast<long>(list.size()), MAX_PAGE_LINKS);

  // Long links reach the bound of bytes first: each costs its URL and its text.
  const std::string name(60000, 'x');
  std::string long_links;
  for (int i = 0; i < 400; ++i) long_links += "<a href=http://h/" + name + ">";
  list = get_urls_html_text("long.html", long_links.data(), static_cast<long>(long_links.size()),
                            doc_url, 1);
  const long cost = 2 * static_cast<long>(std::string("http://h/").size() + name.size());
  EXPECT_EQ(static_cast<long>(list.size()), MAX_PAGE_LINK_BYTES / cost);
}

TEST_F(Links, MissingAndEmptyDocuments) {
  urlpos_list list;
  std::string log = logged([&] { list = get_urls_html("absent.html", doc_url, 0); });
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(log, "absent.html: No such file or directory\n");
  write_file("empty.html", "");
  EXPECT_TRUE(get_urls_html("empty.html", doc_url, 0).empty());
}

TEST_F(Links, DebugTraceHidesPasswords) {
  write_file("s.html", "<a href=a.html>");
  opt.debug = 1;
  std::string log = logged([&] { get_urls_html("s.html", "http://joe:s3cret@h/d/", 0); });
  EXPECT_NE(log.find("file s.html; this_url http://joe:xxxxxx@h/d/; base (null)\n"
                     "link: a.html; constr: http://joe:xxxxxx@h/d/a.html\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
}

TEST_F(Links, ConstructRelative) {
  struct {
    const char *document, *target, *relative;
  } cases[] = {
      {"h/d/i.html", "h/d/a.html", "a.html"},
      {"h/i.html", "h/d/a.html", "d/a.html"},
      {"h/d/e/i.html", "h/a.html", "../../a.html"},
      {"h1/i.html", "h2/a.html", "../h2/a.html"},
      {"h/d/i.html", "h/d/i.html", "i.html"},
      {"h/dd/i.html", "h/d/a.html", "../d/a.html"},
      {"h/d/i.html", "h/d", "../d"},
      {"i.html", "a.html", "a.html"},
      {"i.html", "/abs/h/a.html", "/abs/h/a.html"},
      {"/abs/h/i.html", "/abs/h/a.html", "/abs/h/a.html"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.document) + " -> " + c.target);
    EXPECT_EQ(construct_relative(c.document, c.target), c.relative);
  }
  EXPECT_DEATH(construct_relative("/abs/i.html", "h/a.html"), "\\*s1 != '/'");
}

TEST_F(Links, LocalLinkText) {
  struct {
    const char *path, *text;
  } cases[] = {
      {"../d/a.html", "../d/a.html"},
      {"a b/c%20d.html", "a%20b/c%2520d.html"},
      {"q?x=1#y.html", "q%3Fx=1%23y.html"},
      {"x\".html' onclick=y", "x%22.html%27%20onclick=y"},
      {"a&copy;<b>.html", "a%26copy;%3Cb%3E.html"},
      {"c:/x.html", "c%3A/x.html"},
      {"~u/(1)+$,!*@.html", "~u/(1)+$,!*@.html"},
      {"\xc3\xa9t\xc3\xa9.html", "%C3%A9t%C3%A9.html"},
      {"/abs/dl dir/x.html", "/abs/dl%20dir/x.html"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(local_link_text(c.path), c.text) << c.path;
}

// The walk's marks: every link whose canonical URL was saved gets its local file.
void mark_saved(urlpos_list &list, const std::map<std::string, std::string> &saved) {
  for (urlpos &l : list) {
    auto u = newurl();
    if (parseurl(l.url.c_str(), u.get(), 0) != URLOK)
      continue;
    auto it = saved.find(u->url);
    if (it == saved.end())
      continue;
    l.flags |= LINK_CONVERT;
    l.local_name = it->second;
  }
}

// Scans a saved document as the walk does, marks what was saved and converts it.
void convert_saved(const char *file, const char *url, const std::map<std::string, std::string> &saved) {
  urlpos_list list = get_urls_html(file, url, 1);
  mark_saved(list, saved);
  convert_links(file, list);
}

const std::map<std::string, std::string> site = {
    {"http://h:80/d/a.html", "h/d/a.html"},
    {"http://h:80/img/x.gif", "h/img/x.gif"},
    {"http://h:80/d/b.html", "h/d/b.html"},
    {"http://h:80/d/sp%20ace%25.html", "h/d/sp ace%.html"},
    {"http://h:80/d/q.html", "h/d/q\".html"},
};

const char *const page =
    "<html><a href=\"http://h/d/a.html\">a</a> <img src=\"/img/x.gif\">\n"
    "<a href=\"b.html\">b</a> <a href=\"http://other/x.html\">o</a>\n"
    "<a href=\"http://h/d/a.html#part\">p</a> <a href=http://h/d/a.html>u</a>\n"
    "<a href='http://h/d/sp%20ace%25.html'>s</a> <a href=http://h/d/q.html>q</a></html>\n";

const char *const converted =
    "<html><a href=\"a.html\">a</a> <img src=\"../img/x.gif\">\n"
    "<a href=\"b.html\">b</a> <a href=\"http://other/x.html\">o</a>\n"
    "<a href=\"a.html#part\">p</a> <a href=a.html>u</a>\n"
    "<a href='sp%20ace%25.html'>s</a> <a href=q%22.html>q</a></html>\n";

TEST_F(Links, ConvertsSavedTargets) {
  fs::create_directories("h/d");
  write_file("h/d/i.html", page);
  ASSERT_EQ(chmod("h/d/i.html", 0640), 0);
  opt.verbose = 1;
  std::string log = logged([&] { convert_saved("h/d/i.html", "http://h:80/d/i.html", site); });
  EXPECT_EQ(read_file("h/d/i.html"), converted);
  EXPECT_EQ(log, "Converting h/d/i.html... done.\n");
  struct stat st;
  ASSERT_EQ(stat("h/d/i.html", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator("h/d"), fs::directory_iterator()), 1)
      << "nothing is left beside the page";
}

// Converted links are relative to the document's directory, so a second conversion finds
// nothing to do and leaves the file as it is.
TEST_F(Links, ConvertingTwiceChangesNothing) {
  fs::create_directories("h/d");
  write_file("h/d/i.html", page);
  convert_saved("h/d/i.html", "http://h:80/d/i.html", site);
  struct stat before, after;
  ASSERT_EQ(stat("h/d/i.html", &before), 0);
  convert_saved("h/d/i.html", "http://h:80/d/i.html", site);
  ASSERT_EQ(stat("h/d/i.html", &after), 0);
  EXPECT_EQ(read_file("h/d/i.html"), converted);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

// With an absolute directory prefix the local names are absolute, and so are the links.
TEST_F(Links, AbsoluteLocalNamesStayAbsolute) {
  const std::string root = fs::absolute("dl").string();
  fs::create_directories("dl/h");
  write_file("dl/h/i.html", "<a href=\"http://h/a b.html\">");
  std::map<std::string, std::string> saved = {{"http://h:80/a%20b.html", root + "/h/a b.html"}};
  convert_saved((root + "/h/i.html").c_str(), "http://h:80/i.html", saved);
  EXPECT_EQ(read_file("dl/h/i.html"), "<a href=\"" + local_link_text(root) + "/h/a%20b.html\">");
}

// The same local file can be saved anew while the walk is away: a link is replaced only
// where its recorded bytes still stand, and never spliced into other text.
TEST_F(Links, StalePositionsAreLeftAlone) {
  fs::create_directories("h/d");
  write_file("h/d/i.html", page);
  urlpos_list list = get_urls_html("h/d/i.html", "http://h:80/d/i.html", 1);
  mark_saved(list, site);

  const std::string same_length(std::string(page).size(), 'z');
  write_file("h/d/i.html", same_length);
  convert_links("h/d/i.html", list);
  EXPECT_EQ(read_file("h/d/i.html"), same_length);

  const std::string shifted = std::string("<p>") + page;
  write_file("h/d/i.html", shifted);
  convert_links("h/d/i.html", list);
  EXPECT_EQ(read_file("h/d/i.html"), shifted);

  // A page cut short keeps what it has; the links still in it are converted.
  const std::string shorter = std::string(page).substr(0, static_cast<size_t>(list[1].pos + 3));
  write_file("h/d/i.html", shorter);
  convert_links("h/d/i.html", list);
  EXPECT_EQ(read_file("h/d/i.html"), "<html><a href=\"a.html\">a</a> <img src=\"/im");

  // A list that names one link twice, or out of order, rewrites it once.
  write_file("h/d/i.html", page);
  urlpos_list twice = {list[0], list[0]};
  convert_links("h/d/i.html", twice);
  std::string expected = page;
  expected.replace(static_cast<size_t>(list[0].pos), static_cast<size_t>(list[0].size), "a.html");
  EXPECT_EQ(read_file("h/d/i.html"), expected);
}

TEST_F(Links, UnreadablePagesAreReported) {
  std::string log = logged([&] { convert_saved("absent.html", nullptr, site); });
  EXPECT_EQ(log,
            "absent.html: No such file or directory\n"
            "Converting absent.html... Cannot convert links in absent.html: No such file or directory\n");
  EXPECT_FALSE(fs::exists("absent.html"));

  // A symbolic link planted at a page's name is neither followed nor replaced.
  write_file("elsewhere.html", "<a href=\"http://h/d/a.html\">");
  fs::create_directories("h/d");
  fs::create_symlink(fs::absolute("elsewhere.html"), "h/d/i.html");
  urlpos_list list = get_urls_html("elsewhere.html", "http://h:80/d/i.html", 1);
  mark_saved(list, site);
  log = logged([&] { convert_links("h/d/i.html", list); });
  EXPECT_NE(log.find("Cannot convert links in h/d/i.html: "), std::string::npos) << log;
  EXPECT_TRUE(fs::is_symlink("h/d/i.html"));
  EXPECT_EQ(read_file("elsewhere.html"), "<a href=\"http://h/d/a.html\">");
}

// A write that fails part-way (here: the file size limit, as a full disk would) leaves the
// old page whole and no half-written file behind.
TEST_F(Links, FailedWriteKeepsTheOldPage) {
  fs::create_directories("h/d");
  const std::string big = std::string(page) + std::string(100000, ' ');
  write_file("h/d/i.html", big);
  urlpos_list list = get_urls_html("h/d/i.html", "http://h:80/d/i.html", 1);
  mark_saved(list, site);

  struct rlimit old_limit, limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  limit = old_limit;
  limit.rlim_cur = 4096;
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::string log = logged([&] { convert_links("h/d/i.html", list); });
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(log, "Converting h/d/i.html... Cannot convert links in h/d/i.html: File too large\n");
  EXPECT_EQ(read_file("h/d/i.html"), big);
  EXPECT_EQ(std::distance(fs::directory_iterator("h/d"), fs::directory_iterator()), 1);
}

}  // namespace
