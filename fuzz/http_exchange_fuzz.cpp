// One whole HTTP exchange against a server on 127.0.0.1 that answers with the fuzzed bytes:
// request, response head, the decisions on it, the authorization repeat and the body saved
// to the local file. What lands in the file is exactly the body the server sent (or, with a
// length or a status without a body, as much of it as they allow), after the bytes a continued file already
// held; for a head that names Transfer-Encoding, the count
// agrees with the file, and a body the plain chunked framing written out here reads is
// saved as it reads it.
//
// Input: one byte of settings, then the response (sent again on the repeat after a 401, and
// for the second exchange, on the same connection when the client kept it).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_support.h"
#include "http.h"
#include "init.h"
#include "run.h"
#include "url.h"

namespace {

// Servers on many ports, taken in turn: the server closes first, so each connection leaves
// a waiting entry for its port pair behind, and a new connection that met one would stall
// for a second. Spread over many ports such meetings are rare.
constexpr int nlisteners = 64;
int listeners[nlisteners];
unsigned short ports[nlisteners];
int next_listener = 0;
std::string local;  // the local file, in the program's own directory
const std::string old_bytes = "12345";
// Every wait of the exchange ends within this many seconds, well inside libFuzzer's
// time limit: a peer or the loopback that stalls makes a read fail, never a hang.
constexpr int wait_limit = 3;

std::string read_file(const char *name) {
  std::string out;
  if (FILE *fp = fopen(name, "rb")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
    fclose(fp);
  }
  return out;
}

// The body as the client frames the head: the status line ends at its first line feed,
// the head at the first empty line after it (a line holding at most a carriage return).
std::string body_of(const std::string &response) {
  size_t start = response.find('\n');
  if (start == std::string::npos) return "";
  ++start;
  for (;;) {
    size_t end = response.find('\n', start);
    if (end == std::string::npos) return "";
    size_t len = end - start;
    if (len == 0 || (len == 1 && response[start] == '\r')) return response.substr(end + 1);
    start = end + 1;
  }
}

// The head's lines as the client frames them (up to the empty line), without line ends.
std::vector<std::string> head_lines(const std::string &response) {
  std::vector<std::string> lines;
  for (size_t start = 0;;) {
    size_t end = response.find('\n', start);
    if (end == std::string::npos) return lines;
    std::string line = response.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() && !lines.empty()) return lines;
    lines.push_back(line);
    start = end + 1;
  }
}

bool starts_nocase(const std::string &s, const char *prefix) {
  return strncasecmp(s.c_str(), prefix, strlen(prefix)) == 0;
}

// The chunked framing at its plainest: hex sizes without extensions, every line ended by
// CR LF, the trailers skipped. The data, or nullopt for anything else.
std::optional<std::string> plain_dechunk(const std::string &body) {
  std::string out;
  size_t at = 0;
  for (;;) {
    size_t eol = body.find("\r\n", at);
    if (eol == std::string::npos || eol == at || eol - at > 15) return std::nullopt;
    size_t size = 0;
    for (size_t i = at; i < eol; ++i) {
      const char c = body[i];
      int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (v < 0) return std::nullopt;
      size = size * 16 + static_cast<size_t>(v);
    }
    at = eol + 2;
    if (size == 0) break;
    if (body.size() - at < size + 2 || body.compare(at + size, 2, "\r\n") != 0) return std::nullopt;
    out += body.substr(at, size);
    at += size + 2;
  }
  for (;;) {
    size_t eol = body.find("\r\n", at);
    if (eol == std::string::npos || eol - at > 4096) return std::nullopt;
    if (eol == at) return out;
    at = eol + 2;
  }
}

// Answers every connection on the listener with the response after reading its request,
// until the stop descriptor becomes readable.
void serve(int listener, int stop, const std::string &response) {
  for (;;) {
    pollfd p[2] = {{listener, POLLIN, 0}, {stop, POLLIN, 0}};
    if (poll(p, 2, 4 * wait_limit * 1000) <= 0 || (p[1].revents & POLLIN)) return;
    int c = accept(listener, nullptr, nullptr);
    if (c < 0) return;
    timeval tv = {wait_limit, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // One stream for every request that comes on it: a client that keeps the connection
    // reads its second answer where the first one ended.
    for (;;) {
      std::string request;
      char buf[4096];
      ssize_t n = 0;
      while (request.find("\r\n\r\n") == std::string::npos && (n = recv(c, buf, sizeof buf, 0)) > 0)
        request.append(buf, static_cast<size_t>(n));
      if (request.find("\r\n\r\n") == std::string::npos) break;
      size_t off = 0;
      while (off < response.size() &&
             (n = send(c, response.data() + off, response.size() - off, MSG_NOSIGNAL)) > 0)
        off += static_cast<size_t>(n);
      if (off < response.size()) break;
      // Without a request in the time a kept connection would bring one, the server ends it.
      pollfd next = {c, POLLIN, 0};
      if (poll(&next, 1, 20) <= 0) break;
    }
    close(c);
  }
}

// The lowest port the kernel hands out for a bind to port 0.
int ephemeral_low() {
  int low = 32768, high = 60999;
  if (FILE *fp = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (fscanf(fp, "%d %d", &low, &high) != 2) low = 32768;
    fclose(fp);
  }
  return low;
}

}  // namespace

// The servers listen on ports below the kernel's range for port 0: the integration tests
// pick a free port that way and start their servers on it a moment later, and running
// beside them (the regression run does) this target must never take such a port first.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  local = fuzz_support::enter_private_dir("vorn-fuzz-http") + "/f";
  signal(SIGPIPE, SIG_IGN);
  const int low = ephemeral_low();
  int port = low > 12000 ? low - 10000 + getpid() % 8000 : 1024 + getpid() % 8000;
  for (int i = 0; i < nlisteners; ++port) {
    if (port >= low) abort();  // every port below the range is taken
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<unsigned short>(port));
    if (s < 0) abort();
    if (bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(s, 8) != 0) {
      close(s);
      continue;  // taken by someone else
    }
    listeners[i] = s;
    ports[i] = static_cast<unsigned short>(port);
    ++i;
  }
  return 0;
}

// One exchange with the server and what it must leave in the local file.
void exchange(parsed_url *u, unsigned flags, bool restart, bool head_only, const std::string &response,
              int round) {
  for (const char *suffix : {"", ".1", ".2"}) remove((local + suffix).c_str());
  if (restart) fuzz_support::write_file(local, old_bytes.data(), old_bytes.size());
  http_result hs;
  hs.restart_at = restart ? static_cast<long>(old_bytes.size()) : 0;
  int dt = DT_ACCEPT_RANGES | (head_only ? DT_HEAD_ONLY : 0);
  retr_code rc = gethttp(u, &hs, &dt);

  const std::string file = read_file(local.c_str());
  const std::string what = "exchange " + std::to_string(round) + " result " + std::to_string(rc) + " status " + std::to_string(hs.status_code) +
                           " flags " + std::to_string(flags) + " file " + std::to_string(file.size()) +
                           " bytes";
  FUZZ_CHECK(hs.received >= 0, what);
  const bool body_saved = (rc == TRANSFERDONE && (dt & DT_STATUS_OK) && !head_only) || rc == FILEWRITEFAIL;
  const std::string before = hs.restart_at ? old_bytes : "";
  // A head that names Transfer-Encoding (the client reads every such line, continued or
  // not): the body is what the decoders made of the bytes sent.
  int te_lines = 0;
  bool plain_chunked = true, has_length = false;
  const std::vector<std::string> lines = head_lines(response);
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string &line = lines[i];
    if (line[0] == ' ' || line[0] == '\t') plain_chunked = false;
    if (starts_nocase(line, "content-length:")) has_length = true;
    if (starts_nocase(line, "transfer-encoding:")) {
      ++te_lines;
      std::string v = line.substr(18);
      while (!v.empty() && (v[0] == ' ' || v[0] == '\t')) v.erase(0, 1);
      if (strcasecmp(v.c_str(), "chunked") != 0) plain_chunked = false;
    }
  }
  if (body_saved && hs.transfer_result == 0 && te_lines > 0) {
    const std::string body = file.size() >= before.size() ? file.substr(before.size()) : "";
    if (!opt.saveheaders) {
      FUZZ_CHECK(file.compare(0, before.size(), before) == 0, what);
      FUZZ_CHECK(hs.received == static_cast<long>(file.size()), what);
      std::optional<std::string> data = plain_dechunk(body_of(response));
      if (te_lines == 1 && plain_chunked && data) FUZZ_CHECK(body == *data, what);
    }
  } else if (body_saved && hs.transfer_result == 0) {
    // A body with a length on a connection the server keeps is read up to the length only;
    // these statuses have none there.
    const int st = hs.status_code;
    if (st == 204 || st == 304 || (st >= 100 && st < 200)) has_length = true;
    const std::string sent = body_of(response);
    const long got = hs.received - static_cast<long>(before.size());
    FUZZ_CHECK(got >= 0 && got <= static_cast<long>(sent.size()), what);
    if (!has_length) FUZZ_CHECK(got == static_cast<long>(sent.size()), what);
    const std::string body = sent.substr(0, static_cast<size_t>(std::max<long>(got, 0)));
    if (!opt.saveheaders)
      FUZZ_CHECK(file == before + body, what);
    else
      FUZZ_CHECK(file.size() >= body.size() && file.compare(file.size() - body.size(), body.size(), body) == 0, what);
  } else if (restart && !body_saved) {
    // No body was written: a continued file keeps its bytes.
    FUZZ_CHECK(file == old_bytes, what);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  fuzz_support::reset_settings();
  opt.timeout = wait_limit;
  const unsigned flags = data[0];
  const std::string response(reinterpret_cast<const char *>(data + 1), size - 1);
  opt.saveheaders = flags & 1;
  opt.ignorelength = (flags >> 1) & 1;
  const bool restart = (flags >> 2) & 1;
  const bool head_only = (flags >> 3) & 1;
  opt.verbose = (flags >> 4) & 1;
  opt.quiet = !opt.verbose;
  opt.backups = (flags >> 5) & 1 ? 2 : 0;
  const bool credentials = (flags >> 6) & 1;
  opt.serverresponse = (flags >> 7) & 1;

  const int which = next_listener;
  next_listener = (next_listener + 1) % nlisteners;
  const std::string url = std::string("http://") + (credentials ? "user:secret@" : "") +
                          "127.0.0.1:" + std::to_string(ports[which]) + "/dir/f";
  auto u = newurl();
  if (parseurl(url.c_str(), u.get(), 1) != URLOK) abort();
  u->local = local;

  int stop[2];
  if (pipe(stop) != 0) abort();
  std::thread server(serve, listeners[which], stop[0], response);
  // Twice: the second exchange may take the connection the first one kept, and reads its
  // answer from the same stream.
  exchange(u.get(), flags, restart, head_only, response, 1);
  exchange(u.get(), flags, restart, head_only, response, 2);
  run.connections.clear();
  if (write(stop[1], "", 1) != 1) abort();
  server.join();
  close(stop[0]);
  close(stop[1]);
  return 0;
}
