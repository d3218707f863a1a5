// HTML link scanner: a forgiving walk over tags and attributes that builds no document tree.
//
// The scanner is a small state machine that takes the document a byte at a time, in pieces
// of any size. What it keeps is bounded: two names of at most max_name bytes, a value of
// at most HTML_MAX_VALUE, the BASE, and the bytes of one value to read again; so a page of
// any size is scanned in the memory of one piece of it.
#include "html.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "log.h"

namespace {

struct tag_attr {
  const char *tag;
  const char *attr;
};

// The pairs whose values are links; the last two are read, not returned as they stand.
const tag_attr html_allow[] = {
    {"a", "href"},      {"img", "src"},      {"img", "href"},    {"body", "background"},
    {"frame", "src"},   {"iframe", "src"},   {"fig", "src"},     {"overlay", "src"},
    {"applet", "code"}, {"script", "src"},   {"embed", "src"},   {"bgsound", "src"},
    {"area", "href"},   {"img", "lowsrc"},   {"input", "src"},   {"base", "href"},
    {"meta", "content"}, {nullptr, nullptr},
};

// The longest name in html_allow is "background". A longer tag or attribute name matches
// no pair, so it is kept as an empty name: one endless name in a page costs no copy.
constexpr size_t max_name = 16;

bool c_isspace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool c_isdigit(char c) { return c >= '0' && c <= '9'; }

// name equals the table's lower-case name in any letter case.
bool same_name(const std::string &name, const char *table_name) {
  size_t i = 0;
  for (; i < name.size() && table_name[i]; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c != table_name[i])
      return false;
  }
  return i == name.size() && !table_name[i];
}

enum { PAIR_NONE = -1, PAIR_LINK = 0, PAIR_BASE = 1, PAIR_META = 2 };

int pair_kind(const std::string &tag, const std::string &attr) {
  for (const tag_attr *p = html_allow; p->tag; ++p) {
    if (!same_name(tag, p->tag) || !same_name(attr, p->attr))
      continue;
    if (std::strcmp(p->tag, "base") == 0)
      return PAIR_BASE;
    if (std::strcmp(p->tag, "meta") == 0)
      return PAIR_META;
    return PAIR_LINK;
  }
  return PAIR_NONE;
}

// More bytes of a tag or attribute name; a name longer than max_name is kept as none.
void add_name_bytes(std::string &name, bool &too_long, const char *p, size_t n) {
  if (too_long)
    return;
  if (name.size() + n > max_name) {
    name.clear();
    too_long = true;
    return;
  }
  name.append(p, n);
}

// The count of bytes at p that a name takes: up to white space, ">" or "=".
long name_run(const char *p, long n) {
  long i = 0;
  while (i < n && !c_isspace(p[i]) && p[i] != '>' && p[i] != '=')
    ++i;
  return i;
}

// The target of a META refresh value [begin, end) ('5; URL=next.html'), or nullptr. The
// digits, the ";", the blanks and "URL=" are skipped inside the value only, and a target
// must be left after them.
const char *refresh_target(const char *begin, const char *end, long *size) {
  const char *q = begin;
  while (q < end && c_isdigit(*q))
    ++q;
  if (q < end && *q == ';') {
    ++q;
    while (q < end && c_isspace(*q))
      ++q;
  }
  if (end - q > 4 && strncasecmp(q, "URL=", 4) == 0) {
    *size = end - (q + 4);
    return q + 4;
  }
  return nullptr;
}

// The scan of htmlfindurl: the document it was given and how far the scanner took it.
struct pull_scan {
  html_scanner scanner;
  const char *doc = nullptr;
  const char *cursor = nullptr;
  const char *end = nullptr;
  bool active = false;
};

pull_scan global_scan;

}  // namespace

// A byte in the current state: taken, or to be offered again in the state it led to; a
// value that ended with a link leaves it in link_pos_ and link_.
html_scanner::taken html_scanner::take(char c, long at) {
  switch (state_) {
    case state::text:
      if (c == '<')
        state_ = state::tag_open;
      return taken::yes;
    case state::tag_open:
      if (c_isspace(c))
        return taken::yes;
      if (c == '>' || c == '=') {
        // An empty tag, or not a tag: nothing in it can be a link.
        state_ = state::text;
        return taken::yes;
      }
      tag_.clear();
      tag_long_ = false;
      state_ = state::tag_name;
      return taken::again;
    case state::tag_name:
      if (c_isspace(c)) {
        state_ = state::attr_start;
        return taken::again;
      }
      if (c == '>' || c == '=') {
        // A tag without attributes, or a stray "=" after its name.
        state_ = state::text;
        return taken::yes;
      }
      add_name_bytes(tag_, tag_long_, &c, 1);
      return taken::yes;
    case state::attr_start:
      if (c_isspace(c) || c == '=')
        return taken::yes;
      if (c == '>') {
        state_ = state::text;
        return taken::yes;
      }
      attr_.clear();
      attr_long_ = false;
      state_ = state::attr_name;
      return taken::again;
    case state::attr_name:
      if (c == '>') {
        state_ = state::text;
      } else if (c == '=') {
        state_ = state::after_eq;
      } else if (c_isspace(c)) {
        state_ = state::after_name;
      } else {
        add_name_bytes(attr_, attr_long_, &c, 1);
      }
      return taken::yes;
    case state::after_name:
      if (c_isspace(c))
        return taken::yes;
      if (c == '>' || c == '=') {
        state_ = c == '>' ? state::text : state::after_eq;
        return taken::yes;
      }
      state_ = state::attr_start;  // an attribute without a value
      return taken::again;
    case state::after_eq:
      if (c_isspace(c))
        return taken::yes;
      if (c == '>') {
        state_ = state::text;
        return taken::yes;
      }
      kind_ = pair_kind(tag_, attr_);
      value_.clear();
      value_len_ = 0;
      hash_ = -1;
      if (c == '"' || c == '\'') {
        quote_ = c;
        value_pos_ = at + 1;
        state_ = state::value_quoted;
        return taken::yes;
      }
      value_pos_ = at;
      state_ = state::value_unquoted;
      return taken::again;
    case state::value_quoted:
      if (c == quote_)
        return end_value(true);
      if (c == '\n') {
        // A quote left open to the end of the line is no value at all.
        state_ = state::attr_start;
        return taken::again;
      }
      break;
    case state::value_unquoted:
      if (c_isspace(c) || c == '>')
        return end_value(false);
      break;
  }
  add_value(&c, 1);
  return taken::yes;
}

void html_scanner::add_value(const char *p, long n) {
  if (const void *hash = memrchr(p, '#', static_cast<size_t>(n)))
    hash_ = value_len_ + (static_cast<const char *>(hash) - p);
  if (kind_ != PAIR_NONE && value_len_ < HTML_MAX_VALUE)
    value_.append(p, static_cast<size_t>(std::min(n, HTML_MAX_VALUE - value_len_)));
  value_len_ += n;
}

long html_scanner::value_run(const char *p, long n) {
  long i = 0;
  if (state_ == state::value_quoted) {
    while (i < n && p[i] != quote_ && p[i] != '\n')
      ++i;
  } else {
    while (i < n && !c_isspace(p[i]) && p[i] != '>')
      ++i;
  }
  add_value(p, i);
  return i;
}

// The value ends at its closing quote (taken) or at what ends an unquoted value (offered
// again to the tag).
html_scanner::taken html_scanner::end_value(bool quoted) {
  state_ = state::attr_start;
  const long link_len = hash_ >= 0 ? hash_ : value_len_;
  const taken plain = quoted ? taken::yes : taken::again;
  if (link_len == 0 || value_len_ > HTML_MAX_VALUE)
    return plain;
  switch (kind_) {
    case PAIR_BASE:
      base_ = value_;
      has_base_ = true;
      return plain;
    case PAIR_META: {
      long size = 0;
      const char *target = refresh_target(value_.data(), value_.data() + link_len, &size);
      if (!target)
        return plain;
      link_pos_ = value_pos_ + (target - value_.data());
      link_.assign(target, static_cast<size_t>(size));
      break;
    }
    case PAIR_LINK:
      link_pos_ = value_pos_;
      link_.assign(value_, 0, static_cast<size_t>(link_len));
      break;
    default:
      return plain;
  }
  // The scan goes on from just behind the link: in an unquoted value, what follows its
  // "#" is read as the tag's next attribute.
  if (!quoted && hash_ >= 0) {
    replay_.assign(value_, static_cast<size_t>(hash_), std::string::npos);
    replay_pos_ = value_pos_ + hash_;
    replay_next_ = 0;
  }
  return quoted ? taken::link_taken : taken::link_again;
}

bool html_scanner::drain_replay(const sink &found) {
  while (replay_next_ < replay_.size()) {
    // These bytes hold no blank and no ">": no unquoted value can end among them, so no
    // further bytes to read again arise here.
    const taken t = take(replay_[replay_next_], replay_pos_ + static_cast<long>(replay_next_));
    if (t == taken::again)
      continue;
    ++replay_next_;
    if (t == taken::link_taken && !found(link_pos_, link_))
      return false;
  }
  replay_.clear();
  replay_next_ = 0;
  return true;
}

long html_scanner::scan(const char *p, long n, const sink &found) {
  if (!drain_replay(found))
    return 0;
  long i = 0;
  while (i < n) {
    if (state_ == state::text) {
      const void *lt = std::memchr(p + i, '<', static_cast<size_t>(n - i));
      const long next = lt ? static_cast<const char *>(lt) - p : n;
      pos_ += next - i;
      i = next;
      if (i == n)
        break;
    }
    // Runs of a value's or a name's bytes, up to whatever may end them, at once.
    long run = 0;
    if (state_ == state::value_quoted || state_ == state::value_unquoted) {
      run = value_run(p + i, n - i);
    } else if (state_ == state::tag_name || state_ == state::attr_name) {
      run = name_run(p + i, n - i);
      if (state_ == state::tag_name)
        add_name_bytes(tag_, tag_long_, p + i, static_cast<size_t>(run));
      else
        add_name_bytes(attr_, attr_long_, p + i, static_cast<size_t>(run));
    }
    pos_ += run;
    i += run;
    if (i == n)
      break;
    const taken t = take(p[i], pos_);
    if (t == taken::again)
      continue;
    if (t == taken::yes || t == taken::link_taken) {
      ++i;
      ++pos_;
    }
    if (t == taken::link_taken || t == taken::link_again) {
      if (!found(link_pos_, link_) || !drain_replay(found))
        return i;
    }
  }
  return i;
}

const char *htmlfindurl(const char *buf, long n, long *size, int init) {
  pull_scan &g = global_scan;
  if (init) {
    debug_logprintf("Resetting a parser state.\n");
    g = pull_scan();
    if (n < 0 || buf == nullptr)
      n = 0;
    g.doc = g.cursor = buf;
    g.end = buf + n;
    g.active = true;
  }
  if (!g.active)
    return nullptr;
  long link_pos = -1, link_len = 0;
  g.cursor += g.scanner.scan(g.cursor, g.end - g.cursor, [&](long pos, std::string_view text) {
    link_pos = pos;
    link_len = static_cast<long>(text.size());
    return false;
  });
  if (link_pos >= 0) {
    *size = link_len;
    return g.doc + link_pos;
  }
  g = pull_scan();
  debug_logprintf("HTML parser ends here (state destroyed).\n");
  return nullptr;
}

const char *html_base() { return global_scan.scanner.base(); }

std::string html_quote_string(const std::string &s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}
