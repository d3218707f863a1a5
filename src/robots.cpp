// Robots exclusion: fetching a host's robots file, reading its rules for this agent, and
// testing links against them.
#include "robots.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fnmatch.h"
#include "init.h"
#include "log.h"
#include "retr.h"
#include "utils.h"

namespace {

bool c_isspace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string lower(std::string s) {
  for (char &c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

enum class field { none, user_agent, disallow, allow, other };

struct robots_line {
  std::string text;   // as read, for the debug trace
  field kind = field::none;
  std::string value;
  int record = -1;    // -1: before the first User-agent line
};

// Field and value of one line. Field names are taken exactly as written up to the colon,
// in any letter case; the value loses the blanks around it and a comment, which is a "#"
// after white space.
robots_line split_line(std::string text) {
  robots_line line;
  if (!text.empty() && text.back() == '\r')
    text.pop_back();
  line.text = text;
  size_t start = 0;
  while (start < text.size() && c_isspace(text[start]))
    ++start;
  size_t colon = text.find(':', start);
  if (start == text.size() || colon == std::string::npos)
    return line;
  std::string name = text.substr(start, colon - start);
  size_t end = text.size();
  for (size_t i = colon + 1; i < text.size(); ++i)
    if (text[i] == '#' && c_isspace(text[i - 1])) {
      end = i;
      break;
    }
  size_t vbeg = colon + 1;
  while (vbeg < end && c_isspace(text[vbeg]))
    ++vbeg;
  while (end > vbeg && c_isspace(text[end - 1]))
    --end;
  line.value = text.substr(vbeg, end - vbeg);
  if (strcasecmp(name.c_str(), "User-agent") == 0)
    line.kind = field::user_agent;
  else if (strcasecmp(name.c_str(), "Disallow") == 0)
    line.kind = field::disallow;
  else if (strcasecmp(name.c_str(), "Allow") == 0)
    line.kind = field::allow;
  else
    line.kind = field::other;
  return line;
}

struct agent_texts {
  std::string version;       // 'vorn/1.5.2'
  std::string base_version;  // 'vorn'
};

agent_texts this_agent() {
  agent_texts a;
  a.version = lower(opt.useragent ? *opt.useragent : std::string("Vorn/") + version_string);
  a.base_version = a.version.substr(0, a.version.find('/'));
  return a;
}

// Whether a lower-cased User-agent value other than "*" names this agent: a pattern is
// matched against the full agent text when it holds "/", else against the name before the
// "/"; a plain value names the agent when it occurs anywhere in the full text. An empty
// value names nobody.
bool names_this_agent(const std::string &value, const agent_texts &a) {
  if (value.empty())
    return false;
  if (value.find_first_of("*?[]") != std::string::npos) {
    const std::string &text = value.find('/') != std::string::npos ? a.version : a.base_version;
    return fnmatch(value.c_str(), text.c_str(), 0) == 0;
  }
  return a.version.find(value) != std::string::npos;
}

struct robots_record {
  bool named = false;    // a User-agent line names this agent
  bool generic = false;  // a User-agent line is "*"
};

// The file's first bytes: one more than is read, so that the cut can tell there is more.
bool read_robots_text(const char *name, std::string *text) {
  FILE *fp = std::fopen(name, "rb");
  if (!fp)
    return false;
  text->resize(ROBOTS_MAX_BYTES + 1);
  text->resize(std::fread(text->data(), 1, text->size(), fp));
  std::fclose(fp);
  return true;
}

// The lines of a robots file, each with the record it belongs to. A record is a run of
// User-agent lines and the lines after them up to the next User-agent line that follows a
// rule line.
std::vector<robots_line> robots_lines(const std::string &text, std::vector<robots_record> *records,
                                      const agent_texts &agent) {
  std::vector<robots_line> lines;
  bool rules_seen = true;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl;
    robots_line line = split_line(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.kind == field::user_agent) {
      if (rules_seen)
        records->emplace_back();
      rules_seen = false;
      std::string value = lower(line.value);
      if (value == "*")
        records->back().generic = true;
      else if (names_this_agent(value, agent))
        records->back().named = true;
    } else if (line.kind == field::disallow || line.kind == field::allow) {
      rules_seen = true;
    }
    line.record = static_cast<int>(records->size()) - 1;
    lines.push_back(std::move(line));
  }
  return lines;
}

// One %XX-decoded path or rule; a decoded "/" is kept as "%2F", which is not a separator.
std::string robots_decoded(const std::string &s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      char c = static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      out += c == '/' ? std::string("%2F") : std::string(1, c);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::unique_ptr<parsed_url> robots_url(const char *url, const char *robots_filename) {
  auto u = newurl();
  retr_code err = parseurl(url, u.get(), 0);
  VORN_ASSERT("robots", err == URLOK && u->proto == URLHTTP,
              "err == URLOK && u->proto == URLHTTP");
  u->dir.clear();
  u->file = robots_filename;
  u->path = "/" + encode_string(robots_filename);
  u->url = *str_url(u.get(), 0);
  return u;
}

retr_code retrieve_robots(const char *url, const char *robots_filename, opt_string *file) {
  auto u = robots_url(url, robots_filename);
  logputs(VERBOSE_ONLY, "Loading robots.txt; please ignore errors.\n");
  // The rules are read from what this very fetch saves. A copy that -nc or -N would keep,
  // or that -c would continue (with -nd, another host's), must not stand in for it.
  struct setting_scope {
    int noclobber = opt.noclobber, timestamping = opt.timestamping, alwaysrest = opt.alwaysrest;
    setting_scope() { opt.noclobber = opt.timestamping = opt.alwaysrest = 0; }
    ~setting_scope() {
      opt.noclobber = noclobber;
      opt.timestamping = timestamping;
      opt.alwaysrest = alwaysrest;
    }
  } scope;
  opt_string local;
  int dt = 0;
  retr_code res = retrieve_url(u->url.c_str(), &local, nullptr, nullptr, &dt);
  if (file)
    *file = res == RETRDONE && (dt & DT_WRITTEN) ? local : std::nullopt;
  return res == RETRDONE ? ROBOTSDONE : ROBOTSFAIL;
}

string_list parse_robots(const char *robots_filename) {
  std::string text;
  if (!read_robots_text(robots_filename, &text))
    return std::nullopt;
  return parse_robots_text(std::move(text));
}

string_list parse_robots_text(std::string text) {
  // Past the limit, the rest is left out from the last whole line on.
  if (text.size() > ROBOTS_MAX_BYTES) {
    text.resize(ROBOTS_MAX_BYTES);
    size_t nl = text.rfind('\n');
    text.resize(nl == std::string::npos ? 0 : nl + 1);
  }
  const agent_texts agent = this_agent();
  std::vector<robots_record> records;
  std::vector<robots_line> lines = robots_lines(text, &records, agent);
  const bool any_named = std::any_of(records.begin(), records.end(),
                                     [](const robots_record &r) { return r.named; });

  string_list rules;
  for (const robots_line &line : lines) {
    debug_logprintf("Line: %s\n", printable(line.text).c_str());
    if (line.kind == field::none) {
      debug_logprintf("(chucked out)\n");
      continue;
    }
    if (line.kind == field::user_agent)
      continue;
    const bool applies = line.record < 0 ||
                         (any_named ? records[line.record].named : records[line.record].generic);
    if (!applies) {
      debug_logprintf("(chucking out since it is not applicable for Vorn)\n");
      continue;
    }
    if (line.kind != field::disallow) {
      debug_logprintf("(chucked out)\n");
      continue;
    }
    if (line.value.empty())
      rules.emplace();
    else if (rules)
      rules->push_back(line.value);
    else
      rules = std::vector<std::string>{line.value};
  }
  return rules;
}

int robots_match(const parsed_url *u, const string_list &forbidden) {
  if (!forbidden)
    return 1;
  const std::string path = robots_decoded(u->path);
  if (opt.debug) {
    debug_logprintf("Matching %s against: ", printable(u->path).c_str());
    for (const std::string &rule : *forbidden)
      debug_logprintf("%s ", printable(rule).c_str());
  }
  for (const std::string &rule : *forbidden) {
    const std::string prefix = robots_decoded(rule);
    if (path.size() >= prefix.size() && path.compare(0, prefix.size(), prefix) == 0) {
      debug_logprintf("matched.\n");
      return 0;
    }
  }
  debug_logprintf("not matched.\n");
  return 1;
}
