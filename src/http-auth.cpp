// HTTP credential lines: Basic for servers and proxies, Digest (RFC 2069, no qop) for servers.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "headers.h"
#include "http.h"
#include "md5.h"

namespace {

// The Digest attributes this client reads, filled from one challenge.
struct digest_attributes {
  opt_string realm, opaque, nonce;
};

struct digest_option {
  const char *name;
  opt_string digest_attributes::*variable;
};
const digest_option options[] = {
    {"realm", &digest_attributes::realm},
    {"opaque", &digest_attributes::opaque},
    {"nonce", &digest_attributes::nonce},
};

const char tbl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64_encode(const std::string &in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += tbl[v >> 18 & 63];
    out += tbl[v >> 12 & 63];
    out += tbl[v >> 6 & 63];
    out += tbl[v & 63];
  }
  if (i + 1 == in.size()) {
    unsigned v = byte(i) << 16;
    out += tbl[v >> 18 & 63];
    out += tbl[v >> 12 & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v = byte(i) << 16 | byte(i + 1) << 8;
    out += tbl[v >> 18 & 63];
    out += tbl[v >> 12 & 63];
    out += tbl[v >> 6 & 63];
    out += '=';
  }
  return out;
}

std::string md5_hex(const std::string &text) {
  md5_ctx ctx;
  unsigned char digest[16];
  md5_init_ctx(&ctx);
  md5_process_bytes(text.data(), text.size(), &ctx);
  md5_finish_ctx(&ctx, digest);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : digest) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// 1 when s starts with the scheme word (any case) followed by white space or the end.
bool scheme_is(const char *s, const char *word) {
  size_t n = strlen(word);
  if (strncasecmp(s, word, n) != 0) return false;
  return s[n] == '\0' || isspace(static_cast<unsigned char>(s[n]));
}

}  // namespace

int known_authentication_scheme_p(const char *au) {
  return scheme_is(au, "Basic") || scheme_is(au, "Digest");
}

opt_string create_authorization_line(const char *au, const char *user, const char *passwd,
                                     const char *method, const char *path) {
  if (strncasecmp(au, "Basic", 5) == 0)
    return basic_authentication_encode(user, passwd, "Authorization");
  if (strncasecmp(au, "Digest", 6) == 0)
    return digest_authentication_encode(au, user, passwd, method, path);
  return std::nullopt;
}

std::string basic_authentication_encode(const char *user, const char *passwd, const char *header) {
  std::string t1 = std::string(user) + ":" + passwd;
  return std::string(header) + ": Basic " + base64_encode(t1) + "\r\n";
}

int extract_header_attr(const char *au, const char *attr_name, opt_string *ret) {
  size_t n = strlen(attr_name);
  if (strncmp(au, attr_name, n) != 0) return 0;
  const char *cp = au + n;
  if (!*cp) return -1;
  cp += skip_lws(cp);
  if (*cp != '=') return -1;
  ++cp;
  if (!*cp) return -1;
  cp += skip_lws(cp);
  if (*cp != '"') return -1;
  ++cp;
  if (!*cp) return -1;
  const char *ep = strchr(cp, '"');
  if (!ep) return -1;
  *ret = std::string(cp, ep);
  return static_cast<int>(ep + 1 - au);
}

opt_string digest_authentication_encode(const char *au, const char *user, const char *passwd,
                                        const char *method, const char *path) {
  // Each challenge is read afresh: nothing of an earlier one is ever reused.
  digest_attributes attrs;
  // The caller has seen the scheme word; a shorter text has no attributes at all.
  au += strnlen(au, 6);
  while (*au) {
    au += skip_lws(au);
    bool matched = false;
    for (const digest_option &o : options) {
      int skip = extract_header_attr(au, o.name, &(attrs.*o.variable));
      if (skip < 0) return std::nullopt;
      if (skip) {
        au += skip;
        matched = true;
        break;
      }
    }
    if (!matched) {
      // An attribute this client does not use: step over its name and value, quoted
      // values whole, so a comma inside quotes does not start a new attribute.
      if (!*au) break;
      au = strchr(au, '=');
      if (!au) break;
      ++au;
      if (!*au) break;
      au += skip_lws(au);
      if (*au == '"') {
        au = strchr(au + 1, '"');
        if (!au) break;
        ++au;
      }
    }
    if (!*au) break;
    au = strchr(au, ',');
    if (!au) break;
    ++au;
  }
  const opt_string &realm = attrs.realm, &opaque = attrs.opaque, &nonce = attrs.nonce;
  if (!realm || !nonce || !user || !passwd || !method || !path) return std::nullopt;
  std::string a1 = md5_hex(std::string(user) + ":" + *realm + ":" + passwd);
  std::string a2 = md5_hex(std::string(method) + ":" + path);
  std::string response = md5_hex(a1 + ":" + *nonce + ":" + a2);
  std::string line = "Authorization: Digest username=\"" + std::string(user) + "\", realm=\"" +
                     *realm + "\", nonce=\"" + *nonce + "\", uri=\"" + path + "\", response=\"" +
                     response + "\"";
  if (opaque) line += ", opaque=\"" + *opaque + "\"";
  line += "\r\n";
  return line;
}
