// The settings record of one engine run and the configuration commands that fill it.
#pragma once

#include <string>
#include <vector>

#include "vorn.h"

// The codings the request offers (the compression command).
enum { COMPRESSION_NONE = 0, COMPRESSION_AUTO = 1, COMPRESSION_GZIP = 2 };

// Every setting of an engine run, as the defaults, the startup file and the command line
// give it; the state of the run itself is in the run record (run.h). Fields are named after
// the configuration commands. Flags are 0/1; byte counts and time values are 64-bit.
struct engine_options {
  int verbose = -1;
  int quiet = 0;
  long tries = 20;
  int background = 0;
  int killlonger = 0;
  int ignorelength = 0;
  int recursive = 0;
  int spanhosts = 0;
  int relativeonly = 0;
  int noparent = 0;
  int simplehostcheck = 0;
  long reclevel = 5;
  int dirstruct = 0;
  int nodirs = 0;
  long cutdirs = 0;
  int addhostdir = 1;
  int noclobber = 0;
  opt_string dirprefix;
  opt_string logfile;
  opt_string input;
  int forcehtml = 0;
  int spider = 0;
  string_list accept;
  string_list reject;
  string_list excludedirectories;
  string_list includedirectories;
  string_list domains;
  string_list excludedomains;
  int followftp = 0;
  int retrsymlinks = 0;
  opt_string outputdocument;
  int alwaysrest = 0;
  opt_string login;
  opt_string passwd;
  int netrc = 1;
  int glob = 1;
  int passiveftp = 0;
  opt_string httpuser;
  opt_string httppasswd;
  opt_string header;
  int useproxy = 1;
  int cache = 1;
  opt_string httpproxy;
  opt_string ftpproxy;
  string_list noproxy;
  opt_string base;
  opt_string proxyuser;
  opt_string proxypasswd;
  long timeout = 900;
  long wait = 0;
  int robots = 1;
  long quota = 0;
  int serverresponse = 0;
  int saveheaders = 0;
  int debug = 0;
  int timestamping = 0;
  long backups = 0;
  opt_string useragent;
  int convertlinks = 0;
  int removelisting = 1;
  int htmlify = 1;
  long dotbytes = 1024;
  long dotsinline = 50;
  long dotspacing = 10;
  int deleteafter = 0;
  int progress = 1;  // 1: the progress bar while the log goes to a terminal; 0: none
  // Beyond HTTP and FTP over IPv4: https and IPv6.
  opt_string httpsproxy;       // proxy for https URLs, reached with CONNECT
  int checkcertificate = 1;    // verify the server's certificate and host name
  opt_string cacertificate;    // trusted certificates (PEM file) in place of the system's
  opt_string cadirectory;      // a hashed directory of them, likewise
  int inet4only = 0;           // connect over IPv4 only (-4)
  int inet6only = 0;           // connect over IPv6 only (-6)
  // Keeping connections and running retrievals side by side.
  int keepalive = 1;           // keep HTTP connections and FTP sessions for later exchanges
  long jobs = 1;               // retrievals at once (-j), at least 1
  // Today's web: cookies, compression, time-outs apart, redirections, names, the rate.
  int cookies = 1;             // take Set-Cookie answers and send the Cookie line
  opt_string loadcookies;      // cookies.txt to read at the start of the run
  opt_string savecookies;      // cookies.txt to write at its end
  int keepsessioncookies = 0;  // save the cookies without an expiry too
  int compression = COMPRESSION_NONE;  // which codings the request offers
  long connecttimeout = 900;   // seconds for one connection attempt and its TLS handshake
                               // (timeout above bounds each wait for data)
  long maxredirect = 20;       // redirections followed in one retrieval
  int contentdisposition = 0;  // name the local file after Content-Disposition
  long limitrate = 0;          // bytes a second for the whole run; 0: no limit
};

extern engine_options opt;

// Resets every field to its built-in default (noproxy from the "no_proxy" variable).
void defaults();
// defaults(), then the startup file.
void initialize();
// Releases every text and list the record owns (the settings' part of the end of a run).
void release_settings();

// Splits one startup-file line. -1: nothing to do; 0: malformed or unknown command;
// 1: com and val hold the command name (dashes and underscores removed) and the value.
int parse_line(const char *line, std::string &com, std::string &val);
// Applies one command; 1 on success, 0 after the handler's message.
int setval(const char *com, const char *val);
// Reads and applies one startup file.
void run_vornrc(const char *file);
// The startup file to read (VORNRC, then ~/.vornrc), or nullopt. A VORNRC naming a
// missing file ends the program with status 1.
opt_string vornrc_file_name();
// Where the startup file of a run is, whether or not it exists yet: VORNRC when set and
// not empty, else ~/.vornrc; nullopt without a home directory. Nothing is checked or said.
opt_string startup_file_path();
// HOME, or the user database's home directory, or nullopt.
opt_string home_dir();
// Value of an all-digit text, -1 for anything else or a value that does not fit.
long myatoi(const char *s);
// 1 when s is one acceptable extra header line: a name of neither white space nor ':',
// directly followed by ':', and no line break (CR or LF) anywhere.
int check_user_specified_header(const char *s);

// A configuration command's value parser. com is the name as typed (used only in
// messages), place the opt field the row writes (null for handlers that write their
// fields themselves). 1 on success, 0 after printing the handler's message.
using command_handler = int (*)(const char *com, const char *val, void *place);

int cmd_boolean(const char *com, const char *val, void *place);        // int
int cmd_number(const char *com, const char *val, void *place);         // long
int cmd_number_inf(const char *com, const char *val, void *place);     // long
int cmd_string(const char *com, const char *val, void *place);         // opt_string
int cmd_vector(const char *com, const char *val, void *place);         // string_list
int cmd_directory_vector(const char *com, const char *val, void *place);  // string_list
int cmd_bytes(const char *com, const char *val, void *place);          // long
int cmd_time(const char *com, const char *val, void *place);           // long
int cmd_spec_dirstruct(const char *com, const char *val, void *place);
int cmd_spec_dotstyle(const char *com, const char *val, void *place);
int cmd_spec_header(const char *com, const char *val, void *place);
int cmd_spec_htmlify(const char *com, const char *val, void *place);
int cmd_spec_inet4only(const char *com, const char *val, void *place);
int cmd_spec_inet6only(const char *com, const char *val, void *place);
int cmd_spec_jobs(const char *com, const char *val, void *place);
int cmd_spec_mirror(const char *com, const char *val, void *place);
int cmd_spec_outputdocument(const char *com, const char *val, void *place);
int cmd_spec_progress(const char *com, const char *val, void *place);
int cmd_spec_recursive(const char *com, const char *val, void *place);
int cmd_spec_compression(const char *com, const char *val, void *place);
int cmd_spec_timeout(const char *com, const char *val, void *place);
int cmd_spec_useragent(const char *com, const char *val, void *place);

// The names of the configuration commands, in table order.
std::vector<const char *> command_names();
// The values a command takes when they are a fixed set: "on" and "off" for the switches,
// the style names for dotstyle, "bar" and "none" for progress. Empty for every other
// command and for unknown names.
std::vector<const char *> command_choices(const char *com);
