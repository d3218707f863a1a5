// What an FTP server says on the control connection: the reply reader with its bounds, and
// the values the client takes from replies (the PASV address, the EPSV port, the PWD
// directory, the one-time password challenge, the byte count of a transfer), each held
// against the rules of the reply format written out plainly below. The commands the
// client sends in between are checked byte for byte.
//
// Input: one settings byte (bits 0-2: what reads the bytes, see `mode`; bit 7: the
// serverresponse echo), then the server's bytes. In those, FF HI LO C stands for
// HI * 256 + LO copies of the byte C, so that short inputs reach the bounds of a line
// (64 KiB) and of a reply (1 MiB); FF never occurs in UTF-8 text.
#include <strings.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "ftp-basic.h"
#include "ftp-opie.h"
#include "fuzz_support.h"
#include "init.h"
#include "log.h"
#include "rbuf.h"

namespace {

enum mode { REPLIES, PASV, EPSV, LOGIN, PWD, EXPECTED_BYTES, MODES };

std::string expand(const uint8_t *p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == 0xff && i + 3 < n) {
      out.append(static_cast<size_t>(p[i + 1]) << 8 | p[i + 2], static_cast<char>(p[i + 3]));
      i += 3;
    } else {
      out += static_cast<char>(p[i]);
    }
  }
  return out;
}

const char digits[] = "0123456789";
bool digit(char c) { return c >= '0' && c <= '9'; }

// The value of a run of decimal digits if it is at most max, else -1.
long run_value(const std::string &run, long max) {
  size_t nz = run.find_first_not_of('0');
  const std::string sig = nz == std::string::npos ? "0" : run.substr(nz);
  const std::string limit = std::to_string(max);
  if (sig.size() > limit.size() || (sig.size() == limit.size() && sig > limit)) return -1;
  return std::stol(sig);
}

std::string shown(const std::string &s) {
  std::string out;
  for (unsigned char c : s.substr(0, 200)) {
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return s.size() > 200 ? out + "... (" + std::to_string(s.size()) + " bytes)" : out;
}

// One reply as the format defines it: lines ended by LF (a CR before it is not part of
// the line), complete at the first line that starts with three digits and a space. A
// line longer than FTP_MAX_REPLY_LINE, more than FTP_MAX_REPLY bytes of lines and line
// ends, or the end of the stream before a final line: no reply.
struct model_reply {
  bool done = false;
  std::string line;
};

model_reply read_model(const std::string &s, size_t &pos) {
  size_t total = 0;
  for (;;) {
    size_t nl = s.find('\n', pos);
    size_t len = (nl == std::string::npos ? s.size() : nl) - pos;
    if (len > FTP_MAX_REPLY_LINE + 1) return {};
    std::string text = s.substr(pos, len);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.size() > FTP_MAX_REPLY_LINE || nl == std::string::npos) return {};
    total += len + 1;
    if (total > FTP_MAX_REPLY) return {};
    pos = nl + 1;
    if (text.size() >= 4 && digit(text[0]) && digit(text[1]) && digit(text[2]) && text[3] == ' ')
      return {true, text};
  }
}

// Runs one routine on a connection that serves the bytes, and checks what the client sent.
template <typename F>
retr_code exchange(const std::string &bytes, const std::string &sent, F run) {
  fuzz_support::served_bytes server(bytes);
  rbuf rb;
  rbuf_initialize(&rb, server.fd());
  retr_code res = run(&rb);
  std::string got = server.received();
  FUZZ_CHECK(got == sent, "sent [" + shown(got) + "], expected [" + shown(sent) + "]");
  return res;
}

void check_replies(const std::string &bytes) {
  fuzz_support::served_bytes server(bytes);
  rbuf rb;
  rbuf_initialize(&rb, server.fd());
  size_t pos = 0;
  for (int n = 0;; ++n) {
    model_reply want = read_model(bytes, pos);
    strcpy(ftp_last_respline, "previous");
    std::string line;
    retr_code res = ftp_response(&rb, &line);
    const std::string what = "reply " + std::to_string(n) + ": [" + shown(line) + "], expected " +
                             (want.done ? "[" + shown(want.line) + "]" : "none");
    FUZZ_CHECK(line.size() <= FTP_MAX_REPLY_LINE + 1, what);
    FUZZ_CHECK((res == FTPDONE) == want.done, what);
    if (!want.done) {
      FUZZ_CHECK(res == FTPREADFAIL && strcmp(ftp_last_respline, "previous") == 0, what);
      return;
    }
    FUZZ_CHECK(line == want.line, what);
    size_t kept = std::min(line.size(), sizeof ftp_last_respline - 1);
    FUZZ_CHECK(memcmp(ftp_last_respline, line.data(), kept) == 0 && ftp_last_respline[kept] == '\0',
               what);
  }
}

// PASV: from the first digit after the code, six numbers of 0 to 255 separated by single
// commas; what follows the sixth does not matter.
bool pasv_model(const std::string &l, unsigned char *addr) {
  size_t i = l.find_first_of(digits, 4);
  for (int k = 0; k < 6; ++k) {
    if (i == std::string::npos || i >= l.size()) return false;
    size_t end = std::min(l.find_first_not_of(digits, i), l.size());
    if (end == i) return false;
    long v = run_value(l.substr(i, end - i), 255);
    if (v < 0) return false;
    addr[k] = static_cast<unsigned char>(v);
    i = end;
    if (k < 5) {
      if (i >= l.size() || l[i] != ',') return false;
      ++i;
    }
  }
  return true;
}

// EPSV: at the first "(" after the code, three equal delimiters (a printable character
// that is no digit), the port 1 to 65535, the delimiter and ")".
bool epsv_model(const std::string &l, unsigned short *port) {
  size_t open = l.find('(', 4);
  if (open == std::string::npos) return false;
  const std::string t = l.substr(open + 1);
  if (t.size() < 6) return false;
  const char d = t[0];
  if (d < 33 || d > 126 || digit(d) || t[1] != d || t[2] != d) return false;
  size_t end = t.find_first_not_of(digits, 3);
  if (end == 3 || end == std::string::npos || t[end] != d || end + 1 >= t.size() || t[end + 1] != ')')
    return false;
  long v = run_value(t.substr(3, end - 3), 65535);
  if (v <= 0) return false;
  *port = static_cast<unsigned short>(v);
  return true;
}

// PWD: the text between the first quote and the next lone one, a doubled quote standing
// for one.
bool pwd_model(const std::string &l, std::string *dir) {
  size_t q = l.find('"');
  if (q == std::string::npos) return false;
  std::string name;
  for (size_t i = q + 1; i < l.size(); ++i) {
    if (l.compare(i, 2, "\"\"") == 0) {
      name += '"';
      ++i;
    } else if (l[i] == '"') {
      *dir = name;
      return true;
    } else {
      name += l[i];
    }
  }
  return false;
}

// Six words of one to four capital letters, single spaces between them.
bool six_words(const std::string &s) {
  int words = 0;
  for (size_t i = 0;; ++i) {
    size_t end = std::min(s.find(' ', i), s.size());
    if (end == i || end - i > 4) return false;
    for (size_t k = i; k < end; ++k)
      if (s[k] < 'A' || s[k] > 'Z') return false;
    ++words;
    if (end == s.size()) return words == 6;
    i = end;
  }
}

// The PASS argument a USER reply asks for: the password itself, or the six words for a
// challenge "331 s/key N SEED ..." or "331 opiekey N SEED ..." (N at most
// FTP_SKEY_MAX_SEQUENCE, none for 0; SEED up to the first white space); nothing for a
// malformed challenge.
std::optional<std::string> password_model(const std::string &l, const std::string &pass) {
  const struct {
    const char *head;
    otp_hash hash;
  } heads[] = {{"331 s/key ", OTP_MD4}, {"331 opiekey ", OTP_MD5}};
  for (const auto &h : heads) {
    if (l.compare(0, strlen(h.head), h.head) != 0) continue;
    size_t i = strlen(h.head);
    size_t end = std::min(l.find_first_not_of(digits, i), l.size());
    long seq = end == i ? 0 : run_value(l.substr(i, end - i), FTP_SKEY_MAX_SEQUENCE);
    if (seq < 0 || end >= l.size() || l[end] != ' ') return std::nullopt;
    size_t seed_end = std::min(l.find_first_of(" \t\n\v\f\r", end + 1), l.size());
    const std::string seed = l.substr(end + 1, seed_end - end - 1);
    std::string answer = calculate_skey_response(static_cast<int>(seq), seed.c_str(), pass.c_str(), h.hash);
    FUZZ_CHECK(six_words(answer), answer);
    return answer;
  }
  return pass;
}

// Greeting, USER and PASS: the result, and in *sent the command lines.
retr_code login_model(const std::string &bytes, const std::string &user, const std::string &pass,
                      std::string *sent) {
  size_t pos = 0;
  model_reply r = read_model(bytes, pos);
  if (!r.done) return FTPREADFAIL;
  if (r.line[0] != '2') return FTPSERVERFAIL;
  *sent = "USER " + user + "\r\n";
  r = read_model(bytes, pos);
  if (!r.done) return FTPREADFAIL;
  if (r.line[0] == '2') return FTPDONE;
  if (r.line[0] != '3') return FTPLOGINREFUSED;
  std::optional<std::string> password = password_model(r.line, pass);
  if (!password) return FTPLOGINREFUSED;
  *sent += "PASS " + *password + "\r\n";
  r = read_model(bytes, pos);
  if (!r.done) return FTPREADFAIL;
  return r.line[0] == '2' ? FTPDONE : FTPBADLOGIN;
}

void check_login(const std::string &bytes) {
  const std::string user = "u", pass = "secret";
  std::string sent;
  retr_code want = login_model(bytes, user, pass, &sent);
  retr_code res = exchange(bytes, sent, [&](rbuf *rb) { return ftp_login(rb, user, pass); });
  FUZZ_CHECK(res == want, "login " + std::to_string(res) + ", expected " + std::to_string(want));
}

// The result a command answered with class 2 gives when the value parses, by the model.
template <typename Model>
retr_code expected(const std::string &bytes, retr_code refused, retr_code bad, Model parses) {
  size_t pos = 0;
  model_reply r = read_model(bytes, pos);
  if (!r.done) return FTPREADFAIL;
  if (r.line[0] != '2') return refused;
  return parses(r.line) ? FTPDONE : bad;
}

void check_pasv(const std::string &bytes) {
  unsigned char want[6] = {}, got[6] = {};
  retr_code res = exchange(bytes, "PASV\r\n", [&](rbuf *rb) { return ftp_pasv(rb, got); });
  retr_code exp = expected(bytes, FTPPASVREFUSED, FTPPASVBAD,
                           [&](const std::string &l) { return pasv_model(l, want); });
  FUZZ_CHECK(res == exp, "PASV " + std::to_string(res) + ", expected " + std::to_string(exp));
  if (res == FTPDONE) FUZZ_CHECK(memcmp(got, want, 6) == 0, "PASV address");
}

void check_epsv(const std::string &bytes) {
  unsigned short want = 0, got = 0;
  retr_code res = exchange(bytes, "EPSV\r\n", [&](rbuf *rb) { return ftp_epsv(rb, &got); });
  retr_code exp = expected(bytes, FTPPASVREFUSED, FTPPASVBAD,
                           [&](const std::string &l) { return epsv_model(l, &want); });
  FUZZ_CHECK(res == exp, "EPSV " + std::to_string(res) + ", expected " + std::to_string(exp));
  if (res == FTPDONE) FUZZ_CHECK(got == want, std::to_string(got) + " != " + std::to_string(want));
}

void check_pwd(const std::string &bytes) {
  std::string want, got;
  retr_code res = exchange(bytes, "PWD\r\n", [&](rbuf *rb) { return ftp_pwd(rb, &got); });
  retr_code exp = expected(bytes, FTPNOSUCHFILE, FTPNOSUCHFILE,
                           [&](const std::string &l) { return pwd_model(l, &want); });
  FUZZ_CHECK(res == exp, "PWD " + std::to_string(res) + ", expected " + std::to_string(exp));
  if (res == FTPDONE) FUZZ_CHECK(got == want, "[" + shown(got) + "] != [" + shown(want) + "]");
}

// The number in the first "(" N "bytes" (white space allowed around N, any letter case,
// "byte" enough), 0 when there is none or it does not fit in 64 bits.
long expected_bytes_model(const std::string &s) {
  const char *ws = " \t\n\v\f\r";
  for (size_t p = s.find('('); p != std::string::npos; p = s.find('(', p + 1)) {
    size_t q = std::min(s.find_first_not_of(ws, p + 1), s.size());
    size_t e = std::min(s.find_first_not_of(digits, q), s.size());
    if (e == q) continue;
    size_t r = std::min(s.find_first_not_of(ws, e), s.size());
    if (strncasecmp(s.c_str() + r, "byte", 4) != 0) continue;
    long v = run_value(s.substr(q, e - q), LONG_MAX);
    return v < 0 ? 0 : v;
  }
  return 0;
}

void check_expected_bytes(const std::string &bytes) {
  const std::string text = bytes.substr(0, bytes.find('\0'));
  long got = ftp_expected_bytes(text.c_str());
  long want = expected_bytes_model(text);
  FUZZ_CHECK(got == want, std::to_string(got) + " != " + std::to_string(want) + " for [" + shown(text) + "]");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The echo of a megabyte of one-byte lines is a million writes to an unbuffered stream;
  // a buffered one keeps the formatting and loses only the time.
  log_init("/dev/null", 0);
  defer_log_flush = 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  fuzz_support::reset_settings();
  opt.serverresponse = data[0] >> 7;
  const std::string bytes = expand(data + 1, size - 1);
  switch ((data[0] & 7) % MODES) {
    case REPLIES: check_replies(bytes); break;
    case PASV: check_pasv(bytes); break;
    case EPSV: check_epsv(bytes); break;
    case LOGIN: check_login(bytes); break;
    case PWD: check_pwd(bytes); break;
    case EXPECTED_BYTES: check_expected_bytes(bytes); break;
  }
  return 0;
}
