// HTML link scanner: finds the attribute values that carry links, in a document fed to it
// in pieces of any size.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "vorn.h"

// The longest attribute value kept: a link, a BASE or a META refresh longer than this is
// no link (links of the Web stay far below it, and a page of one endless value must not
// grow the memory with it). A longer value is read to its end and left out.
enum : long { HTML_MAX_VALUE = 64 * 1024 };

// One scan of one document. The scanner keeps nothing of the document but its place in a
// tag, the tag's and attribute's names (a name longer than any of the link-carrying ones
// is kept as none), the value being read when it may be a link (up to HTML_MAX_VALUE) and
// the last BASE HREF, so its memory does not depend on the document's size.
//
// Each link is the value of a link-carrying attribute up to its last "#" (a "#" part is
// never part of a link), never empty; a BASE HREF is remembered (see base) and not
// returned; a META refresh returns its "URL=" target. After a link the scan goes on from
// just behind it, inside the same tag: a value's closing quote is skipped, and what
// follows a "#" in an unquoted value is read as the tag's next attribute.
class html_scanner {
 public:
  // Gets each link: its offset in the document and its bytes (valid during the call).
  // false stops the scan there.
  using sink = std::function<bool(long pos, std::string_view text)>;

  // Scans the next n bytes of the document, which follow those of the calls before. The
  // count of bytes taken: n, or fewer when found stopped the scan (the next call goes on
  // with the bytes not taken, and gives first what was left of the stopped step).
  long scan(const char *p, long n, const sink &found);
  // The value of the last BASE HREF seen so far, or nullptr: asked while links are found.
  const char *base() const { return has_base_ ? base_.c_str() : nullptr; }

 private:
  enum class state { text, tag_open, tag_name, attr_start, attr_name, after_name, after_eq,
                     value_quoted, value_unquoted };
  enum class taken { yes, again, link_taken, link_again };

  taken take(char c, long at);
  taken end_value(bool quoted);
  // The bytes of the value being read, kept as far as they may be needed.
  void add_value(const char *p, long n);
  // Takes the bytes at p that continue the value being read; their count.
  long value_run(const char *p, long n);
  bool drain_replay(const sink &found);

  state state_ = state::text;
  long pos_ = 0;            // document offset of the next live byte
  std::string tag_, attr_;  // as written; empty when longer than any name of the table
  bool tag_long_ = false, attr_long_ = false;
  int kind_ = -1;           // what the current value may be (a link, the BASE, a META)
  char quote_ = 0;
  std::string value_;       // the value being read, when kind_ says it may be needed
  long value_pos_ = 0;      // its first byte's offset
  long value_len_ = 0;      // its length, kept or not
  long hash_ = -1;          // offset in the value of its last "#", or -1
  // The link found at the end of the last value, waiting for its sink.
  long link_pos_ = 0;
  std::string link_;
  // Bytes of an unquoted value after its "#", read again as attributes after its link.
  std::string replay_;
  long replay_pos_ = 0;
  size_t replay_next_ = 0;
  std::string base_;
  bool has_base_ = false;
};

// Finds the next link in the n bytes that start at buf and stores its length in *size.
// The first call for a document passes the whole document and a non-zero init; each later
// call passes init 0, the position just behind the link returned last (the returned pointer
// plus *size) and the bytes left from there. The result points into [buf, buf + n) and the
// link, never empty, lies wholly inside that range; it is not terminated. nullptr when the
// bytes are exhausted: the scan is then over and its state (base included) is gone.
//
// One html_scanner (above) kept between calls does the work, so only one document can be
// scanned this way at a time.
const char *htmlfindurl(const char *buf, long n, long *size, int init);

// The value of the last BASE HREF seen in the document being scanned, or nullptr. Owned by
// the scanner and valid until its next call.
const char *html_base();


// s with '"', '&', '<' and '>' written as "&quot;", "&amp;", "&lt;" and "&gt;": text from
// outside made safe to stand in a page, inside an element or a quoted attribute.
std::string html_quote_string(const std::string &s);
