// Tests of the FTP control commands: the exact command bytes and results against a
// scripted control peer, the reply reader's bounds, PASV and PORT, and what the log shows.
#include "ftp-basic.h"

#include "host.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "connect.h"
#include "fake_ftp.h"
#include "fake_http.h"
#include "init.h"

namespace {

class FtpBasic : public engine_test {
 protected:
  // The timeout is set after the base SetUp, because that one calls defaults() and initializes the
  // options.
  void SetUp() override {
    engine_test::SetUp();
    // A routine that waits for a reply the script never sends fails the test, not the run.
    opt.timeout = 10;
  }
};

// One login against one script. When the script runs out the peer closes its sending side, so a
// routine that wants one more reply gets an end of stream instead of waiting.
struct login_case {
  const char *what;
  std::vector<std::string> script;  // greeting, answer to USER, answer to PASS
  std::string user, pass;
  retr_code result;
  // The exact bytes of the whole exchange, so a command that should not have gone out fails the
  // row as surely as a wrong one.
  std::string sent;
};

TEST_F(FtpBasic, login_sequences) {
  // A usable s/key or opiekey challenge is answered with six words computed from the password, not
  // with the password. The highest sequence number taken is 9999; a challenge with 10000, without
  // digits or without a seed ends the login before PASS. Line breaks and NUL bytes in either
  // argument are found before USER is sent, so even a bad password leaves nothing on the wire.
  const login_case cases[] = {
      {"password asked and accepted", {"220 ready\r\n", "331 pw\r\n", "230 in\r\n"}, "anonymous",
       "me@here", FTPDONE, "USER anonymous\r\nPASS me@here\r\n"},
      {"multi-line greeting", {"220-one\r\n220-two\r\n220 ready\r\n", "331 pw\r\n", "230 in\r\n"},
       "u", "p", FTPDONE, "USER u\r\nPASS p\r\n"},
      {"no password needed", {"220 ready\r\n", "230 in\r\n"}, "u", "p", FTPDONE, "USER u\r\n"},
      {"greeting refuses", {"421 busy\r\n"}, "u", "p", FTPSERVERFAIL, ""},
      {"user refused", {"220 ready\r\n", "530 no\r\n"}, "u", "p", FTPLOGINREFUSED, "USER u\r\n"},
      {"password wrong", {"220 ready\r\n", "331 pw\r\n", "530 bad\r\n"}, "u", "p", FTPBADLOGIN,
       "USER u\r\nPASS p\r\n"},
      {"closed before the USER reply", {"220 ready\r\n"}, "u", "p", FTPREADFAIL, "USER u\r\n"},
      {"S/Key challenge answered with MD4",
       {"220 ready\r\n", "331 s/key 97 ab12345\r\n", "230 in\r\n"}, "u", "secret", FTPDONE,
       "USER u\r\nPASS DAVE WHOA TINE RITE ERIC RENA\r\n"},
      {"OPIE challenge answered with MD5, seed folded and cut at its end",
       {"220 ready\r\n", "331 opiekey 97 AB12345 ext, response required\r\n", "230 in\r\n"}, "u",
       "secret", FTPDONE, "USER u\r\nPASS TAP MOAT MILT BEEF ROT ACHE\r\n"},
      {"largest sequence number honoured",
       {"220 ready\r\n", "331 s/key 9999 ab\r\n", "230 in\r\n"}, "u", "secret", FTPDONE,
       "USER u\r\nPASS SINE ARC FAIR ALP LAST RULE\r\n"},
      {"challenge without digits", {"220 ready\r\n", "331 s/key x\r\n"}, "u", "p",
       FTPLOGINREFUSED, "USER u\r\n"},
      {"challenge without a seed", {"220 ready\r\n", "331 s/key 97\r\n"}, "u", "p",
       FTPLOGINREFUSED, "USER u\r\n"},
      {"sequence number out of range", {"220 ready\r\n", "331 s/key 10000 ab\r\n"}, "u", "p",
       FTPLOGINREFUSED, "USER u\r\n"},
      {"sequence number beyond any count",
       {"220 ready\r\n", "331 opiekey 99999999999999999999999 ab\r\n"}, "u", "p",
       FTPLOGINREFUSED, "USER u\r\n"},
      {"prefix in another case is no challenge", {"220 ready\r\n", "331 S/Key 97 ab\r\n", "230 in\r\n"},
       "u", "p", FTPDONE, "USER u\r\nPASS p\r\n"},
      {"user with a line break", {"220 ready\r\n"}, "u\r\nDELE x", "p", SENDFAIL, ""},
      {"password with a line break", {"220 ready\r\n"}, "u", "p\nDELE x", SENDFAIL, ""},
      {"password with a NUL", {"220 ready\r\n"}, "u", std::string("p\0x", 3), SENDFAIL, ""},
  };
  for (const login_case &c : cases) {
    SCOPED_TRACE(c.what);
    fake_ftp_server server(c.script);
    EXPECT_EQ(ftp_login(server.control(), c.user, c.pass), c.result);
    // finish() joins the peer's thread after it has read what was sent, so the comparison sees the
    // complete dialogue. It has to follow the login, since it shuts the client's side for writing.
    EXPECT_EQ(server.finish(), c.sent);
  }
}

// One command routine run against one scripted reply.
struct command_case {
  const char *what;
  // Wraps the routine with its arguments, so that routines with different parameters fit one
  // table. The lambdas that capture by reference use f, which outlives the table.
  std::function<retr_code(rbuf *)> run;
  std::string reply;
  retr_code result;
  std::string sent;
};

TEST_F(FtpBasic, commands_send_their_line_and_sort_the_reply) {
  const std::string f = "file name.txt";
  // Replies are sorted by code: 550 means a missing file for CWD, RETR and LIST, while an
  // unexpected code such as 421 or 425 counts as FTPREADFAIL. The offset 5000000000 does not fit
  // in 32 bits. Arguments with CR, LF or NUL give SENDFAIL and no bytes at all, although a good
  // reply is waiting.
  const command_case cases[] = {
      {"TYPE ok", [](rbuf *r) { return ftp_type(r, 'I'); }, "200 ok\r\n", FTPDONE, "TYPE I\r\n"},
      {"TYPE refused", [](rbuf *r) { return ftp_type(r, 'X'); }, "504 no\r\n", FTPBADTYPE, "TYPE X\r\n"},
      {"CWD ok", [](rbuf *r) { return ftp_cwd(r, "pub/sub"); }, "250 ok\r\n", FTPDONE, "CWD pub/sub\r\n"},
      {"CWD missing", [](rbuf *r) { return ftp_cwd(r, "nope"); }, "550 no\r\n", FTPNOSUCHFILE, "CWD nope\r\n"},
      {"CWD odd", [](rbuf *r) { return ftp_cwd(r, "x"); }, "421 bye\r\n", FTPREADFAIL, "CWD x\r\n"},
      {"RETR ok", [&](rbuf *r) { return ftp_retr(r, f); }, "150 (12 bytes)\r\n", FTPDONE,
       "RETR file name.txt\r\n"},
      {"RETR missing", [&](rbuf *r) { return ftp_retr(r, f); }, "550 no\r\n", FTPNOSUCHFILE,
       "RETR file name.txt\r\n"},
      {"RETR odd", [&](rbuf *r) { return ftp_retr(r, f); }, "425 no data\r\n", FTPREADFAIL,
       "RETR file name.txt\r\n"},
      {"LIST", [](rbuf *r) { return ftp_list(r, nullptr); }, "150 here\r\n", FTPDONE, "LIST\r\n"},
      {"LIST with argument", [](rbuf *r) { std::string a = "-a"; return ftp_list(r, &a); },
       "550 no\r\n", FTPNOSUCHFILE, "LIST -a\r\n"},
      {"REST past 4 GiB", [](rbuf *r) { return ftp_rest(r, 5000000000L); }, "350 ok\r\n", FTPDONE,
       "REST 5000000000\r\n"},
      {"REST refused", [](rbuf *r) { return ftp_rest(r, 10); }, "502 no\r\n", FTPNORESUME, "REST 10\r\n"},
      {"PORT refused", [](rbuf *r) { retr_code c = ftp_port(r); closeport(-1); return c; },
       "500 no\r\n", FTPPORTFAIL, ""},  // the PORT line is checked below
      {"no reply at all", [](rbuf *r) { return ftp_cwd(r, "x"); }, "", FTPREADFAIL, "CWD x\r\n"},
      {"CWD with CR LF", [](rbuf *r) { return ftp_cwd(r, "a\r\nDELE b"); }, "250 ok\r\n", SENDFAIL, ""},
      {"RETR with LF", [](rbuf *r) { return ftp_retr(r, "a\nb"); }, "150 ok\r\n", SENDFAIL, ""},
      {"RETR with NUL", [](rbuf *r) { return ftp_retr(r, std::string("a\0b", 3)); }, "150 ok\r\n",
       SENDFAIL, ""},
      {"TYPE with CR", [](rbuf *r) { return ftp_type(r, '\r'); }, "200 ok\r\n", SENDFAIL, ""},
  };
  for (const command_case &c : cases) {
    SCOPED_TRACE(c.what);
    // The empty first entry means no greeting: these routines do not read one, and a greeting
    // would be taken for the answer to the command.
    std::vector<std::string> script = {"", c.reply};
    // Without a reply entry the script ends at the empty greeting, so the peer closes its side at
    // once and the routine meets end of stream.
    if (c.reply.empty()) script.pop_back();
    fake_ftp_server server(script);
    EXPECT_EQ(c.run(server.control()), c.result);
    std::string sent = server.finish();
    // The port in this line is picked at run time, so just the command word is compared.
    if (std::string(c.what) == "PORT refused") {
      EXPECT_EQ(sent.compare(0, 5, "PORT "), 0) << sent;
    } else {
      EXPECT_EQ(sent, c.sent);
    }
  }
  // The log collects the output of the whole table; this line comes from the CWD row with CR LF.
  // It names the command and the cause but does not repeat the argument.
  EXPECT_NE(log_text().find("Refusing to send CWD: its argument holds a line break or a NUL byte.\n"),
            std::string::npos);
}

TEST_F(FtpBasic, pwd_reads_the_quoted_directory) {
  // Inside the quotes a doubled quote stands for one, so "/a ""q"" b" is read as /a "q" b. An
  // empty pair of quotes is a success with an empty directory, whereas missing or unclosed quotes
  // count as FTPNOSUCHFILE.
  const struct {
    std::string reply;
    retr_code result;
    std::string dir;
  } cases[] = {
      {"257 \"/home/u\" is the current directory\r\n", FTPDONE, "/home/u"},
      {"257 \"/a \"\"q\"\" b\"\r\n", FTPDONE, "/a \"q\" b"},
      {"257 \"\"\r\n", FTPDONE, ""},
      {"257 /no/quotes\r\n", FTPNOSUCHFILE, ""},
      {"257 \"/unterminated\r\n", FTPNOSUCHFILE, ""},
      {"550 no\r\n", FTPNOSUCHFILE, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reply);
    fake_ftp_server server({"", c.reply});
    std::string dir = "unset";
    EXPECT_EQ(ftp_pwd(server.control(), &dir), c.result);
    // After a failure the content of dir is left open, so it is compared on success alone.
    if (c.result == FTPDONE) {
      EXPECT_EQ(dir, c.dir);
    }
    EXPECT_EQ(server.finish(), "PWD\r\n");
  }
}

TEST_F(FtpBasic, size_reads_a_64_bit_count) {
  // 9223372036854775807 is the largest value a signed 64-bit count holds. One more is reported as
  // a failure, not clamped or wrapped, and so are trailing letters and an empty number.
  const struct {
    const char *reply;
    retr_code result;
    long size;
  } cases[] = {
      {"213 3145728\r\n", FTPDONE, 3145728},
      {"213 9223372036854775807\r\n", FTPDONE, 9223372036854775807L},
      {"213 9223372036854775808\r\n", FTPNOSUCHFILE, 0},
      {"213 12ab\r\n", FTPNOSUCHFILE, 0},
      {"213 \r\n", FTPNOSUCHFILE, 0},
      {"550 not a plain file\r\n", FTPNOSUCHFILE, 0},
      {"500 SIZE not understood\r\n", FTPNOSUCHFILE, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reply);
    fake_ftp_server server({"", c.reply});
    // A value no reply in the table can produce. Finding it unchanged after a failure shows that
    // ftp_size writes its result on success alone.
    long size = -7;
    EXPECT_EQ(ftp_size(server.control(), "big file.bin", &size), c.result);
    EXPECT_EQ(size, c.result == FTPDONE ? c.size : -7);
    EXPECT_EQ(server.finish(), "SIZE big file.bin\r\n");
  }
}

TEST_F(FtpBasic, reply_reader) {
  // 204 bytes, more than the 127 characters kept in ftp_last_respline, so this row tells the full
  // line from the shortened copy.
  const std::string long_final = "220 " + std::string(200, 'y');
  // Has no reply code and so cannot end a reply. At exactly the bound it is passed over and the
  // next line is the answer; one byte more fails the read.
  const std::string at_limit(FTP_MAX_REPLY_LINE, 'z');
  // Lines of 1006 bytes with a hyphen after the code, which keep the reply going until its total
  // passes FTP_MAX_REPLY. This reaches the bound on the whole reply, not the one on a line.
  std::string many_lines;
  while (many_lines.size() <= FTP_MAX_REPLY) many_lines += "220-" + std::string(1000, 'm') + "\r\n";
  const struct {
    const char *what;
    std::string bytes;
    retr_code result;
    std::string line;
  } cases[] = {
      {"multi-line", "220-first\r\n220-second\r\n220 ready\r\n", FTPDONE, "220 ready"},
      {"three digits alone go on", "220\r\n220 ok\r\n", FTPDONE, "220 ok"},
      {"short and malformed lines go on", "22 x\r\nabc\r\n\r\n2a0 x\r\n220 ok\r\n", FTPDONE, "220 ok"},
      {"bare LF", "220 ok\n", FTPDONE, "220 ok"},
      {"CR inside a line stays", "220 a\rb\r\n", FTPDONE, "220 a\rb"},
      {"long final line read whole", long_final + "\r\n", FTPDONE, long_final},
      {"line at the bound", at_limit + "\r\n220 ok\r\n", FTPDONE, "220 ok"},
      {"line past the bound", at_limit + "z\r\n220 ok\r\n", FTPREADFAIL, ""},
      {"line at the bound ended by LF alone", at_limit + "\n220 ok\r\n", FTPDONE, "220 ok"},
      {"line past the bound ended by LF alone", at_limit + "z\n220 ok\r\n", FTPREADFAIL, ""},
      {"endless line", fake_ftp_server::endless(), FTPREADFAIL, ""},
      {"reply past a megabyte", many_lines + "220 ok\r\n", FTPREADFAIL, ""},
      {"end of stream mid-reply", "220-more\r\n220 cut", FTPREADFAIL, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Gives the global a known content, so that a failed read can be seen to leave it alone.
    snprintf(ftp_last_respline, sizeof ftp_last_respline, "previous");
    fake_ftp_server server({c.bytes});
    std::string line;
    EXPECT_EQ(ftp_response(server.control(), &line), c.result);
    if (c.result == FTPDONE) {
      // Compared with EXPECT_TRUE so that a failure prints the size and the first 80 bytes, not a
      // line of the full bound.
      EXPECT_TRUE(line == c.line) << line.size() << " bytes: " << line.substr(0, 80);
      EXPECT_EQ(ftp_last_respline, c.line.substr(0, 127));
    } else {
      EXPECT_STREQ(ftp_last_respline, "previous");
    }
    // In the endless row the peer is still trying to send at this point; finish() tells it to stop
    // and waits for its thread.
    server.finish();
  }
}

// Line ends are bytes of the reply: a server that sends nothing else is cut off at the
// bound, not read for as long as it keeps sending.
TEST_F(FtpBasic, reply_of_line_ends_alone_stops_at_the_bound) {
  // The line ends alone pass the bound by one byte, so the first call has to give up before it
  // gets to the real reply.
  fake_ftp_server server({std::string(FTP_MAX_REPLY + 1, '\n') + "220 ok\r\n"});
  std::string line;
  EXPECT_EQ(ftp_response(server.control(), &line), FTPREADFAIL);
  // The second call goes on where the first stopped: a leftover empty line is passed over and 220
  // ok is found, which shows that the first did not read beyond the bound.
  EXPECT_EQ(ftp_response(server.control(), &line), FTPDONE);
  EXPECT_EQ(line, "220 ok");
  server.finish();
}

TEST_F(FtpBasic, pasv_reply) {
  // Six numbers from 0 to 255 separated by commas are needed, but the parentheses are optional.
  // 010 is read as decimal 10, not as octal 8, and an empty field or another separator makes the
  // reply bad. A refusal by code has its own result, FTPPASVREFUSED.
  const struct {
    std::string reply;
    retr_code result;
    // Four address bytes, then the high and low byte of the port: 4,1 means 4 * 256 + 1 = 1025.
    unsigned char addr[6];
  } cases[] = {
      {"227 Entering Passive Mode (10,0,0,1,4,1)", FTPDONE, {10, 0, 0, 1, 4, 1}},
      {"227 =10,0,0,1,4,1", FTPDONE, {10, 0, 0, 1, 4, 1}},
      {"227 (127,0,0,1,255,255).", FTPDONE, {127, 0, 0, 1, 255, 255}},
      {"227 (010,0,0,1,4,1", FTPDONE, {10, 0, 0, 1, 4, 1}},
      {"227 10,0,0,1", FTPPASVBAD, {}},
      {"227 (10,0,0,1,4,256)", FTPPASVBAD, {}},  // out of range, never wrapped
      {"227 (10,0,0,1,4,99999999999999999999)", FTPPASVBAD, {}},
      {"227 (10,0,0,1,,1)", FTPPASVBAD, {}},
      {"227 (10;0;0;1;4;1)", FTPPASVBAD, {}},
      {"227 no numbers", FTPPASVBAD, {}},
      {"500 PASV not understood", FTPPASVREFUSED, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reply);
    fake_ftp_server server({"", c.reply + "\r\n"});
    unsigned char addr[6] = {};
    EXPECT_EQ(ftp_pasv(server.control(), addr), c.result);
    if (c.result == FTPDONE) {
      for (int i = 0; i < 6; ++i) EXPECT_EQ(addr[i], c.addr[i]) << i;
    }
    EXPECT_EQ(server.finish(), "PASV\r\n");
  }
}

TEST_F(FtpBasic, epsv_reply) {
  // The port stands between three equal delimiters and a fourth, in parentheses. The delimiter may
  // be another character such as !, but not a digit, which could not be told from the port: 111411
  // is refused. Ports run from 1 to 65535, so 0 and 65536 fail.
  const struct {
    std::string reply;
    retr_code result;
    unsigned short port;
  } cases[] = {
      {"229 Entering Extended Passive Mode (|||6446|)", FTPDONE, 6446},
      {"229 (!!!1!)", FTPDONE, 1},
      {"229 ok (|||65535|).", FTPDONE, 65535},
      {"229 (|||65536|)", FTPPASVBAD, 0},
      {"229 (|||0|)", FTPPASVBAD, 0},
      {"229 (||||)", FTPPASVBAD, 0},
      {"229 (|||6446)", FTPPASVBAD, 0},
      {"229 (|1|::1|6446|)", FTPPASVBAD, 0},  // an address is never taken from the reply
      {"229 (111411)", FTPPASVBAD, 0},
      {"229 6446", FTPPASVBAD, 0},
      {"500 EPSV not understood", FTPPASVREFUSED, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reply);
    fake_ftp_server server({"", c.reply + "\r\n"});
    unsigned short port = 0;
    EXPECT_EQ(ftp_epsv(server.control(), &port), c.result);
    // Failing rows expect 0, the value set above, so a rejected port number must not leak into the
    // result.
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(server.finish(), "EPSV\r\n");
  }
}

TEST_F(FtpBasic, eprt_names_a_socket_that_accepts_from_the_server) {
  // Both replies go through the whole body: after a 500 the listening socket is still open and
  // accepts a connection, although ftp_eprt reported FTPPORTFAIL.
  for (const char *reply : {"200 ok\r\n", "500 no\r\n"}) {
    SCOPED_TRACE(reply);
    fake_ftp_server server({"", reply});
    EXPECT_EQ(ftp_eprt(server.control()), reply[0] == '2' ? FTPDONE : FTPPORTFAIL);
    ip_address peer;
    ASSERT_EQ(ftp_peer_ip(server.control(), &peer), 1);
    EXPECT_EQ(address_text(peer), "127.0.0.1");
    std::string sent = server.finish();
    unsigned port = 0;
    ASSERT_EQ(sscanf(sent.c_str(), "EPRT |1|127.0.0.1|%u|\r\n", &port), 1) << sent;
    // sscanf stops counting at the number and does not report a mismatch after it, so the line is
    // rebuilt from the port and compared whole.
    EXPECT_EQ(sent, "EPRT |1|127.0.0.1|" + std::to_string(port) + "|\r\n");
    socket_fd client(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<unsigned short>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The connection is completed by the listening socket's queue, so connect returns before
    // acceptport runs and one thread is enough for both ends.
    ASSERT_EQ(connect(client.get(), reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    int data = -1;
    EXPECT_EQ(acceptport(&data, peer), ACCEPTDONE);
    closeport(data);
  }
}

TEST_F(FtpBasic, data_connections_of_ipv6_come_from_the_peer_only) {
  std::vector<ip_address> loopback, stranger;
  ASSERT_EQ(lookup_host("::1", &loopback), 1);
  // An address from the documentation range, given as a literal. It stands for a peer that is not
  // the one connecting.
  ASSERT_EQ(lookup_host("2001:db8::7", &stranger), 1);
  // The client connects from ::1 in both passes and just the expected peer changes. With loopback
  // the connection is accepted; with the other address it has to end in ACCEPTFAIL even though it
  // was established.
  for (const ip_address &expected : {loopback[0], stranger[0]}) {
    SCOPED_TRACE(address_text(expected));
    unsigned short port = 0;
    // A machine without IPv6 cannot bind here, so the test is skipped instead of failed.
    if (bindport(&port, AF_INET6) != BINDDONE) GTEST_SKIP() << "no IPv6";
    socket_fd client(socket(AF_INET6, SOCK_STREAM, 0));
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(port);
    sa.sin6_addr = in6addr_loopback;
    ASSERT_EQ(connect(client.get(), reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    int data = -1;
    EXPECT_EQ(acceptport(&data, expected), expected == loopback[0] ? ACCEPTDONE : ACCEPTFAIL);
    closeport(data);
  }
}

TEST_F(FtpBasic, port_names_a_socket_that_accepts_from_the_server) {
  fake_ftp_server server({"", "200 ok\r\n"});
  ASSERT_EQ(ftp_port(server.control()), FTPDONE);
  unsigned char expected[4];
  ASSERT_EQ(ftp_peer_address(server.control(), expected), 1);
  // The bytes are widened to int so that a failure prints them as numbers, not characters.
  EXPECT_EQ((std::vector<int>(expected, expected + 4)), (std::vector<int>{127, 0, 0, 1}));
  std::string sent = server.finish();
  unsigned a, b, c, d, hi, lo;
  ASSERT_EQ(sscanf(sent.c_str(), "PORT %u,%u,%u,%u,%u,%u\r\n", &a, &b, &c, &d, &hi, &lo), 6) << sent;
  // Rebuilding the line from the parsed numbers also catches leading zeros, spaces and extra
  // bytes, which sscanf would let pass.
  EXPECT_EQ(sent, "PORT " + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) +
                      "," + std::to_string(d) + "," + std::to_string(hi) + "," + std::to_string(lo) +
                      "\r\n");
  EXPECT_EQ((std::vector<unsigned>{a, b, c, d}), (std::vector<unsigned>{127, 0, 0, 1}));
  socket_fd peer(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  // The reverse of how PORT splits the number: 4 and 1 would give port 1025.
  sa.sin_port = htons(static_cast<unsigned short>(hi * 256 + lo));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(peer.get(), reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  int data = -1;
  EXPECT_EQ(acceptport(&data, expected), ACCEPTDONE);
  closeport(data);
}

TEST_F(FtpBasic, echoed_dialogue_never_shows_the_password) {
  // One of the two options is on in each pass, as either is enough to echo the dialogue; the
  // password must stay out of the log in both cases.
  for (int serverresponse : {1, 0}) {
    SCOPED_TRACE(serverresponse);
    opt.serverresponse = serverresponse;
    opt.debug = !serverresponse;
    log_close();
    log_init((dir_ + "/log.txt").c_str(), 0);
    {
      fake_ftp_server server({"220 hi\r\n", "331 pw\r\n", "230 in\r\n"});
      ASSERT_EQ(ftp_login(server.control(), "alice", "open-sesame"), FTPDONE);
    }
    {
      fake_ftp_server server({"220 hi\r\n", "331 s/key 97 ab12345\r\n", "230 in\r\n"});
      ASSERT_EQ(ftp_login(server.control(), "bob", "secret"), FTPDONE);
    }
    std::string log = log_text();
    EXPECT_EQ(log.find("open-sesame"), std::string::npos) << log;
    // These are the first words of the answer to this challenge. The computed response is hidden
    // like a typed password.
    EXPECT_EQ(log.find("DAVE WHOA"), std::string::npos) << log;
    // The command is logged with its own CR LF, and the log adds a newline of its own.
    EXPECT_NE(log.find("--> USER alice\r\n\n"), std::string::npos) << log;
    // The PASS line still appears in the echo, with a fixed text where the password was.
    EXPECT_NE(log.find("--> PASS Ejtiyg Yxqxl!\n"), std::string::npos) << log;
    EXPECT_NE(log.find("331 s/key 97 ab12345\n"), std::string::npos) << log;
  }
}

// Reply lines and names in commands come from the server: the echo shows their control
// bytes escaped, and keeps the command's own line end.
TEST_F(FtpBasic, echoed_dialogue_escapes_control_bytes) {
  opt.serverresponse = 1;
  log_close();
  log_init((dir_ + "/log.txt").c_str(), 0);
  {
    // The single entry is sent as the greeting, before any command, and ftp_cwd reads it as its
    // answer. An ESC in the argument is no reason to refuse the command, unlike a line break or
    // NUL.
    fake_ftp_server server({"250 gone to \x1b]0;owned\x07\r\n"});
    ASSERT_EQ(ftp_cwd(server.control(), "dir\x1b[2J"), FTPDONE);
  }
  std::string log = log_text();
  // The ESC becomes the four characters \x1B, while the CR LF that ends the command stays as it
  // is.
  EXPECT_NE(log.find("--> CWD dir\\x1B[2J\r\n\n"), std::string::npos) << log;
  EXPECT_NE(log.find("250 gone to \\x1B]0;owned\\x07\n"), std::string::npos) << log;
  // Searches the whole log for a raw ESC, so an unescaped copy elsewhere would fail too.
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
}

// Works on the reply text alone and so needs neither the engine fixture nor a peer. The size is a
// number in parentheses followed by "byte" or "bytes" in either case, with spaces allowed; other
// groups are passed over, so (x) (12 files) (34 bytes) gives 34. Zero means unknown, also for a
// number too large for 64 bits.
TEST(ftp_expected_bytes, table) {
  const struct {
    const char *reply;
    long bytes;
  } cases[] = {
      {"150 Opening BINARY mode data connection for x (1234 bytes).", 1234},
      {"150 Opening (  2048   BYTES)", 2048},
      {"150 (5000000000 byte)", 5000000000L},
      {"150 (9223372036854775807 bytes)", 9223372036854775807L},
      {"150 (9223372036854775808 bytes)", 0},  // does not fit: unknown
      {"150 (x) (12 files) (34 bytes)", 34},
      {"150 Opening data connection", 0},
      {"150 (12", 0},
      {"150 (12 bit)", 0},
      {"", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(ftp_expected_bytes(c.reply), c.bytes) << c.reply;
}

}  // namespace
