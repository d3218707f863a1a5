// Tests of the html unit: the links a scan returns, the base it keeps, and that every link
// it hands out lies inside the bytes it was given, however the page ends.
#include "html.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "init.h"
#include "test_support.h"

namespace {

auto *const home = test_support::install_temp_home("html_test");

// Every link of a document, scanned as the link-list builder does; each result is checked
// against the bounds of the exact bytes given.
std::vector<std::string> scan(const std::string &doc, std::vector<std::string> *bases = nullptr) {
  std::vector<char> bytes(doc.begin(), doc.end());
  const char *buf = bytes.data();
  const long n = static_cast<long>(bytes.size());
  std::vector<std::string> links;
  long size = -1;
  for (const char *p = htmlfindurl(buf, n, &size, 1); p;
       p = htmlfindurl(p + size, n - (p + size - buf), &size, 0)) {
    EXPECT_GE(p, buf);
    EXPECT_GT(size, 0);
    EXPECT_LE(p + size, buf + n);
    if (p < buf || size <= 0 || p + size > buf + n)
      break;
    links.emplace_back(p, static_cast<size_t>(size));
    if (bases) {
      const char *b = html_base();
      bases->push_back(b ? b : "(none)");
    }
  }
  EXPECT_EQ(html_base(), nullptr) << "the base outlives the scan";
  return links;
}

using links = std::vector<std::string>;

struct scan_case {
  const char *doc;
  links found;
};

const scan_case scan_cases[] = {
    {"<a href=\"x.html\">", {"x.html"}},
    {"<A HREF=x.html>", {"x.html"}},
    {"<a href = \"x.html#s\">", {"x.html"}},
    {"<a href='x.html'>", {"x.html"}},
    {"<a\nhref\n=\n\"x.html\"\n>", {"x.html"}},
    {"<img src=a.gif lowsrc=b.gif>", {"a.gif", "b.gif"}},
    {"<img src=\"a.gif\" alt=\"x\" lowsrc='b.gif'>", {"a.gif", "b.gif"}},
    {"<a name=top href=#top>", {}},
    {"<a href=\"\">", {}},
    {"<a href= >", {}},
    {"<a href=\"x\ny.html\">", {}},
    {"<a href=\"x\ny.html\"><a href=z.html>", {"z.html"}},
    {"<p>a<b>c</b></p>", {}},
    {"<frame src=f.html>", {"f.html"}},
    {"<link href=s.css>", {}},
    {"<body background=bg.png><applet code=A.class><embed src=e.swf>",
     {"bg.png", "A.class", "e.swf"}},
    {"<area href=m.html><input src=i.png><script src=s.js></script><iframe src=if.html>",
     {"m.html", "i.png", "s.js", "if.html"}},
    {"<bgsound src=s.wav><fig src=f.png><overlay src=o.png><img href=ih.html>",
     {"s.wav", "f.png", "o.png", "ih.html"}},
    // Comments, declarations and text are no special case: only the pairs count.
    {"<!-- <a href=c.html> --><a href=d.html>", {"d.html"}},
    {"<!DOCTYPE html>text href=t.html <a href=u.html>", {"u.html"}},
    {"<> <=a href=x> <a href=v.html>", {"v.html"}},
    {"<a title=\"a > b\" href=\"w.html\">", {"w.html"}},
    // The value after a returned link is skipped up to its closing quote.
    {"<a href=\"q.html#x\" href='r.html'>", {"q.html", "r.html"}},
    {"<a href=x.html#f>after", {"x.html"}},
    // Names longer than any in the table match nothing.
    {"<aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa href=x.html>", {}},
    {"<a hrefhrefhrefhrefhrefhrefhref=x.html>", {}},
    // A META refresh gives its target; other META contents give nothing.
    {"<meta http-equiv=\"refresh\" content=\"5; URL=next.html\">", {"next.html"}},
    {"<meta content=\"5;url=next.html\">", {"next.html"}},
    {"<meta content=\"0;   Url=next.html#top\">", {"next.html"}},
    {"<meta content=\"URL=direct.html\">", {"direct.html"}},
    {"<meta content=\"text/html; charset=x\">", {}},
    {"<meta content=\"5 ; URL=x\">", {}},
    {"<meta content=\"5; URL=\">", {}},
    {"<meta content=\"5; URL=#frag\">", {}},
    {"<meta content=\"5;\">", {}},
    // Unquoted, the value ends at the blank: the skips stay inside "5;".
    {"<meta http-equiv=refresh content=5; url=next.html>", {}},
    // The page ends inside a META value or after it.
    {"<meta content=5;   ", {}},
    {"<meta content=\"5;   ", {}},
    {"<meta content=\"5; URL=", {}},
    // A document that ends inside a value or a tag ends the scan normally.
    {"<a href=a.html><a href=\"b.html", {"a.html"}},
    {"<a href=a.html><a href=b.html", {"a.html"}},
    {"<a href=a.html><a href", {"a.html"}},
    {"<a href=a.html><", {"a.html"}},
    {"", {}},
};

TEST(HtmlScan, Table) {
  defaults();
  for (const auto &c : scan_cases) {
    SCOPED_TRACE(c.doc);
    EXPECT_EQ(scan(c.doc), c.found);
  }
}

TEST(HtmlScan, BaseIsKeptWhileTheScanLasts) {
  defaults();
  std::vector<std::string> bases;
  links found = scan("<a href=1.html><base href=\"http://h/d/#x\"><a href=2.html>"
                     "<base href=http://h/e/><a href=3.html>",
                     &bases);
  EXPECT_EQ(found, (links{"1.html", "2.html", "3.html"}));
  EXPECT_EQ(bases, (links{"(none)", "http://h/d/#x", "http://h/e/"}));
}

// A scan abandoned halfway leaves nothing behind for the next document.
TEST(HtmlScan, InitStartsAfresh) {
  defaults();
  const std::string first = "<base href=http://b/><a href=one.html href=two.html>";
  long size = 0;
  const char *p = htmlfindurl(first.data(), static_cast<long>(first.size()), &size, 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, static_cast<size_t>(size)), "one.html");
  EXPECT_STREQ(html_base(), "http://b/");
  // Carried over, the open tag would make the first bytes an attribute of it.
  std::vector<std::string> bases;
  EXPECT_EQ(scan("href=bad.html> <img src=good.gif>", &bases), (links{"good.gif"}));
  EXPECT_EQ(bases, (links{"(none)"}));
}

// Every prefix of a page, each in a buffer of exactly its own size: whatever byte a page ends
// on, the scan returns only whole links inside it.
TEST(HtmlScan, EveryTruncationStaysInside) {
  defaults();
  const std::string page =
      "<html><head><base href=\"http://h/d/\"><meta http-equiv=refresh content=\"3; URL=n.html\">"
      "<meta content=5;  url=x.html></head><body background='bg.gif'><!-- c -->"
      "<a href = \"a.html#p\" name=x><img src=i.gif lowsrc=\"l.gif\"><a href=\"\n\">"
      "<frame src=f.html><a href=#top></body></html>";
  const links whole = scan(page);
  EXPECT_EQ(whole, (links{"n.html", "bg.gif", "a.html", "i.gif", "l.gif", "f.html"}));
  for (size_t n = 0; n <= page.size(); ++n) {
    SCOPED_TRACE(n);
    links part = scan(page.substr(0, n));
    ASSERT_LE(part.size(), whole.size());
    for (size_t i = 0; i < part.size(); ++i)
      EXPECT_EQ(part[i], whole[i]);
  }
}

// The links of a page fed to a scanner in pieces of the given size, the sink sometimes
// stopping the scan, which the next call goes on with.
std::vector<std::string> scan_in_pieces(const std::string &doc, size_t piece, bool stop) {
  html_scanner scanner;
  std::vector<std::string> found;
  size_t i = 0;
  while (i < doc.size()) {
    const size_t n = std::min(piece, doc.size() - i);
    long took = scanner.scan(doc.data() + i, static_cast<long>(n), [&](long pos, std::string_view text) {
      EXPECT_EQ(doc.compare(static_cast<size_t>(pos), text.size(), text), 0) << pos;
      found.emplace_back(text);
      return !stop;
    });
    EXPECT_LE(static_cast<size_t>(took), n);
    i += static_cast<size_t>(took);
  }
  return found;
}

// However the page is cut into pieces, and wherever a sink stops the scan, the links are
// the ones of the whole page.
TEST(HtmlScan, PiecesGiveWhatTheWholeGives) {
  defaults();
  for (const auto &c : scan_cases) {
    SCOPED_TRACE(c.doc);
    for (size_t piece : {1, 2, 3, 7, 1000})
      for (bool stop : {false, true})
        EXPECT_EQ(scan_in_pieces(c.doc, piece, stop), c.found) << piece << " " << stop;
  }
  // What follows a "#" in an unquoted value is read again, as the tag's next attribute.
  const std::string doc = "<img src=a.gif#x lowsrc=b.gif><img src=c.gif#d='e lowsrc=f.gif'>";
  for (size_t piece : {1, 5, 100})
    EXPECT_EQ(scan_in_pieces(doc, piece, true), (links{"a.gif", "b.gif", "c.gif"}));
}

// A value is kept up to HTML_MAX_VALUE; a longer one is read to its end and left out, and
// the scan goes on behind it.
TEST(HtmlScan, OverlongValuesAreLeftOut) {
  defaults();
  const std::string fits(HTML_MAX_VALUE, 'a'), longer(HTML_MAX_VALUE + 1, 'b');
  EXPECT_EQ(scan_in_pieces("<a href=" + fits + ">", 4096, false), (links{fits}));
  EXPECT_EQ(scan_in_pieces("<a href=\"" + longer + "\" href=ok.html>", 4096, false),
            (links{"ok.html"}));
  EXPECT_EQ(scan_in_pieces("<base href=" + longer + "><a href=x>", 4096, false), (links{"x"}));
}

// A negative or empty length is an empty page.
TEST(HtmlScan, NoBytesNoLinks) {
  defaults();
  long size = 7;
  EXPECT_EQ(htmlfindurl("<a href=x>", -5, &size, 1), nullptr);
  EXPECT_EQ(htmlfindurl(nullptr, 0, &size, 1), nullptr);
}

TEST(HtmlQuote, the_four_characters) {
  EXPECT_EQ(html_quote_string("<a href=\"x\">&</a>'"),
            "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;'");
}

}  // namespace
