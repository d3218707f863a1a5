// HTML link scanner: a forgiving walk over tags and attributes that builds no document tree.
//
// Every step works on a cursor bounded by the end of the caller's bytes: no scan, skip or
// comparison looks past it, whatever the page holds, and every length handed out is the
// distance between two positions inside it.
#include "html.h"

#include <strings.h>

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

struct html_parser_state {
  int resume = 0;      // the last call returned a link from inside a tag
  int in_quote = 0;    // a quoted value is being read or was just returned
  char quote_char = 0;
  opt_string tag;
  opt_string attr;
  opt_string base;     // the last BASE HREF of the document
};

html_parser_state global_state;

bool c_isspace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool c_isdigit(char c) { return c >= '0' && c <= '9'; }

std::string kept_name(const char *begin, const char *end) {
  size_t n = static_cast<size_t>(end - begin);
  return n > max_name ? std::string() : std::string(begin, n);
}

bool same_name(const std::string &name, const char *table_name) {
  size_t n = std::strlen(table_name);
  return name.size() == n && strncasecmp(name.data(), table_name, n) == 0;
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

enum class step { next_attribute, tag_ended, link_found };

class scanner {
 public:
  scanner(const char *p, const char *end) : p_(p), end_(end) {}
  const char *run(long *size);

 private:
  bool at_end() const { return p_ >= end_; }
  void skip_space() {
    while (p_ < end_ && c_isspace(*p_))
      ++p_;
  }
  // Moves past a name, which runs up to white space, ">" or "="; returns its start.
  const char *skip_name() {
    const char *start = p_;
    while (p_ < end_ && !c_isspace(*p_) && *p_ != '>' && *p_ != '=')
      ++p_;
    return start;
  }
  bool enter_tag();
  step attribute(const char **link, long *size);
  step value(const char **link, long *size);
  step after_value() { return at_end() || *p_ == '>' ? step::tag_ended : step::next_attribute; }

  const char *p_;
  const char *end_;
};

// Moves into the next tag that has attributes, keeping its name; false when there is none
// here (text skipped, "<>", "<name>", a stray "=") or the bytes ran out.
bool scanner::enter_tag() {
  html_parser_state &s = global_state;
  const void *lt = std::memchr(p_, '<', static_cast<size_t>(end_ - p_));
  if (!lt) {
    p_ = end_;
    return false;
  }
  p_ = static_cast<const char *>(lt) + 1;
  skip_space();
  const char *name = skip_name();
  if (at_end())
    return false;
  if (*p_ == '=' || p_ == name || *p_ == '>') {
    // Not a tag, an empty tag, or a tag without attributes: nothing in it can be a link.
    ++p_;
    return false;
  }
  s.tag = kept_name(name, p_);
  return true;
}

// One attribute of the current tag, from its name through its value.
step scanner::attribute(const char **link, long *size) {
  html_parser_state &s = global_state;
  s.attr.reset();
  skip_space();
  if (at_end() || *p_ == '>')
    return step::tag_ended;
  if (*p_ == '=') {
    ++p_;
    return after_value();
  }
  const char *name = skip_name();
  if (at_end() || *p_ == '>')
    return step::tag_ended;
  s.attr = kept_name(name, p_);
  if (*p_ != '=') {
    skip_space();
    if (at_end() || *p_ == '>')
      return step::tag_ended;
    if (*p_ != '=')
      return step::next_attribute;  // an attribute without a value
  }
  ++p_;
  skip_space();
  if (at_end() || *p_ == '>')
    return step::tag_ended;
  return value(link, size);
}

step scanner::value(const char **link, long *size) {
  html_parser_state &s = global_state;
  const char *begin;
  const char *end;
  const char *hash = nullptr;
  if (*p_ == '"' || *p_ == '\'') {
    s.in_quote = 1;
    s.quote_char = *p_++;
    begin = p_;
    while (p_ < end_ && *p_ != s.quote_char && *p_ != '\n') {
      if (*p_ == '#')
        hash = p_;
      ++p_;
    }
    if (at_end() || *p_ == '\n') {
      // A quote left open to the end of the line or of the page is no value at all.
      s.in_quote = 0;
      return after_value();
    }
  } else {
    begin = p_;
    while (p_ < end_ && !c_isspace(*p_) && *p_ != '>') {
      if (*p_ == '#')
        hash = p_;
      ++p_;
    }
    // A tag still open at the end of the page is not one.
    if (at_end())
      return step::tag_ended;
  }
  end = p_;
  const char *link_end = hash ? hash : end;
  if (link_end > begin && s.tag && s.attr) {
    switch (pair_kind(*s.tag, *s.attr)) {
      case PAIR_BASE:
        s.base.emplace(begin, end);
        break;
      case PAIR_META:
        if (const char *target = refresh_target(begin, link_end, size)) {
          s.resume = 1;
          *link = target;
          return step::link_found;
        }
        break;
      case PAIR_LINK:
        s.resume = 1;
        *size = link_end - begin;
        *link = begin;
        return step::link_found;
      default:
        break;
    }
  }
  if (s.in_quote) {
    s.in_quote = 0;
    ++p_;  // the closing quote
  }
  return after_value();
}

const char *scanner::run(long *size) {
  html_parser_state &s = global_state;
  while (!at_end()) {
    if (s.resume) {
      s.resume = 0;
      if (s.in_quote) {
        s.in_quote = 0;
        const void *q = std::memchr(p_, s.quote_char, static_cast<size_t>(end_ - p_));
        p_ = q ? static_cast<const char *>(q) + 1 : end_;
        if (at_end())
          break;
      }
      if (*p_ == '>') {
        s.tag.reset();
        s.attr.reset();
        continue;
      }
    } else if (!enter_tag()) {
      continue;
    }
    for (;;) {
      const char *link = nullptr;
      step st = attribute(&link, size);
      if (st == step::link_found)
        return link;
      if (st == step::tag_ended)
        break;
    }
    s.tag.reset();
    s.attr.reset();
  }
  s = html_parser_state();
  debug_logprintf("HTML parser ends here (state destroyed).\n");
  return nullptr;
}

}  // namespace

const char *htmlfindurl(const char *buf, long n, long *size, int init) {
  if (init) {
    debug_logprintf("Resetting a parser state.\n");
    global_state = html_parser_state();
  }
  if (n < 0 || buf == nullptr)
    n = 0;
  scanner sc(buf, buf + n);
  return sc.run(size);
}

const char *html_base() { return global_state.base ? global_state.base->c_str() : nullptr; }
