// FTP control commands: the reply reader, the command writer and one routine per command.
#pragma once

#include <optional>
#include <string>

#include "vorn.h"

struct rbuf;
struct ip_address;

// The last complete final reply line, cut to 127 characters and always terminated. It
// changes only when a reply is complete.
extern char ftp_last_respline[128];

// Bounds of one reply: a line longer than FTP_MAX_REPLY_LINE bytes (without its line end),
// or a multi-line reply of more than FTP_MAX_REPLY bytes in all (line ends included), is a
// read failure, and the reader stops at the byte that passes the bound. Real servers send lines of a
// few hundred bytes and replies of a few kilobytes; without a bound a server could feed us
// one endless line.
enum { FTP_MAX_REPLY_LINE = 64 * 1024, FTP_MAX_REPLY = 1024 * 1024 };

// Reads one complete reply, possibly of several lines; the earlier lines are echoed (with
// serverresponse at ALWAYS_SHOWN, else in debug mode) and dropped. FTPDONE with the final
// line (the first that starts with three digits and a space) in *line, or FTPREADFAIL at
// the end of the stream, on a read error or past the bounds above; *line then holds what
// was read of the current line.
[[nodiscard]] retr_code ftp_response(rbuf *rbuf, std::string *line);

// The command line "COMMAND VALUE\r\n" (without a value: "COMMAND\r\n"), echoed to the log
// as "--> ..." (with serverresponse at ALWAYS_SHOWN, else in debug mode); a PASS line is
// echoed as "--> PASS Ejtiyg Yxqxl!\n" and never with its argument. A value holding CR,
// LF or NUL would let it smuggle in a command of its own: nothing is built, the refusal
// is logged at UNLESS_QUIET and the result is nullopt.
std::optional<std::string> ftp_request(const char *command, const std::string *value);
// 1 when value can be sent as a command argument: it holds no CR, LF or NUL. The session
// asks this of every field of a URL, netrc entry or option before it connects.
int ftp_argument_safe_p(const std::string &value);

// Every routine below writes one command on the control connection and reads the reply.
// SENDFAIL: the write failed, or the argument was refused by ftp_request (nothing sent);
// FTPREADFAIL: no complete reply. The others by the class of the final reply line.

// Greeting, USER and PASS. A greeting other than class 2: FTPSERVERFAIL; USER answered
// with class 2: FTPDONE without PASS; with neither 2 nor 3: FTPLOGINREFUSED. A "331 s/key "
// or "331 opiekey " reply is a one-time password challenge ("N SEED"): PASS then carries
// the six-word answer for pass (MD4 for s/key, MD5 for opiekey); a challenge without a
// space after the number, or with a sequence number above FTP_SKEY_MAX_SEQUENCE, is
// FTPLOGINREFUSED. PASS answered with class 2: FTPDONE, else FTPBADLOGIN.
[[nodiscard]] retr_code ftp_login(rbuf *rbuf, const std::string &acc, const std::string &pass);
// Largest sequence number answered: the one-time password systems count down from at most
// 9999, and each step costs one digest, so a larger one is not honoured.
enum { FTP_SKEY_MAX_SEQUENCE = 9999 };

// Opens the listening socket (bindport, whose failures pass through) and sends PORT with
// the control connection's local address: FTPDONE on class 2, HOSTFAIL when that address
// cannot be had, else FTPPORTFAIL. The listening socket stays open for the caller
// (closeport).
[[nodiscard]] retr_code ftp_port(rbuf *rbuf);
// PASV: FTPDONE with the reply's four address bytes and two port bytes in addr; class
// other than 2: FTPPASVREFUSED; no six comma-separated numbers of 0 to 255 after the
// reply code: FTPPASVBAD. The address is the server's word only: connect to the control
// connection's peer (ftp_peer_address) with the port from here.
[[nodiscard]] retr_code ftp_pasv(rbuf *rbuf, unsigned char *addr);
// EPSV, the passive mode of every address family (RFC 2428): FTPDONE with the port of a
// "(|||PORT|)" reply (any delimiter in place of "|") in *port; class other than 2:
// FTPPASVREFUSED; no such port, or port 0: FTPPASVBAD. The reply names no address: the
// data connection goes to the control connection's peer.
[[nodiscard]] retr_code ftp_epsv(rbuf *rbuf, unsigned short *port);
// EPRT, the active mode of every address family: opens the listening socket in the family
// of the control connection (bindport, whose failures pass through) and sends
// "EPRT |1|ADDR|PORT|" or "EPRT |2|ADDR|PORT|" with the control connection's local
// address. FTPDONE on class 2, HOSTFAIL when that address cannot be had, else FTPPORTFAIL.
[[nodiscard]] retr_code ftp_eprt(rbuf *rbuf);
// The control connection's peer of either family: 1, or 0 if it cannot be had.
int ftp_peer_ip(const rbuf *rbuf, ip_address *addr);

// TYPE with the letter: FTPDONE on class 2, else FTPBADTYPE.
[[nodiscard]] retr_code ftp_type(rbuf *rbuf, int type);
// CWD: FTPDONE on class 2, FTPNOSUCHFILE on class 5, else FTPREADFAIL.
[[nodiscard]] retr_code ftp_cwd(rbuf *rbuf, const std::string &dir);
// REST with the 64-bit offset: FTPDONE on class 3, else FTPNORESUME.
[[nodiscard]] retr_code ftp_rest(rbuf *rbuf, long offset);
// RETR: FTPDONE on class 1, FTPNOSUCHFILE on class 5, else FTPREADFAIL.
[[nodiscard]] retr_code ftp_retr(rbuf *rbuf, const std::string &file);
// LIST, with the argument when file is given: results as ftp_retr.
[[nodiscard]] retr_code ftp_list(rbuf *rbuf, const std::string *file);
// SIZE: FTPDONE with the byte count of a class 2 reply ("213 N") in *size; FTPNOSUCHFILE
// for another class, or a count that is not a number or does not fit in 64 bits.
[[nodiscard]] retr_code ftp_size(rbuf *rbuf, const std::string &file, long *size);
// PWD: FTPDONE with the directory of the "257" reply in *dir (the quoted name, doubled
// quotes undone); FTPNOSUCHFILE for another class or a reply without a quoted name.
[[nodiscard]] retr_code ftp_pwd(rbuf *rbuf, std::string *dir);

// The byte count a transfer-start reply announces: the number in the first "(N bytes)"
// (any letter case, "byte" suffices), or 0 when there is none or it does not fit in 64 bits.
long ftp_expected_bytes(const char *s);
// The IPv4 address (4 bytes, network order) of the control connection's peer, the only
// host a data connection may go to or come from; 1 on success, 0 if it cannot be had.
int ftp_peer_address(const rbuf *rbuf, unsigned char *addr);
