// One FTP command sequence for one URL (getftp): connection and login, type, directory,
// the passive or active data connection, restart, the request and the transfer, with the
// session record that carries the control connection from one sequence to the next.
#include "ftp-session.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>

#include "ftp-basic.h"
#include "ftp-ls.h"
#include "host.h"
#include "init.h"
#include "local-name.h"
#include "local-tree.h"
#include "log.h"
#include "netrc.h"
#include "run.h"
#include "share.h"
#include "transfer.h"
#include "url.h"
#include "utils.h"

namespace {

// "Fail with X": the progress line ends, the message, the code.
retr_code fail(retr_code code, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
retr_code fail(retr_code code, const char *fmt, ...) {
  logputs(VERBOSE_ONLY, "\n");
  va_list args;
  va_start(args, fmt);
  logvprintf(UNLESS_QUIET, fmt, args);
  va_end(args);
  return code;
}

// A progress message of the command sequence. With -S the echoed dialogue stands in for
// these.
void progress(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void progress(const char *fmt, ...) {
  if (opt.serverresponse) return;
  va_list args;
  va_start(args, fmt);
  logvprintf(VERBOSE_ONLY, fmt, args);
  va_end(args);
}

// The data socket of one transfer and, in active mode, the listening socket; neither
// outlives the getftp call that opened them.
struct data_side {
  socket_fd sock;
  bool passive = false;
  data_side() = default;
  data_side(const data_side &) = delete;
  data_side &operator=(const data_side &) = delete;
  ~data_side() { close(); }
  void close() { closeport(sock.release()); }
};

// The rows that serve every command: a reply that never came, a command that could not be
// written. The control connection is closed (and the data side, by its owner).
retr_code control_failed(ftp_session *con, retr_code err) {
  con->close_control();
  if (err == SENDFAIL) return fail(err, "Write failed, closing control connection.\n");
  return fail(FTPREADFAIL, "Error in server response, closing control connection.\n");
}

bool control_failure_p(retr_code err) { return err == FTPREADFAIL || err == SENDFAIL; }

std::string dotted(const unsigned char *a) {
  char text[16];
  snprintf(text, sizeof text, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
  return text;
}

// A connection failure of make_connection as its message: to the control connection's
// host or to the passive data address.
retr_code connect_failed(retr_code err, const char *host, unsigned short port, int saved_errno,
                         int saved_herrno) {
  switch (err) {
    case HOSTFAIL:
      return fail(err, "%s: %s\n", host, herrmsg(saved_herrno));
    case SOCKFAIL:
      return fail(err, "socket: %s\n", strerror(saved_errno));
    case CONNREFUSED:
      return fail(err, "Connection to %s:%hu refused.\n", host, port);
    default:
      return fail(CONNFAIL, "connect: %s\n", strerror(saved_errno));
  }
}

// The credentials of this call: the URL's, completed from netrc (the default entry
// allowed), else the login setting and the password setting or the default address.
void credentials(const parsed_url *u, std::string *acc, std::string *pass) {
  opt_string user = u->user, passwd = u->passwd;
  search_netrc(u->host.c_str(), &user, &passwd, 1);
  *acc = user ? *user : (opt.login ? *opt.login : "anonymous");
  *pass = passwd ? *passwd : (opt.passwd ? *opt.passwd : ftp_getaddress());
}

// Every field this call will send, checked before anything is: a line break in one would
// end the command early and let the rest pass for a command of its own.
bool fields_safe(const parsed_url *u, const ftp_session *con, const std::string &acc,
                 const std::string &pass) {
  const struct {
    bool sent;
    const std::string *value;
    const char *what;
  } fields[] = {
      {(con->command & DO_LOGIN) != 0, &acc, "user name"},
      {(con->command & DO_LOGIN) != 0, &pass, "password"},
      {(con->command & DO_CWD) != 0, &u->dir, "directory"},
      {(con->command & DO_RETR) != 0, &u->file, "file name"},
  };
  const char type = u->ftp_type;
  const bool type_ok = !(con->command & DO_LOGIN) || (type != '\r' && type != '\n' && type != '\0');
  for (const auto &f : fields) {
    if (f.sent && !ftp_argument_safe_p(*f.value)) {
      logprintf(UNLESS_QUIET, "%s: the %s holds a line break or a NUL byte; not sent.\n",
                str_url(u, 1).value_or(u->host).c_str(), f.what);
      return false;
    }
  }
  if (!type_ok) {
    logprintf(UNLESS_QUIET, "%s: the transfer type holds a line break or a NUL byte; not sent.\n",
              str_url(u, 1).value_or(u->host).c_str());
    return false;
  }
  return true;
}

// Connection, login, TYPE and, for a walk, PWD. FTPDONE or the failure after its message.
retr_code connect_and_login(const parsed_url *u, ftp_session *con, const std::string &acc,
                            const std::string &pass) {
  const std::string shown_host = printable(bracketed_host(u->host));
  logprintf(VERBOSE_ONLY, "Connecting to %s:%hu... ", shown_host.c_str(), u->port);
  int raw = -1;
  retr_code err = make_connection(&raw, u->host.c_str(), u->port);
  const int saved_errno = errno, saved_herrno = h_errno;
  con->set_control(raw);
  if (err != CONNOK) {
    con->close_control();
    return connect_failed(err, err == CONNREFUSED ? shown_host.c_str() : printable(u->host).c_str(),
                          u->port, saved_errno, saved_herrno);
  }
  logputs(VERBOSE_ONLY, "connected!\n");
  logprintf(VERBOSE_ONLY, "Logging in as %s ... ", printable(acc).c_str());
  if (opt.serverresponse) logputs(ALWAYS_SHOWN, "\n");

  err = ftp_login(&con->control, acc, pass);
  switch (err) {
    case FTPDONE:
      break;
    case FTPBADLOGIN:
      con->close_control();
      return fail(err, "Login incorrect.\n");
    case FTPLOGINREFUSED:
      con->close_control();
      return fail(err, "The server refuses login.\n");
    case FTPSERVERFAIL:
      con->close_control();
      return fail(err, "Error in server greeting.\n");
    default:
      return control_failed(con, err);
  }
  progress("Logged in!\n");
  con->cwd = std::string();

  const int type = toupper(static_cast<unsigned char>(u->ftp_type));
  progress("==> TYPE %c ... ", type);
  err = ftp_type(&con->control, type);
  if (err == FTPBADTYPE) {
    con->close_control();
    return fail(err, "Unknown type `%s', closing control connection.\n",
                printable(std::string(1, static_cast<char>(type))).c_str());
  }
  if (err != FTPDONE) return control_failed(con, err);
  progress("done.  ");

  if (con->want_login_dir && !con->login_dir) {
    progress("==> PWD ... ");
    std::string dir;
    err = ftp_pwd(&con->control, &dir);
    if (control_failure_p(err)) return control_failed(con, err);
    if (err == FTPDONE && !dir.empty() && dir[0] == '/') {
      progress("done.  ");
      con->login_dir = dir;
    } else {
      // Without a usable answer the walk names its directories from the server's "/".
      progress("failed.  ");
      debug_logprintf("No usable login directory; directories are taken from \"/\".\n");
      con->login_dir.emplace(1, '/');
    }
  }
  return FTPDONE;
}

retr_code change_dir(const parsed_url *u, ftp_session *con) {
  if (!(con->command & DO_CWD)) {
    logputs(VERBOSE_ONLY, "==> CWD not required.\n");
    return FTPDONE;
  }
  // A kept session that an earlier URL took elsewhere goes back to the login directory.
  const bool back_home = u->dir.empty() && !con->at_login_dir() && con->login_dir;
  if (u->dir.empty() && !back_home) {
    logputs(VERBOSE_ONLY, "==> CWD not needed.\n");
    con->reused = false;
    return FTPDONE;
  }
  const std::string target = back_home ? *con->login_dir : ftp_cwd_target(*con, u->dir);
  progress("==> CWD %s ... ", printable(target).c_str());
  retr_code err = ftp_cwd(&con->control, target);
  if (err == FTPNOSUCHFILE) {
    con->close_control();
    return fail(err, "No such directory `%s'.\n\n", printable(target).c_str());
  }
  if (err != FTPDONE) return control_failed(con, err);
  progress("done.\n");
  con->reused = false;
  con->cwd = u->dir;
  return FTPDONE;
}

// The passive data connection, to the control connection's peer whatever address the
// reply names: PASV over IPv4, EPSV (which names none) over IPv6. FTPDONE with the socket
// in *data, FTPPASVREFUSED or FTPPASVBAD (the caller falls back to active mode), or a
// failure after its message.
retr_code passive_data(ftp_session *con, const ip_address &peer, data_side *data) {
  const bool v6 = peer.family == AF_INET6;
  const char *command = v6 ? "EPSV" : "PASV";
  progress("==> %s ... ", command);
  unsigned char pasv[6];
  unsigned short port = 0;
  retr_code err = v6 ? ftp_epsv(&con->control, &port) : ftp_pasv(&con->control, pasv);
  if (err == FTPPASVREFUSED) {
    logputs(VERBOSE_ONLY, "\n");
    logprintf(UNLESS_QUIET, "Cannot initiate %s transfer.\n", command);
    return err;
  }
  if (err == FTPPASVBAD) {
    logputs(VERBOSE_ONLY, "\n");
    logprintf(UNLESS_QUIET, "Cannot parse %s response.\n", command);
    return err;
  }
  if (err != FTPDONE) return control_failed(con, err);

  const std::string address = address_text(peer);
  if (!v6) {
    port = static_cast<unsigned short>(pasv[4] * 256 + pasv[5]);
    if (memcmp(pasv, peer.bytes, 4) != 0)
      debug_logprintf("The PASV reply names %s; the data connection goes to the server, %s.\n",
                      dotted(pasv).c_str(), address.c_str());
  }
  debug_logprintf("Will try connecting to %s:%hu.\n", bracketed_host(address).c_str(), port);
  int raw = -1;
  err = make_connection(&raw, address.c_str(), port);
  const int saved_errno = errno, saved_herrno = h_errno;
  data->sock.reset(raw);
  if (err != CONNOK) {
    con->close_control();
    data->close();
    const std::string shown = err == CONNREFUSED ? bracketed_host(address) : address;
    return connect_failed(err, shown.c_str(), port, saved_errno, saved_herrno);
  }
  progress("done.    ");
  data->passive = true;
  return FTPDONE;
}

// The listening socket and PORT over IPv4, EPRT over IPv6.
retr_code active_data(const parsed_url *u, ftp_session *con, const ip_address &peer,
                      data_side *data) {
  const bool v6 = peer.family == AF_INET6;
  progress("==> %s ... ", v6 ? "EPRT" : "PORT");
  retr_code err = v6 ? ftp_eprt(&con->control) : ftp_port(&con->control);
  const int saved_errno = errno, saved_herrno = h_errno;
  switch (err) {
    case FTPDONE:
      progress("done.    ");
      return FTPDONE;
    case HOSTFAIL:
      con->close_control();
      data->close();
      return fail(err, "%s: %s\n", printable(u->host).c_str(), herrmsg(saved_herrno));
    case SOCKFAIL:
      con->close_control();
      data->close();
      return fail(err, "socket: %s\n", strerror(saved_errno));
    case DATAPORTFAIL:
    case BINDFAIL:
    case LISTENFAIL:
      data->close();
      return fail(err, "Bind error (%s).\n", strerror(saved_errno));
    case FTPPORTFAIL:
      con->close_control();
      data->close();
      return fail(err, "Invalid %s.\n", v6 ? "EPRT" : "PORT");
    default:
      data->close();
      return control_failed(con, err);
  }
}

// RETR or LIST. FTPDONE with the byte count the reply announced in *expected.
retr_code request(const parsed_url *u, ftp_session *con, long restval, data_side *data,
                  long *expected) {
  retr_code err;
  if (con->command & DO_RETR) {
    if (opt.verbose && !opt.serverresponse) {
      if (restval) logputs(VERBOSE_ONLY, "\n");
      logprintf(VERBOSE_ONLY, "==> RETR %s ... ", printable(u->file).c_str());
    }
    err = ftp_retr(&con->control, u->file);
    if (err == FTPNOSUCHFILE) {
      logputs(VERBOSE_ONLY, "\n");
      logprintf(UNLESS_QUIET, "No such file `%s'.\n\n", printable(u->file).c_str());
      data->close();
      return err;
    }
  } else {
    progress("==> LIST ... ");
    err = ftp_list(&con->control, nullptr);
    if (err == FTPNOSUCHFILE) {
      logputs(VERBOSE_ONLY, "\n");
      logprintf(UNLESS_QUIET, "No such file or directory `%s'.\n\n", ".");
      data->close();
      return err;
    }
  }
  if (err != FTPDONE) {
    data->close();
    return control_failed(con, err);
  }
  progress("done.\n");
  *expected = ftp_expected_bytes(ftp_last_respline);
  return FTPDONE;
}

// Opens the local file the data goes to (a listing always, a file unless an output
// document is open): never through a symbolic link below the download root, backups
// rotated only for a file that starts at its first byte. nullptr after the message.
FILE *open_local(const std::string &local, long restval, ftp_session *con) {
  if (refuse_link_on_the_way(local)) return nullptr;
  // A partial file stays private until its permissions come from the listing; a file that
  // is about to become a backup keeps its own.
  if (!opt.backups || restval) (void)fchmodat(AT_FDCWD, local.c_str(), 0600, AT_SYMLINK_NOFOLLOW);
  stdio_file fp = open_local_file(local, restval != 0);
  if (!fp) {
    logprintf(UNLESS_QUIET, "%s: %s\n", printable(local).c_str(), strerror(errno));
    return nullptr;
  }
  con->wrote_local = true;
  if (!(con->command & DO_LIST)) con->wrote_file = true;
  return fp.release();
}

void announce_length(long len, long expected, long restval) {
  std::string line;
  if (len) {
    line = std::string("Length: ") + legible(len);
    if (restval) line += std::string(" [") + legible(len - restval) + " to go]";
    line += "\n";
  } else if (expected) {
    line = std::string("Length: ") + legible(expected);
    if (restval) line += std::string(" [") + legible(expected - restval) + " to go]";
    line += " (unauthoritative)\n";
  } else {
    return;
  }
  logputs(VERBOSE_ONLY, line.c_str());
}

// With -S, the listing just saved, line by line.
void show_listing(const std::string &local) {
  mkalldirs(local);
  stdio_file fp(fopen(local.c_str(), "r"));
  if (!fp) {
    logprintf(ALWAYS_SHOWN, "%s: %s\n", printable(local).c_str(), strerror(errno));
    return;
  }
  while (opt_string line = read_whole_line(fp.get())) {
    // The CR of the line's end is framing, not text to show escaped.
    if (!line->empty() && line->back() == '\r') line->pop_back();
    logprintf(ALWAYS_SHOWN, "%s\n", printable(*line).c_str());
  }
}

// The data from the data connection into the local file or the output document, and the
// server's closing reply.
retr_code transfer(const parsed_url *u, ftp_session *con, const ip_address &peer,
                   data_side *data, long *len, long restval, long expected) {
  if (!data->passive) {
    int raw = -1;
    errno = ETIMEDOUT;
    // The control connection is watched too: a server that cannot connect answers there.
    // A reply already read along with the last one (a small file sent and its closing
    // reply, say) is no reason not to wait: the data connection is queued then.
    const int control_fd = con->control.left ? -1 : con->control.fd;
    if (acceptport(&raw, peer, control_fd) != ACCEPTDONE) {
      const int e = errno;
      std::string reply;
      if (e == 0 && ftp_response(&con->control, &reply) == FTPDONE)
        logprintf(UNLESS_QUIET, "accept: %s\n", printable(reply).c_str());
      else
        logprintf(UNLESS_QUIET, "accept: %s\n", strerror(e ? e : ETIMEDOUT));
      // The listening socket goes with the failed try, and so does the control
      // connection: a late reply to this transfer would otherwise be taken for the
      // answer to the next command.
      data->close();
      con->close_control();
      return ACCEPTFAIL;
    }
    data->sock.reset(raw);
  }

  const bool own = !run.output.stream || (con->command & DO_LIST);
  const std::string &local = *u->local;
  const std::string shown = own ? local : *opt.outputdocument;
  stdio_file own_file;
  FILE *fp;
  long skip = 0;
  if (own) {
    own_file = stdio_file(open_local(local, restval, con));
    if (!own_file) {
      con->close_control();
      data->close();
      return FILEOPENFAIL;
    }
    fp = own_file.get();
  } else {
    fp = run.output.stream.get();
    skip = output_doc_rewind(restval);
  }

  if (opt.verbose) announce_length(*len, expected, restval);
  // A listing is shown as a transfer of its own too, so that its bytes are not counted on
  // top of the last file's; it is no file of the person's, so it names none.
  publish_transfer(str_url(u, 1).value_or(hide_password(u->url.c_str())),
                   (con->command & DO_LIST) ? std::string() : own ? local : written_name(local),
                   restval);
  // A listing goes no further than its bound.
  std::optional<listing_stream> listing;
  if (con->command & DO_LIST) listing.emplace(fp);
  body_transfer t;
  t.fd = data->sock.get();
  t.fp = listing ? listing->get() : fp;
  t.restval = restval;
  t.expected = *len ? *len : expected;
  t.skip = skip;
  transfer_status res = get_contents(&t);
  int transfer_errno = errno;
  *len = t.len;
  const bool listing_cut = listing && listing->cut();
  listing.reset();
  con->transfer_time = t.elapsed;
  const std::string tms = time_str(nullptr);
  const std::string rate_text = rate(*len - restval, con->transfer_time);
  data->close();
  // Bytes still in the stream's buffer can fail to reach the disk: a write error too.
  if (own ? own_file.close() != 0 : fflush(fp) != 0) {
    if (res != TRANSFER_WRITE_ERROR) transfer_errno = errno;
    res = TRANSFER_WRITE_ERROR;
  }
  if (!own) output_doc_written(*len);

  if (listing_cut) {
    logprintf(UNLESS_QUIET, "%s: the listing is longer than %s bytes; it is cut there and not used, "
                            "closing control connection.\n",
              printable(shown).c_str(), legible(FTP_LS_MAX_BYTES));
    con->close_control();
    return FTPLISTTOOLONG;
  }
  if (res == TRANSFER_WRITE_ERROR) {
    logprintf(UNLESS_QUIET, "%s: %s, closing control connection.\n", printable(shown).c_str(),
              strerror(transfer_errno));
    con->close_control();
    return FILEWRITEFAIL;
  }
  const bool data_error = res == TRANSFER_READ_ERROR;
  if (data_error) {
    logprintf(UNLESS_QUIET, "%s (%s) - Data connection: %s; ", tms.c_str(), rate_text.c_str(),
              strerror(transfer_errno));
    if (opt.serverresponse) logputs(ALWAYS_SHOWN, "\n");
  }
  std::string line;
  retr_code err = ftp_response(&con->control, &line);
  rbuf_discard(&con->control);
  if (err != FTPDONE) {
    if (!data_error) logprintf(UNLESS_QUIET, "%s (%s) - ", tms.c_str(), rate_text.c_str());
    logputs(UNLESS_QUIET, "Control connection closed.\n");
    con->close_control();
    return FTPTRANSFERCUT;
  }
  if (line[0] != '2') {
    if (!data_error) logprintf(UNLESS_QUIET, "%s (%s) - ", tms.c_str(), rate_text.c_str());
    logputs(UNLESS_QUIET, "Data transfer aborted.\n");
    return FTPTRANSFERCUT;
  }
  if (data_error) return FTPTRANSFERCUT;
  if (!(con->command & KEEP_CONTROL)) con->close_control();
  if (opt.serverresponse && (con->command & DO_LIST)) show_listing(local);
  return TRANSFERDONE;
}

}  // namespace

void ftp_session::set_control(int fd) {
  control_sock_.reset(fd);
  rbuf_initialize(&control, fd);
}

void ftp_session::close_control() {
  control_sock_.reset();
  rbuf_uninitialize(&control);
  cwd.reset();
}

std::string ftp_session_key(const parsed_url *u) {
  std::string acc, pass;
  credentials(u, &acc, &pass);
  std::string host = u->host;
  for (char &c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The password stays in memory only: the key is never shown.
  return "ftp://" + acc + "\n" + pass + "@" + host + ":" + std::to_string(u->port);
}

std::string ftp_cwd_target(const ftp_session &con, const std::string &dir) {
  if (dir.empty() || dir[0] == '/' || con.at_login_dir()) return dir;
  std::string base = con.login_dir ? *con.login_dir : "/";
  if (base.empty() || base.back() != '/') base += '/';
  return base + dir;
}

retr_code getftp(parsed_url *u, long *len, long restval, ftp_session *con) {
  VORN_ASSERT("ftp", con != nullptr, "con != ((void *)0)");
  VORN_ASSERT("ftp", u->local, "u->local != ((void *)0)");
  VORN_ASSERT("ftp", (con->command & (DO_LIST | DO_CWD | DO_RETR | DO_LOGIN)) != 0,
              "(con->cmd & (DO_LIST | DO_CWD | DO_RETR | DO_LOGIN)) != 0");
  VORN_ASSERT("ftp", (con->command & (DO_LIST | DO_RETR)) != (DO_LIST | DO_RETR),
              "!((cmd & DO_LIST) && (cmd & DO_RETR))");
  con->transfer_time = 0;
  con->restval = restval;
  con->wrote_local = false;

  std::string acc, pass;
  credentials(u, &acc, &pass);
  if (!fields_safe(u, con, acc, pass)) return RETRFAILED;

  retr_code err;
  if (con->command & DO_LOGIN) {
    err = connect_and_login(u, con, acc, pass);
    if (err != FTPDONE) return err;
  }
  err = change_dir(u, con);
  if (err != FTPDONE) return err;
  if (!(con->command & (DO_RETR | DO_LIST))) return TRANSFERDONE;

  ip_address peer;
  if (!ftp_peer_ip(&con->control, &peer)) {
    int e = errno;
    con->close_control();
    return fail(CONNFAIL, "connect: %s\n", strerror(e));
  }
  data_side data;
  err = opt.passiveftp ? passive_data(con, peer, &data) : FTPPASVREFUSED;
  if (err != FTPDONE && err != FTPPASVREFUSED && err != FTPPASVBAD) return err;
  if (!data.passive) {
    err = active_data(u, con, peer, &data);
    if (err != FTPDONE) return err;
  }

  // A continued file without a listed size: servers differ in what the count of their
  // transfer reply means after REST (the whole file or what is left of it), so the whole
  // size is asked for, for the length line and the progress report.
  if (restval && (con->command & DO_RETR) && *len == 0 &&
      toupper(static_cast<unsigned char>(u->ftp_type)) == 'I') {
    progress("==> SIZE %s ... ", u->file.c_str());
    long size = 0;
    err = ftp_size(&con->control, u->file, &size);
    if (control_failure_p(err)) {
      data.close();
      return control_failed(con, err);
    }
    if (err == FTPDONE) {
      progress("done.  ");
      *len = size;
    } else {
      progress("unknown.  ");
    }
  }

  if (restval && (con->command & DO_RETR)) {
    progress("==> REST %ld ... ", restval);
    err = ftp_rest(&con->control, restval);
    if (err == FTPNORESUME) {
      logputs(VERBOSE_ONLY, "\nREST failed, starting from scratch.\n");
      restval = 0;
      con->restval = 0;
    } else if (err != FTPDONE) {
      data.close();
      return control_failed(con, err);
    } else {
      progress("done.    ");
    }
  }

  long expected = 0;
  err = request(u, con, restval, &data, &expected);
  if (err != FTPDONE) return err;
  return transfer(u, con, peer, &data, len, restval, expected);
}
