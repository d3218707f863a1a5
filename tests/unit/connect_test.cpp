// Connections, the listening socket and the timed reads and writes, over loopback TCP.
#include "connect.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "host.h"
#include "init.h"
#include "test_support.h"

namespace {

// Tries out the connection calls of connect.h on real loopback sockets. The helpers play the far
// side: one opens a port, one dials it, and together they give a connected pair, so a single
// thread can hold both ends. bindport, acceptport and closeport share one listening socket that
// the unit keeps to itself, so tests call them in that order and the fixture closes what is left.
// Time limits and the address family are read from the global opt, which the fixture resets before
// and after each test.
const auto *const temp_home = test_support::install_temp_home("connect");

// A listening socket on 127.0.0.1 with a port the system chose.
socket_fd listener(unsigned short *port) {
  socket_fd s(socket(AF_INET, SOCK_STREAM, 0));
  // The port stays zero here, which asks the system to pick a free one; getsockname below reads
  // back what it picked.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(s.get(), reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
  // The backlog lets a client's connect finish before anyone calls accept, which the
  // single-threaded tests rely on.
  EXPECT_EQ(listen(s.get(), 4), 0);
  socklen_t len = sizeof(sa);
  getsockname(s.get(), reinterpret_cast<sockaddr *>(&sa), &len);
  *port = ntohs(sa.sin_port);
  return s;
}

// Returns a bare descriptor that the caller owns; the tests wrap it in a socket_fd at once.
int connect_to(unsigned short port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
  return fd;
}

// Both ends of one loopback TCP connection.
struct tcp_pair {
  socket_fd a, b;
};
// The connect completes against the backlog, so accept can follow it in the same thread. The
// listener closes on return, while the accepted connection lives on without it.
tcp_pair make_pair() {
  unsigned short port;
  socket_fd l = listener(&port);
  tcp_pair p;
  p.a.reset(connect_to(port));
  p.b.reset(accept(l.get(), nullptr, nullptr));
  return p;
}

// The descriptor of this process that listens on port (the unit keeps its own private).
int listening_fd(unsigned short port) {
  // Starts after the three standard streams. Numbers that are closed or are not sockets make
  // getsockopt fail and are passed over.
  for (int fd = 3; fd < 1024; ++fd) {
    int on = 0;
    socklen_t olen = sizeof on;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // The port alone would not do: an accepted connection has the same local port as its listener,
    // and SO_ACCEPTCONN tells the two apart.
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &olen) == 0 && on &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) == 0 &&
        sa.sin_family == AF_INET && ntohs(sa.sin_port) == port)
      return fd;
  }
  return -1;
}

class Connect : public ::testing::Test {
 protected:
  void SetUp() override { opt = engine_options{}; }
  void TearDown() override {
    // There is no data connection to close, hence -1; the call is for the listening socket, which
    // would otherwise stay open into the next test.
    closeport(-1);
    opt = engine_options{};
  }
};

TEST_F(Connect, MakeConnectionOutcomes) {
  unsigned short open_port;
  socket_fd l = listener(&open_port);
  // Taking a port and closing its listener at once leaves a number where a connection is refused.
  unsigned short closed_port;
  { socket_fd gone = listener(&closed_port); }

  struct row {
    const char *host;
    unsigned short port;
    retr_code want;
  } rows[] = {
      {"127.0.0.1", open_port, CONNOK},
      {"localhost", open_port, CONNOK},
      {"127.0.0.1", closed_port, CONNREFUSED},
      {"no-such-host.invalid", open_port, HOSTFAIL},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.host) + ":" + std::to_string(r.port));
    int sock = -1;
    EXPECT_EQ(make_connection(&sock, r.host, r.port), r.want);
    if (r.want == HOSTFAIL) {
      EXPECT_EQ(sock, -1) << "no socket is made for a name that does not resolve";
      EXPECT_STREQ(herrmsg(h_errno), "Host not found");
    } else {
      EXPECT_GE(sock, 0) << "the socket is handed back for the caller to close";
    }
    // Closes the socket in the refused case as well, since make_connection hands it back open even
    // then.
    socket_fd owned(sock);
  }
  clean_hosts();
}

TEST_F(Connect, ConaddrGivesTheLocalAddress) {
  tcp_pair p = make_pair();
  // The bytes come in network order, so 127 is the first of them.
  const unsigned char *a = conaddr(p.a.get());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a[0], 127);
  EXPECT_EQ(a[1], 0);
  EXPECT_EQ(a[2], 0);
  EXPECT_EQ(a[3], 1);
  EXPECT_EQ(conaddr(-1), nullptr);
}

TEST_F(Connect, BindAcceptAndClose) {
  opt.timeout = 5;
  unsigned short port = 0;
  ASSERT_EQ(bindport(&port), BINDDONE);
  ASSERT_NE(port, 0) << "the chosen port is stored back";

  socket_fd client(connect_to(port));
  int data = -1;
  const unsigned char loopback[4] = {127, 0, 0, 1};
  // The second argument is the peer address to insist on; the later call without it takes whoever
  // connects.
  ASSERT_EQ(acceptport(&data, loopback), ACCEPTDONE);
  socket_fd server_side(data);
  ASSERT_EQ(iwrite(client.get(), "hi", 2), 2);
  char buf[4];
  ASSERT_EQ(iread(server_side.get(), buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf, 2), "hi");

  // The listening socket stays open for a second data connection until closeport.
  socket_fd client2(connect_to(port));
  ASSERT_EQ(acceptport(&data), ACCEPTDONE);
  closeport(data);
  // With no time limit acceptport looks once and returns, so the failing call below cannot hold up
  // the test.
  opt.timeout = 0;
  EXPECT_EQ(acceptport(&data), ACCEPTFAIL) << "closeport released the listening socket";
}

TEST_F(Connect, AcceptRefusesAStrangePeer) {
  opt.timeout = 5;
  unsigned short port = 0;
  ASSERT_EQ(bindport(&port), BINDDONE);
  socket_fd intruder(connect_to(port));
  // A value acceptport would not produce by chance, so the -1 below shows that it was written.
  int data = 12345;
  // An address from the block reserved for documentation, which a loopback client cannot have.
  const unsigned char server[4] = {192, 0, 2, 7};
  EXPECT_EQ(acceptport(&data, server), ACCEPTFAIL);
  EXPECT_EQ(data, -1);
  char c;
  // A return of 0 is an orderly close. Had the refused socket been left open, this call would
  // block.
  EXPECT_EQ(recv(intruder.get(), &c, 1, 0), 0) << "the refused connection is closed";
}

TEST_F(Connect, AcceptEndsWhenTheControlConnectionSpeaks) {
  // Long enough that a quick return can be put down to the control connection and not to the time
  // limit.
  opt.timeout = 30;
  unsigned short port = 0;
  ASSERT_EQ(bindport(&port), BINDDONE);
  int control[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, control), 0);
  socket_fd ours(control[0]), servers(control[1]);
  ASSERT_EQ(write(servers.get(), "425 no\r\n", 8), 8);
  int data = 12345;
  // Set to something else first, so the 0 checked below must come from acceptport.
  errno = EINVAL;
  EXPECT_EQ(acceptport(&data, nullptr, ours.get()), ACCEPTFAIL);
  EXPECT_EQ(errno, 0) << "no system error: the server answered";

  // A connection that is already queued comes first, whatever the control connection says.
  socket_fd client(connect_to(port));
  // A listening socket polls readable once a connection is queued. Without this wait acceptport
  // might find just the control connection ready and fail.
  pollfd pf{listening_fd(port), POLLIN, 0};
  ASSERT_GE(pf.fd, 0);
  ASSERT_EQ(poll(&pf, 1, 30000), 1);
  ASSERT_EQ(acceptport(&data, nullptr, ours.get()), ACCEPTDONE);
  closeport(data);
}

TEST_F(Connect, AcceptWithoutTimeLimitOnlyPolls) {
  opt.timeout = 0;
  unsigned short port = 0;
  ASSERT_EQ(bindport(&port), BINDDONE);
  int data = -1;
  EXPECT_EQ(acceptport(&data), ACCEPTFAIL) << "nothing waiting";

  socket_fd client(connect_to(port));
  // Wait until the connection is queued, so the zero-length poll has something to find.
  pollfd pf{listening_fd(port), POLLIN, 0};
  ASSERT_GE(pf.fd, 0);
  ASSERT_EQ(poll(&pf, 1, 30000), 1);
  ASSERT_EQ(acceptport(&data), ACCEPTDONE);
  socket_fd owned(data);
}

TEST_F(Connect, BindFailureLeavesNoListeningSocket) {
  unsigned short busy;
  socket_fd l = listener(&busy);
  // A nonzero port asks for exactly that one, and the listener above still holds it.
  unsigned short port = busy;
  EXPECT_EQ(bindport(&port), BINDFAIL);
  int data = -1;
  opt.timeout = 0;
  EXPECT_EQ(acceptport(&data), ACCEPTFAIL);
  // Nothing is bound at this point, and closeport must cope with that; TearDown calls it once
  // more.
  closeport(-1);
}

TEST_F(Connect, ReadTimesOutOnASilentPeer) {
  opt.timeout = 1;
  // The other end stays open but silent, so the read can end neither with data nor with end of
  // stream.
  tcp_pair p = make_pair();
  char buf[16];
  errno = 0;
  EXPECT_EQ(iread(p.b.get(), buf, sizeof buf), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
}

TEST_F(Connect, ReadGivesEndOfStream) {
  opt.timeout = 5;
  tcp_pair p = make_pair();
  // Closing one end makes the other read 0, which callers can tell from the -1 of a timeout.
  p.a.reset();
  char buf[16];
  EXPECT_EQ(iread(p.b.get(), buf, sizeof buf), 0);
}

// The handler supplies the data the interrupted read is waiting for, so the read can
// only succeed if it carries on after the signal.
int signal_peer = -1;
// write may be called from a signal handler, which is true of few library functions.
void feed_peer(int) {
  ssize_t n = write(signal_peer, "z", 1);
  (void)n;
}

TEST_F(Connect, SignalDoesNotEndARead) {
  struct sigaction sa{}, old{};
  sa.sa_handler = feed_peer;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: the interruption must reach iread
  ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);

  // For iread a limit of 0 means waiting as long as it takes, unlike acceptport, where 0 looks
  // once. Both kinds of wait have to survive the signal.
  for (long limit : {0L, 30L}) {
    SCOPED_TRACE(limit);
    opt.timeout = limit;
    tcp_pair p = make_pair();
    // Must be set before the timer starts, since the handler writes to it.
    signal_peer = p.a.get();
    itimerval t{};
    // Fires once, after 100 ms, which gives iread time to block first.
    t.it_value.tv_usec = 100000;
    setitimer(ITIMER_REAL, &t, nullptr);
    char c = 0;
    EXPECT_EQ(iread(p.b.get(), &c, 1), 1);
    EXPECT_EQ(c, 'z');
  }
  sigaction(SIGALRM, &old, nullptr);
}

TEST_F(Connect, WriteOfNothingTouchesNoSocket) {
  // A call on descriptor -1 would fail, so a result of 0 shows that iwrite returned before using
  // it. A negative length counts as nothing to write.
  EXPECT_EQ(iwrite(-1, "x", 0), 0);
  EXPECT_EQ(iwrite(-1, "x", -3), 0);
}

// Far more data than the socket buffers hold forces partial sends; every byte must
// arrive once, in order.
TEST_F(Connect, WriteContinuesAfterPartialSends) {
  opt.timeout = 30;
  tcp_pair p = make_pair();
  std::string data(16 * 1024 * 1024, '\0');
  // i * 7 alone repeats every 256 bytes, so a lost block of that size would go unseen. The second
  // term shifts the pattern every 4099 bytes: byte 3 is 21, but byte 4099, at the same place in
  // the cycle, is 22.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4099);
  std::string got;
  // The reader needs its own thread: with nobody draining the socket, iwrite would fill the
  // buffers and wait until its time limit.
  std::thread reader([&] {
    char buf[1000];  // small reads keep the sender waiting on a full buffer
    ssize_t n;
    while ((n = recv(p.b.get(), buf, sizeof buf, 0)) > 0) got.append(buf, n);
  });
  int res = iwrite(p.a.get(), data.data(), static_cast<int>(data.size()));
  // Gives the reader its end of stream; without it the join would wait forever.
  shutdown(p.a.get(), SHUT_WR);
  reader.join();
  EXPECT_GT(res, 0);
  // Compared inside EXPECT_TRUE so that a mismatch does not print both 16 MiB strings.
  EXPECT_TRUE(got == data) << "received " << got.size() << " of " << data.size() << " bytes";
}

TEST_F(Connect, WriteTimesOutWhenThePeerStopsReading) {
  opt.timeout = 1;
  tcp_pair p = make_pair();
  // Small buffers on both ends fill quickly, and 64 MiB cannot fit in them, so iwrite has to wait
  // for a reader that does not come.
  int small = 4096;
  setsockopt(p.a.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(p.b.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::string data(64 * 1024 * 1024, 'x');
  errno = 0;
  EXPECT_EQ(iwrite(p.a.get(), data.data(), static_cast<int>(data.size())), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
}

TEST_F(Connect, WriteToAClosedPeerFailsWithoutKillingUs) {
  opt.timeout = 5;
  tcp_pair p = make_pair();
  p.b.reset();
  std::string data(1024 * 1024, 'x');
  int res = 0;
  // The first send may still be accepted locally; the reset shows on a later one.
  for (int i = 0; i < 50 && res >= 0; ++i)
    res = iwrite(p.a.get(), data.data(), static_cast<int>(data.size()));
  // The failure has to arrive as a return value, because SIGPIPE by default ends the whole
  // process.
  EXPECT_LT(res, 0);
}

}  // namespace

namespace {

// A layer that upper-cases what it reads and counts its calls, to see iread and iwrite
// take the layer of a descriptor and only of that one.
class shouting_layer : public io_layer {
 public:
  // The counter belongs to the test and must outlive the layer.
  explicit shouting_layer(int *calls) : calls_(calls) {}
  int read(int fd, char *buf, int len) override {
    ++*calls_;
    // On an error n is -1, the loop does not run and the -1 is passed on.
    int n = static_cast<int>(recv(fd, buf, len, 0));
    for (int i = 0; i < n; ++i) buf[i] = static_cast<char>(toupper(buf[i]));
    return n;
  }
  int write(int fd, const char *buf, int len) override {
    ++*calls_;
    return static_cast<int>(send(fd, buf, len, 0));
  }

 private:
  int *calls_;
};

}  // namespace

TEST_F(Connect, LayersAreFoundFromTheDescriptor) {
  tcp_pair p = make_pair();
  int calls = 0;
  // Ownership of the layer moves to the unit; the other end of the pair stays plain.
  attach_io_layer(p.a.get(), std::make_unique<shouting_layer>(&calls));
  EXPECT_EQ(plain_socket_p(p.a.get()), 0);
  EXPECT_EQ(plain_socket_p(p.b.get()), 1);
  ASSERT_EQ(iwrite(p.b.get(), "abc", 3), 3);
  char buf[8] = {};
  ASSERT_EQ(iread(p.a.get(), buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "ABC");
  ASSERT_EQ(iwrite(p.a.get(), "xy", 2), 2);
  // One read and one write on the layered end; the write of "abc" on the plain end is not counted.
  EXPECT_EQ(calls, 2);
  // Saved because reset gives the descriptor up. The system can reuse the number, and a layer left
  // behind would then catch an unrelated connection.
  const int fd = p.a.get();
  p.a.reset();
  EXPECT_EQ(plain_socket_p(fd), 1) << "closing through socket_fd drops the layer";
}

// Whether the system resolves "localhost" to an IPv6 address as well.
bool localhost_has_ipv6() {
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  // On failure there is no list to free.
  if (getaddrinfo("localhost", nullptr, &hints, &res) != 0) return false;
  freeaddrinfo(res);
  return true;
}

TEST_F(Connect, IPv6AndTheFamilySettings) {
  socket_fd l(socket(AF_INET6, SOCK_STREAM, 0));
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_addr = in6addr_loopback;
  if (bind(l.get(), reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0)
    GTEST_SKIP() << "no IPv6 loopback";
  ASSERT_EQ(listen(l.get(), 4), 0);
  socklen_t len = sizeof(sa);
  getsockname(l.get(), reinterpret_cast<sockaddr *>(&sa), &len);
  const unsigned short port = ntohs(sa.sin6_port);

  struct row {
    int inet4only, inet6only;
    const char *host;
    retr_code want;
  } rows[] = {
      {0, 0, "::1", CONNOK}, {0, 1, "::1", CONNOK}, {1, 0, "::1", HOSTFAIL},
      {0, 1, "127.0.0.1", HOSTFAIL},
      // Hosts files differ on whether localhost has ::1 too.
      {0, 1, "localhost", localhost_has_ipv6() ? CONNOK : HOSTFAIL},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.host) + " -4 " + std::to_string(r.inet4only) + " -6 " +
                 std::to_string(r.inet6only));
    opt.inet4only = r.inet4only;
    opt.inet6only = r.inet6only;
    int sock = -1;
    EXPECT_EQ(make_connection(&sock, r.host, port), r.want);
    socket_fd owned(sock);
    // The localhost row must show ::1 as well, which proves that the IPv6 address was the one
    // used.
    if (r.want == CONNOK) {
      EXPECT_EQ(peer_text(sock), "[::1]:" + std::to_string(port));
    }
  }
  clean_hosts();
}
