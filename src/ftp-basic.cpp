// FTP control commands: the reply reader, the command writer and one routine per command.
#include "ftp-basic.h"

#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "connect.h"
#include "ftp-opie.h"
#include "init.h"
#include "log.h"
#include "rbuf.h"

char ftp_last_respline[128];

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// What the log shows in place of a password, in every mode.
const char hidden_pass[] = "--> PASS Ejtiyg Yxqxl!\n";

// The reply prefixes of a one-time password challenge, with the digest each one asks for.
const struct {
  const char *head;
  otp_hash hash;
} skey_head[] = {{"331 s/key ", OTP_MD4}, {"331 opiekey ", OTP_MD5}};

void refuse_argument(const char *cmd) {
  logprintf(UNLESS_QUIET, "Refusing to send %s: its argument holds a line break or a NUL byte.\n",
            cmd);
}

void echo_reply_line(const std::string &line) {
  if (opt.serverresponse)
    logprintf(ALWAYS_SHOWN, "%s\n", printable(line).c_str());
  else
    debug_logprintf("%s\n", printable(line).c_str());
}

// A reply line ends the reply when it begins with three digits and a space.
bool final_line_p(const std::string &line) {
  return line.size() >= 4 && is_digit(line[0]) && is_digit(line[1]) && is_digit(line[2]) &&
         line[3] == ' ';
}

// Writes the command and reads its reply into *reply.
retr_code command(rbuf *rbuf, const char *cmd, const std::string *value, std::string *reply) {
  std::optional<std::string> request = ftp_request(cmd, value);
  if (!request) return SENDFAIL;
  int written = iwrite(rbuf->fd, request->data(), static_cast<int>(request->size()));
  // A PASS line holds the secret; the copy goes before anything else can see the heap.
  for (char &c : *request) *const_cast<volatile char *>(&c) = 0;
  if (written < 0) return SENDFAIL;
  return ftp_response(rbuf, reply);
}

// The class of a reply: its first character.
char reply_class(const std::string &line) { return line.empty() ? '\0' : line[0]; }

// The six-word answer to a one-time password challenge in line, or the password itself
// when line is no challenge; nullopt when the challenge is malformed or out of range.
std::optional<std::string> password_for(const std::string &line, const std::string &pass) {
  for (const auto &h : skey_head) {
    size_t len = strlen(h.head);
    if (line.compare(0, len, h.head) != 0) continue;
    size_t i = len;
    long sequence = 0;
    for (; i < line.size() && is_digit(line[i]); ++i) {
      sequence = sequence * 10 + (line[i] - '0');
      if (sequence > FTP_SKEY_MAX_SEQUENCE) {
        debug_logprintf("One-time password sequence number beyond %d.\n", FTP_SKEY_MAX_SEQUENCE);
        return std::nullopt;
      }
    }
    if (i >= line.size() || line[i] != ' ') return std::nullopt;
    ++i;
    // The seed is one word; whatever follows it is the server's commentary.
    size_t end = i;
    while (end < line.size() && !is_space(line[end])) ++end;
    std::string seed = line.substr(i, end - i);
    return std::string(
        calculate_skey_response(static_cast<int>(sequence), seed.c_str(), pass.c_str(), h.hash));
  }
  return pass;
}

}  // namespace

retr_code ftp_response(rbuf *rbuf, std::string *line) {
  const auto line_too_long = [] {
    debug_logprintf("Reply line longer than %d bytes.\n", FTP_MAX_REPLY_LINE);
    return FTPREADFAIL;
  };
  size_t total = 0;
  for (;;) {
    line->clear();
    for (;;) {
      char c;
      if (rbuf_readchar(rbuf, &c) <= 0) return FTPREADFAIL;
      // Line ends count too: a server that sends nothing else must reach the bound as well.
      if (++total > FTP_MAX_REPLY) {
        debug_logprintf("Reply longer than %d bytes.\n", FTP_MAX_REPLY);
        return FTPREADFAIL;
      }
      if (c == '\n') break;
      // One byte over the bound is the room for the line's own carriage return.
      if (line->size() > FTP_MAX_REPLY_LINE) return line_too_long();
      line->push_back(c);
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    if (line->size() > FTP_MAX_REPLY_LINE) return line_too_long();
    echo_reply_line(*line);
    if (final_line_p(*line)) {
      size_t n = std::min(line->size(), sizeof ftp_last_respline - 1);
      memcpy(ftp_last_respline, line->data(), n);
      ftp_last_respline[n] = '\0';
      return FTPDONE;
    }
  }
}

int ftp_argument_safe_p(const std::string &value) {
  return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

std::optional<std::string> ftp_request(const char *cmd, const std::string *value) {
  if (value && !ftp_argument_safe_p(*value)) {
    refuse_argument(cmd);
    return std::nullopt;
  }
  std::string res = cmd;
  if (value) {
    res += ' ';
    res += *value;
  }
  res += "\r\n";
  bool pass = res.compare(0, 4, "PASS") == 0;
  // An argument may be a name from a listing; the line end is the command's own.
  const std::string shown = printable(std::string_view(res).substr(0, res.size() - 2)) + "\r\n";
  if (opt.serverresponse) {
    if (pass)
      logputs(ALWAYS_SHOWN, hidden_pass);
    else
      logprintf(ALWAYS_SHOWN, "--> %s\n", shown.c_str());
  } else if (pass) {
    debug_logprintf("\n%s", hidden_pass);
  } else {
    debug_logprintf("\n--> %s\n", shown.c_str());
  }
  return res;
}

retr_code ftp_login(rbuf *rbuf, const std::string &acc, const std::string &pass) {
  // Both are checked before the USER line goes out: a PASS refused later would leave the
  // server with half a login.
  for (const std::string *field : {&acc, &pass}) {
    if (!ftp_argument_safe_p(*field)) {
      refuse_argument(field == &acc ? "USER" : "PASS");
      return SENDFAIL;
    }
  }
  std::string line;
  retr_code err = ftp_response(rbuf, &line);
  if (err != FTPDONE) return err;
  if (reply_class(line) != '2') return FTPSERVERFAIL;
  err = command(rbuf, "USER", &acc, &line);
  if (err != FTPDONE) return err;
  if (reply_class(line) == '2') return FTPDONE;
  if (reply_class(line) != '3') return FTPLOGINREFUSED;
  std::optional<std::string> answer = password_for(line, pass);
  if (!answer) return FTPLOGINREFUSED;
  err = command(rbuf, "PASS", &*answer, &line);
  for (char &c : *answer) *const_cast<volatile char *>(&c) = 0;
  if (err != FTPDONE) return err;
  return reply_class(line) == '2' ? FTPDONE : FTPBADLOGIN;
}

retr_code ftp_port(rbuf *rbuf) {
  unsigned short port = 0;
  retr_code err = bindport(&port);
  if (err != BINDDONE) return err;
  const unsigned char *in = conaddr(rbuf->fd);
  if (!in) return HOSTFAIL;
  char bytes[6 * 4];
  snprintf(bytes, sizeof bytes, "%d,%d,%d,%d,%d,%d", in[0], in[1], in[2], in[3], port >> 8,
           port & 0xff);
  std::string value = bytes, line;
  err = command(rbuf, "PORT", &value, &line);
  if (err != FTPDONE) return err;
  return reply_class(line) == '2' ? FTPDONE : FTPPORTFAIL;
}

retr_code ftp_pasv(rbuf *rbuf, unsigned char *addr) {
  std::string line;
  retr_code err = command(rbuf, "PASV", nullptr, &line);
  if (err != FTPDONE) return err;
  if (reply_class(line) != '2') return FTPPASVREFUSED;
  size_t i = 4;
  while (i < line.size() && !is_digit(line[i])) ++i;
  for (int k = 0; k < 6; ++k) {
    if (i >= line.size() || !is_digit(line[i])) return FTPPASVBAD;
    int value = 0;
    for (; i < line.size() && is_digit(line[i]); ++i) {
      value = value * 10 + (line[i] - '0');
      if (value > 255) return FTPPASVBAD;
    }
    addr[k] = static_cast<unsigned char>(value);
    if (k < 5) {
      if (i >= line.size() || line[i] != ',') return FTPPASVBAD;
      ++i;
    }
  }
  return FTPDONE;
}

retr_code ftp_epsv(rbuf *rbuf, unsigned short *port) {
  std::string line;
  retr_code err = command(rbuf, "EPSV", nullptr, &line);
  if (err != FTPDONE) return err;
  if (reply_class(line) != '2') return FTPPASVREFUSED;
  size_t open = line.find('(', 4);
  if (open == std::string::npos || open + 4 >= line.size()) return FTPPASVBAD;
  // "(" d d d PORT d ")", with d one printable character that is not a digit.
  const char d = line[open + 1];
  size_t i = open + 1;
  if (d < 33 || d > 126 || is_digit(d) || line[i + 1] != d || line[i + 2] != d) return FTPPASVBAD;
  i += 3;
  long value = 0;
  size_t digits = 0;
  for (; i < line.size() && is_digit(line[i]); ++i, ++digits) {
    value = value * 10 + (line[i] - '0');
    if (value > 65535) return FTPPASVBAD;
  }
  if (!digits || value == 0 || i + 1 >= line.size() || line[i] != d || line[i + 1] != ')')
    return FTPPASVBAD;
  *port = static_cast<unsigned short>(value);
  return FTPDONE;
}

retr_code ftp_eprt(rbuf *rbuf) {
  ip_address local;
  if (!socket_address(rbuf->fd, false, &local)) return HOSTFAIL;
  unsigned short port = 0;
  retr_code err = bindport(&port, local.family);
  if (err != BINDDONE) return err;
  std::string value = std::string(local.family == AF_INET6 ? "|2|" : "|1|") + address_text(local) +
                      "|" + std::to_string(port) + "|";
  std::string line;
  err = command(rbuf, "EPRT", &value, &line);
  if (err != FTPDONE) return err;
  return reply_class(line) == '2' ? FTPDONE : FTPPORTFAIL;
}

int ftp_peer_ip(const rbuf *rbuf, ip_address *addr) { return socket_address(rbuf->fd, true, addr); }

retr_code ftp_type(rbuf *rbuf, int type) {
  std::string value(1, static_cast<char>(type)), line;
  retr_code err = command(rbuf, "TYPE", &value, &line);
  if (err != FTPDONE) return err;
  return reply_class(line) == '2' ? FTPDONE : FTPBADTYPE;
}

// The reply classes shared by CWD, RETR and LIST: ok, no such file, anything else.
static retr_code class_result(rbuf *rbuf, const char *cmd, const std::string *value, char ok) {
  std::string line;
  retr_code err = command(rbuf, cmd, value, &line);
  if (err != FTPDONE) return err;
  char c = reply_class(line);
  if (c == ok) return FTPDONE;
  return c == '5' ? FTPNOSUCHFILE : FTPREADFAIL;
}

retr_code ftp_cwd(rbuf *rbuf, const std::string &dir) { return class_result(rbuf, "CWD", &dir, '2'); }

retr_code ftp_retr(rbuf *rbuf, const std::string &file) {
  return class_result(rbuf, "RETR", &file, '1');
}

retr_code ftp_list(rbuf *rbuf, const std::string *file) {
  return class_result(rbuf, "LIST", file, '1');
}

retr_code ftp_rest(rbuf *rbuf, long offset) {
  std::string value = std::to_string(offset), line;
  retr_code err = command(rbuf, "REST", &value, &line);
  if (err != FTPDONE) return err;
  return reply_class(line) == '3' ? FTPDONE : FTPNORESUME;
}

retr_code ftp_size(rbuf *rbuf, const std::string &file, long *size) {
  std::string line;
  retr_code err = command(rbuf, "SIZE", &file, &line);
  if (err != FTPDONE) return err;
  if (reply_class(line) != '2') return FTPNOSUCHFILE;
  size_t i = 4;
  while (i < line.size() && line[i] == ' ') ++i;
  if (i >= line.size() || !is_digit(line[i])) return FTPNOSUCHFILE;
  long value = 0;
  for (; i < line.size() && is_digit(line[i]); ++i) {
    int d = line[i] - '0';
    if (value > (LONG_MAX - d) / 10) return FTPNOSUCHFILE;
    value = value * 10 + d;
  }
  if (i < line.size() && !is_space(line[i])) return FTPNOSUCHFILE;
  *size = value;
  return FTPDONE;
}

retr_code ftp_pwd(rbuf *rbuf, std::string *dir) {
  std::string line;
  retr_code err = command(rbuf, "PWD", nullptr, &line);
  if (err != FTPDONE) return err;
  if (reply_class(line) != '2') return FTPNOSUCHFILE;
  size_t i = line.find('"');
  if (i == std::string::npos) return FTPNOSUCHFILE;
  std::string name;
  for (++i; i < line.size(); ++i) {
    if (line[i] == '"') {
      // A doubled quote stands for one quote inside the name.
      if (i + 1 < line.size() && line[i + 1] == '"') {
        name += '"';
        ++i;
        continue;
      }
      *dir = name;
      return FTPDONE;
    }
    name += line[i];
  }
  return FTPNOSUCHFILE;
}

long ftp_expected_bytes(const char *s) {
  for (;;) {
    s = strchr(s, '(');
    if (!s) return 0;
    ++s;
    while (is_space(*s)) ++s;
    if (!is_digit(*s)) continue;
    long res = 0;
    bool overflow = false;
    for (; is_digit(*s); ++s) {
      int d = *s - '0';
      if (res > (LONG_MAX - d) / 10) overflow = true;
      if (!overflow) res = res * 10 + d;
    }
    while (is_space(*s)) ++s;
    if (!*s) return 0;
    if (strncasecmp(s, "byte", 4) != 0) continue;
    return overflow ? 0 : res;
  }
}

int ftp_peer_address(const rbuf *rbuf, unsigned char *addr) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  if (getpeername(rbuf->fd, reinterpret_cast<sockaddr *>(&peer), &len) != 0 ||
      peer.sin_family != AF_INET)
    return 0;
  memcpy(addr, &peer.sin_addr, 4);
  return 1;
}
