// Content-Disposition file names, decoded and made safe for the local file system.
#include "content-disposition.h"

#include <strings.h>

#include <cstring>

#include "local-name.h"

namespace {

// The longest file name the usual file systems take, in bytes.
constexpr size_t NAME_BYTES_MAX = 255;

bool is_space(char c) { return c == ' ' || c == '\t'; }

// RFC 7230 token characters.
bool token_char(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && !strchr("()<>@,;:\\\"/[]?={}", c);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An ext-value of RFC 8187: charset "'" [language] "'" value-chars, the value
// percent-encoded. nullopt for another charset or a broken encoding.
opt_string decode_ext_value(const std::string &v) {
  size_t q1 = v.find('\'');
  if (q1 == std::string::npos) return std::nullopt;
  size_t q2 = v.find('\'', q1 + 1);
  if (q2 == std::string::npos) return std::nullopt;
  std::string charset = v.substr(0, q1);
  bool latin1 = !strcasecmp(charset.c_str(), "ISO-8859-1");
  if (!latin1 && strcasecmp(charset.c_str(), "UTF-8")) return std::nullopt;
  std::string out;
  for (size_t i = q2 + 1; i < v.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(v[i]);
    if (c == '%') {
      int hi = i + 2 < v.size() ? hex_value(v[i + 1]) : -1;
      int lo = hi >= 0 ? hex_value(v[i + 2]) : -1;
      if (lo < 0) return std::nullopt;
      c = static_cast<unsigned char>(hi * 16 + lo);
      i += 2;
    }
    if (latin1 && c >= 0x80) {
      out.push_back(static_cast<char>(0xc0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// One parameter value at p: a quoted string (backslash escapes undone) or a token. Servers
// also send unquoted names with spaces in them; those run to the next ";". nullopt for an
// unterminated quoted string.
opt_string read_value(const char *&p) {
  std::string v;
  if (*p == '"') {
    for (++p; *p && *p != '"'; ++p) {
      if (*p == '\\' && p[1]) ++p;
      v.push_back(*p);
    }
    if (*p != '"') return std::nullopt;
    ++p;
    return v;
  }
  while (*p && *p != ';') v.push_back(*p++);
  while (!v.empty() && is_space(v.back())) v.pop_back();
  return v;
}

}  // namespace

opt_string disposition_filename(const char *value) {
  const char *p = value;
  while (is_space(*p)) ++p;
  // The disposition type ("attachment", "inline", or another) comes first.
  while (token_char(*p)) ++p;
  opt_string plain, extended;
  for (;;) {
    while (is_space(*p)) ++p;
    if (*p != ';') break;
    ++p;
    while (is_space(*p)) ++p;
    const char *name = p;
    while (token_char(*p) && *p != '*') ++p;
    bool star = *p == '*';
    std::string pname(name, p);
    if (star) ++p;
    while (is_space(*p)) ++p;
    if (*p != '=') {
      // A parameter without a value is skipped to the next one.
      while (*p && *p != ';') ++p;
      continue;
    }
    ++p;
    while (is_space(*p)) ++p;
    opt_string v = read_value(p);
    if (!v) break;
    if (strcasecmp(pname.c_str(), "filename") != 0) continue;
    if (star) {
      if (!extended) extended = decode_ext_value(*v);
    } else if (!plain) {
      plain = v;
    }
  }
  return extended ? extended : plain;
}

opt_string safe_disposition_name(const std::string &name) {
  std::string n = name;
  size_t cut = n.find_last_of("/\\");
  if (cut != std::string::npos) n.erase(0, cut + 1);
  std::string clean;
  for (char c : n) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) continue;
    clean.push_back(c);
  }
  size_t start = clean.find_first_not_of(". \t");
  if (start == std::string::npos) return std::nullopt;
  clean.erase(0, start);
  if (clean.size() > NAME_BYTES_MAX) {
    size_t end = NAME_BYTES_MAX;
    // Not in the middle of a UTF-8 character.
    while (end > 0 && (static_cast<unsigned char>(clean[end]) & 0xc0) == 0x80) --end;
    clean.resize(end);
  }
  // After the cut, which may leave a space at the end.
  while (!clean.empty() && (clean.back() == ' ' || clean.back() == '\t')) clean.pop_back();
  if (clean.empty() || !safe_local_component_p(clean)) return std::nullopt;
  return clean;
}
