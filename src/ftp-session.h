// One FTP command sequence for one URL (getftp): connection and login, type, directory,
// the passive or active data connection, restart, the request and the transfer, with the
// session record that carries the control connection from one sequence to the next.
#pragma once

#include <string>

#include "connect.h"
#include "rbuf.h"
#include "vorn.h"

struct parsed_url;

// Bits of ftp_session::status, kept by the retry loop.
enum {
  STANDALONE = 1,  // the retrieval stands on its own: its control connection ends with it
  CWD_DONE = 2,    // the open control connection is in the URL's directory already
};

// Bits of ftp_session::command: what getftp is to do.
enum {
  DO_LOGIN = 1,       // connect, log in and set the type
  DO_CWD = 2,         // change to the URL's directory
  DO_RETR = 4,        // retrieve the file
  DO_LIST = 8,        // retrieve the directory's listing
  KEEP_CONTROL = 16,  // leave the control connection open after a successful transfer
};

// One per FTP URL being processed; every getftp call for that URL gets the same record, so
// a walk over a whole listing uses one login.
struct ftp_session {
  int status = 0;
  int command = 0;
  rbuf control;               // fd -1 when there is no control connection
  long transfer_time = 0;     // milliseconds of the last data transfer
  long restval = 0;           // the restart offset the last transfer really started from
                              // (0 after a refused REST)
  bool wrote_local = false;   // the last call opened its local file for writing
  bool wrote_file = false;    // a file, not a listing, of this URL went into its own local
                              // file (so this run may remove it again)
  int recursive = 0;          // the retrieval walks directories (the loop's; getftp does
                              // not read it)

  // The directory the server put us in at login, as PWD told it. A walk asks for it
  // (want_login_dir) so that the directories it descends into stay below the login
  // directory, as the URL's own directory is, whatever the server's idea of "/" is.
  bool want_login_dir = false;
  opt_string login_dir;
  // Kept from an earlier URL's retrieval: it stands in whatever directory that one left
  // it, so the first command sequence changes the directory whatever the bits say.
  bool reused = false;
  // The URL directory the control connection stands in ("" the login directory), while
  // known: a session that serves the files of several directories in turn changes
  // directory only when the next one is elsewhere.
  opt_string cwd;

  ftp_session() { rbuf_uninitialize(&control); }
  ftp_session(const ftp_session &) = delete;
  ftp_session &operator=(const ftp_session &) = delete;
  ~ftp_session() { close_control(); }

  bool has_control() const { return control.fd != -1; }
  // The control connection still stands in the directory the login put it in.
  bool at_login_dir() const { return cwd && cwd->empty(); }
  // Takes fd as the control connection, with an empty read buffer.
  void set_control(int fd);
  // Closes the control connection ("Closing fd %d\n" in debug mode) and marks it unused.
  void close_control();

 private:
  socket_fd control_sock_;
};

// Carries out the command sequence con->command asks for on the URL u, whose local name
// must be set. *len holds the size a listing announced (0 when unknown) and receives the
// size of the local file after the transfer; restval is the count of bytes already in the
// local file (or this document's part of the output document), which makes getftp send
// REST and append. Every message is logged here. TRANSFERDONE, or the failure:
//   HOSTFAIL, SOCKFAIL, CONNFAIL, CONNREFUSED   the control or passive data connection
//   FTPSERVERFAIL, FTPLOGINREFUSED, FTPBADLOGIN the greeting and the login
//   FTPBADTYPE, FTPNOSUCHFILE (CWD, RETR, LIST), FTPPORTFAIL, DATAPORTFAIL, BINDFAIL,
//   LISTENFAIL, ACCEPTFAIL, FTPTRANSFERCUT, FTPREADFAIL, SENDFAIL
//   FILEOPENFAIL, FILEWRITEFAIL                  the local file
//   FTPLISTTOOLONG  a listing past FTP_LS_MAX_BYTES: cut there, the control connection closed
//   RETRFAILED   a field to be sent (directory, file, user, password, type) holds a line
//                break or a NUL: refused before anything is sent, and not to be retried.
// A refused or unparsable PASV falls back to PORT; a refused REST rewrites the file from
// its start. The control connection is closed by the failures that leave it unusable and,
// without KEEP_CONTROL, after the transfer; it stays open after a bind failure, a missing
// file and a transfer cut that still had a closing reply.
[[nodiscard]] retr_code getftp(parsed_url *u, long *len, long restval, ftp_session *con);

// What a kept control connection is kept under: the server (host and port) and the login
// (user and password, as getftp would send them) of the URL. Only a URL with the same key
// may reuse it.
std::string ftp_session_key(const parsed_url *u);

// The directory a CWD is sent for: the URL directory dir where the session stands now.
// Right after login a relative dir is sent as it is (it is relative to the login
// directory, where the session is); later it is joined to the login directory when that
// is known, else made absolute as "/dir". A dir that begins with "/" is absolute already.
std::string ftp_cwd_target(const ftp_session &con, const std::string &dir);
