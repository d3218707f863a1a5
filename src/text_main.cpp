// The engine's command-line entry point: options, the retrieval of every URL, the summary.
#include "text_main.h"

#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "body-decode.h"
#include "cookies.h"
#include "host.h"
#include "http-web.h"
#include "init.h"
#include "log.h"
#include "parallel.h"
#include "rate-limit.h"
#include "recur.h"
#include "retr.h"
#include "run.h"
#include "tls.h"
#include "utils.h"
#include "vorn.h"

// Turns the argument vector into settings and a list of URLs, then drives one run from a fresh
// record to the exit status. The option rows feed the scanner's table, the dispatch of scanned
// options and the descriptions handed out at the end, so these cannot drift apart. text_main fixes
// the order: options, background, log, output document, signals and cookies, then the retrievals,
// and after them closing, saving, link conversion and release. A bad option ends the process at
// once, while retrieval failures are gathered in status and run.write_failed and decide the result
// last.
std::string exec_name = "vorn";
const char *const version_string = "1.5.2";

namespace {

// A colon after a letter means that it takes an argument. A letter added here also needs a row in
// option_rows or a case of its own in the scanning loop, or the loop treats it as rejected. No +
// or - leads the string, so URLs and options may be mixed on the command line.
const char short_options[] = "hVqvdksxmNWrHSLcFbE46Y:g:T:U:O:l:n:i:o:a:t:D:A:R:P:B:e:Q:X:I:w:C:j:";

// Codes of the long options without a short form.
enum {
  // Numbering starts at 1 and runs on, so no code is 0 or the -1 with which the scanner reports
  // the end of the options.
  OPT_HTTP_USER = 1, OPT_HTTP_PASSWD, OPT_HEADER, OPT_SPIDER, OPT_NO_PARENT, OPT_DOT_STYLE,
  OPT_HTMLIFY, OPT_DELETE_AFTER, OPT_RETR_SYMLINKS, OPT_IGNORE_LENGTH, OPT_PASSIVE_FTP,
  OPT_EXCLUDE_DOMAINS, OPT_NO_CLOBBER, OPT_FOLLOW_FTP, OPT_PROXY_USER, OPT_PROXY_PASSWD,
  OPT_CUT_DIRS, OPT_NON_VERBOSE, OPT_NO_DIRECTORIES, OPT_NO_HOST_DIRECTORIES,
  OPT_DONT_REMOVE_LISTING, OPT_NO_HOST_LOOKUP, OPT_BACKUPS, OPT_NO_CHECK_CERTIFICATE,
  OPT_CA_CERTIFICATE, OPT_CA_DIRECTORY, OPT_PROGRESS, OPT_NO_KEEP_ALIVE,
  OPT_LOAD_COOKIES, OPT_SAVE_COOKIES, OPT_KEEP_SESSION_COOKIES, OPT_NO_COOKIES, OPT_COMPRESSION,
  OPT_CONNECT_TIMEOUT, OPT_READ_TIMEOUT, OPT_MAX_REDIRECT, OPT_CONTENT_DISPOSITION,
  OPT_LIMIT_RATE
};
static_assert(OPT_PROGRESS == 27 && OPT_NO_KEEP_ALIVE == 28);
// Keeps these codes below '4' (52), the smallest character used as a short option. The last code
// is 38 now; one that reached 52 would be taken for -4 in the switch and in row_for.
static_assert(OPT_LIMIT_RATE < '4');

// One row per long option: its name, whether it takes an argument, its code (the short
// letter where there is one) and the command it applies with its value, null meaning the
// option's own argument. Rows without a command are acted on in the scanning loop.
struct option_row {
  const char *name;
  int has_arg;
  // What getopt_long returns for the long name. Giving the short letter here makes both spellings
  // arrive in the loop as the same value.
  int code;
  // A row with null here needs its own case in the scanning loop, because the default branch hands
  // the command to setval without looking at it. The rows for E, h, V, e and n are of this kind.
  const char *command;
  // Null is only right together with required_argument, since the scanner leaves optarg null for
  // an option without an argument.
  const char *value;
};

constexpr option_row option_rows[] = {
    {"background", no_argument, 'b', "background", "on"},
    {"continue", no_argument, 'c', "continue", "on"},
    {"convert-links", no_argument, 'k', "convertlinks", "on"},
    {"debug", no_argument, 'd', "debug", "on"},
    {"dont-remove-listing", no_argument, OPT_DONT_REMOVE_LISTING, "removelisting", "off"},
    {"email-address", no_argument, 'E', nullptr, nullptr},
    {"follow-ftp", no_argument, OPT_FOLLOW_FTP, "followftp", "on"},
    {"force-directories", no_argument, 'x', "dirstruct", "on"},
    {"force-hier", no_argument, 'x', "dirstruct", "on"},
    {"force-html", no_argument, 'F', "forcehtml", "on"},
    {"help", no_argument, 'h', nullptr, nullptr},
    {"ignore-length", no_argument, OPT_IGNORE_LENGTH, "ignorelength", "on"},
    {"inet4-only", no_argument, '4', "inet4only", "on"},
    {"inet6-only", no_argument, '6', "inet6only", "on"},
    {"mirror", no_argument, 'm', "mirror", "on"},
    {"no-check-certificate", no_argument, OPT_NO_CHECK_CERTIFICATE, "checkcertificate", "off"},
    {"no-clobber", no_argument, OPT_NO_CLOBBER, "noclobber", "on"},
    {"no-directories", no_argument, OPT_NO_DIRECTORIES, "dirstruct", "off"},
    {"no-host-directories", no_argument, OPT_NO_HOST_DIRECTORIES, "addhostdir", "off"},
    {"no-host-lookup", no_argument, OPT_NO_HOST_LOOKUP, "simplehostcheck", "on"},
    {"no-keep-alive", no_argument, OPT_NO_KEEP_ALIVE, "keepalive", "off"},
    {"no-parent", no_argument, OPT_NO_PARENT, "noparent", "on"},
    {"non-verbose", no_argument, OPT_NON_VERBOSE, "verbose", "off"},
    {"passive-ftp", no_argument, OPT_PASSIVE_FTP, "passiveftp", "on"},
    {"quiet", no_argument, 'q', "quiet", "on"},
    {"recursive", no_argument, 'r', "recursive", "on"},
    {"relative", no_argument, 'L', "relativeonly", "on"},
    {"retr-symlinks", no_argument, OPT_RETR_SYMLINKS, "retrsymlinks", "on"},
    {"save-headers", no_argument, 's', "saveheaders", "on"},
    {"server-response", no_argument, 'S', "serverresponse", "on"},
    {"span-hosts", no_argument, 'H', "spanhosts", "on"},
    {"spider", no_argument, OPT_SPIDER, "spider", "on"},
    {"timestamping", no_argument, 'N', "timestamping", "on"},
    {"verbose", no_argument, 'v', "verbose", "on"},
    {"version", no_argument, 'V', nullptr, nullptr},
    {"content-disposition", no_argument, OPT_CONTENT_DISPOSITION, "contentdisposition", "on"},
    {"keep-session-cookies", no_argument, OPT_KEEP_SESSION_COOKIES, "keepsessioncookies", "on"},
    {"no-cookies", no_argument, OPT_NO_COOKIES, "cookies", "off"},

    {"accept", required_argument, 'A', "accept", nullptr},
    {"append-output", required_argument, 'a', "logfile", nullptr},
    {"backups", required_argument, OPT_BACKUPS, "backups", nullptr},
    {"base", required_argument, 'B', "base", nullptr},
    {"ca-certificate", required_argument, OPT_CA_CERTIFICATE, "cacertificate", nullptr},
    {"ca-directory", required_argument, OPT_CA_DIRECTORY, "cadirectory", nullptr},
    {"cache", required_argument, 'C', "cache", nullptr},
    {"cut-dirs", required_argument, OPT_CUT_DIRS, "cutdirs", nullptr},
    {"delete-after", no_argument, OPT_DELETE_AFTER, "deleteafter", "on"},
    {"directory-prefix", required_argument, 'P', "dirprefix", nullptr},
    {"domains", required_argument, 'D', "domains", nullptr},
    {"dot-style", required_argument, OPT_DOT_STYLE, "dotstyle", nullptr},
    {"execute", required_argument, 'e', nullptr, nullptr},
    {"exclude-directories", required_argument, 'X', "excludedirectories", nullptr},
    {"exclude-domains", required_argument, OPT_EXCLUDE_DOMAINS, "excludedomains", nullptr},
    {"glob", required_argument, 'g', "glob", nullptr},
    {"header", required_argument, OPT_HEADER, "header", nullptr},
    {"htmlify", required_argument, OPT_HTMLIFY, "htmlify", nullptr},
    {"http-passwd", required_argument, OPT_HTTP_PASSWD, "httppasswd", nullptr},
    {"http-user", required_argument, OPT_HTTP_USER, "httpuser", nullptr},
    {"include-directories", required_argument, 'I', "includedirectories", nullptr},
    {"input-file", required_argument, 'i', "input", nullptr},
    {"jobs", required_argument, 'j', "jobs", nullptr},
    {"level", required_argument, 'l', "reclevel", nullptr},
    {"no", required_argument, 'n', nullptr, nullptr},
    {"output-document", required_argument, 'O', "outputdocument", nullptr},
    {"output-file", required_argument, 'o', "logfile", nullptr},
    {"progress", required_argument, OPT_PROGRESS, "progress", nullptr},
    {"proxy", required_argument, 'Y', "useproxy", nullptr},
    {"proxy-passwd", required_argument, OPT_PROXY_PASSWD, "proxypasswd", nullptr},
    {"proxy-user", required_argument, OPT_PROXY_USER, "proxyuser", nullptr},
    {"quota", required_argument, 'Q', "quota", nullptr},
    {"reject", required_argument, 'R', "reject", nullptr},
    {"timeout", required_argument, 'T', "timeout", nullptr},
    {"tries", required_argument, 't', "tries", nullptr},
    {"user-agent", required_argument, 'U', "useragent", nullptr},
    {"use-proxy", required_argument, 'Y', "useproxy", nullptr},
    {"wait", required_argument, 'w', "wait", nullptr},
    {"compression", required_argument, OPT_COMPRESSION, "compression", nullptr},
    {"connect-timeout", required_argument, OPT_CONNECT_TIMEOUT, "connecttimeout", nullptr},
    {"limit-rate", required_argument, OPT_LIMIT_RATE, "limitrate", nullptr},
    {"load-cookies", required_argument, OPT_LOAD_COOKIES, "loadcookies", nullptr},
    {"max-redirect", required_argument, OPT_MAX_REDIRECT, "maxredirect", nullptr},
    {"read-timeout", required_argument, OPT_READ_TIMEOUT, "readtimeout", nullptr},
    {"save-cookies", required_argument, OPT_SAVE_COOKIES, "savecookies", nullptr},
};
// Taken from the table itself, so the scanner's table below grows with it. The pinned count makes
// adding or dropping a row a deliberate change in two places.
constexpr size_t noptions = sizeof(option_rows) / sizeof(option_rows[0]);
static_assert(noptions == 83);

// The rows as the scanner wants them, closed by the all-zero row.
constexpr std::array<option, noptions + 1> long_options = [] {
  // Value initialisation zeroes all the entries. The loop fills the first 83 of 84, and the last
  // stays zero, which is how getopt_long finds the end of the table.
  std::array<option, noptions + 1> table{};
  // The null third field is the flag pointer: with it null, getopt_long returns the code instead
  // of storing it somewhere and returning 0.
  for (size_t i = 0; i < noptions; ++i)
    table[i] = {option_rows[i].name, option_rows[i].has_arg, nullptr, option_rows[i].code};
  return table;
}();

// The first row with this code (two codes have two names), or null for a code the scanner
// returns for a rejected option.
const option_row *row_for(int code) {
  // Rows that share a code must agree in command and value, because only the first is found:
  // --use-proxy=off is applied through the row of "proxy", and --force-hier through that of
  // "force-directories".
  for (const option_row &row : option_rows)
    if (row.code == code) return &row;
  return nullptr;
}

// The stream is a parameter because help that was asked for belongs on standard output, while
// usage shown after a rejected option goes to standard error, out of the way of documents written
// with -O -.
void print_usage(FILE *out = stdout) {
  fprintf(out, "Usage: %s [OPTION]... [URL]...\n", exec_name.c_str());
}

void print_try_help(FILE *out = stdout) {
  print_usage(out);
  fprintf(out, "\n");
  fprintf(out, "Try `%s --help' for more options.\n", exec_name.c_str());
}

// Being noreturn, it lets its case in the scanning loop stand without a break. The option texts
// are literals apart from option_rows, so a new option has to be described here by hand.
[[noreturn]] void print_help() {
  printf("Zorp Vorn %s, a non-interactive network retriever.\n", version_string);
  print_usage();
  fputs("\nMandatory arguments to long options are mandatory for short options too.\n\n",
        stdout);
  fputs("Startup:\n  -V,  --version           display the version of Vorn and exit.\n  -h,  --help              print this help.\n  -b,  --background        go to background after startup.\n  -e,  --execute=COMMAND   execute a `.vornrc' command.\n  -E,  --email-address     print the mail address of anonymous FTP and exit.\n  -n,  --no=LETTERS        one -n option per letter (-nvd is -nv -nd).\n\n",
        stdout);
  fputs("Logging and input file:\n  -o,  --output-file=FILE     log messages to FILE.\n  -a,  --append-output=FILE   append messages to FILE.\n  -d,  --debug                print debug output.\n  -q,  --quiet                quiet (no output).\n  -v,  --verbose              be verbose (this is the default).\n  -nv, --non-verbose          turn off verboseness, without being quiet.\n  -i,  --input-file=FILE      read URL-s from file.\n  -F,  --force-html           treat input file as HTML.\n  -B,  --base=URL             prepend URL to relative links in -F -i file.\n\n",
        stdout);
  fputs("Download:\n  -t,  --tries=NUMBER           set number of retries to NUMBER (0 unlimits).\n  -O   --output-document=FILE   write documents to FILE.\n  -nc, --no-clobber             don't clobber existing files.\n       --backups=NUMBER         keep NUMBER backups of an overwritten file.\n  -c,  --continue               restart getting an existing file.\n       --dot-style=STYLE        set retrieval display style.\n       --progress=bar/none      progress bar on a terminal, or none.\n  -N,  --timestamping           don't retrieve files if older than local.\n  -S,  --server-response        print server response.\n       --spider                 don't download anything.\n  -T,  --timeout=SECONDS        set the read timeout to SECONDS.\n  -w,  --wait=SECONDS           wait SECONDS between retrievals.\n  -Y,  --proxy=on/off           turn proxy on or off.\n  -Y,  --use-proxy=on/off       the same as --proxy.\n  -Q,  --quota=NUMBER           set retrieval quota to NUMBER.\n  -j,  --jobs=NUMBER            run up to NUMBER retrievals at once.\n\n",
        stdout);
  fputs("Directories:\n  -nd  --no-directories            don't create directories.\n  -x,  --force-directories         force creation of directories.\n  -x,  --force-hier                the same as --force-directories.\n  -nH, --no-host-directories       don't create host directories.\n  -P,  --directory-prefix=PREFIX   save files to PREFIX/...\n       --cut-dirs=NUMBER           ignore NUMBER remote directory components.\n\n",
        stdout);
  fputs("HTTP options:\n       --http-user=USER      set http user to USER.\n       --http-passwd=PASS    set http password to PASS.\n  -C,  --cache=on/off        (dis)allow server-cached data (normally allowed).\n       --ignore-length       ignore `Content-Length' header field.\n       --header=STRING       insert STRING among the headers.\n       --proxy-user=USER     set USER as proxy username.\n       --proxy-passwd=PASS   set PASS as proxy password.\n  -s,  --save-headers        save the HTTP headers to file.\n  -U,  --user-agent=AGENT    identify as AGENT instead of Vorn/VERSION.\n       --no-keep-alive       one connection per request.\n\n",
        stdout);
  fputs("Time-outs, redirections and rate:\n       --connect-timeout=SECONDS   bound each connection attempt to SECONDS.\n       --read-timeout=SECONDS      bound each wait for data to SECONDS.\n       --max-redirect=NUMBER       follow at most NUMBER redirections (20).\n       --limit-rate=RATE           limit the transfer rate to RATE bytes a second.\n\n",
        stdout);
  fputs("HTTP cookies, compression and names:\n       --load-cookies=FILE       load cookies from FILE (cookies.txt) first.\n       --save-cookies=FILE       save the cookies to FILE at the end.\n       --keep-session-cookies    save the session cookies too.\n       --no-cookies              neither take nor send cookies.\n       --compression=TYPE        ask for compressed bodies: auto, gzip or none.\n       --content-disposition     name files as Content-Disposition says.\n\n",
        stdout);
  fputs("HTTPS options:\n       --no-check-certificate   don't verify the server's certificate.\n       --ca-certificate=FILE    trust the CA certificates in FILE.\n       --ca-directory=DIR       trust the CA certificates in DIR.\n\n",
        stdout);
  fputs("FTP options:\n       --retr-symlinks   retrieve FTP symbolic links.\n  -g,  --glob=on/off     turn file name globbing on or off.\n       --htmlify=on/off  write an HTML index of a directory listing.\n       --passive-ftp     use the \"passive\" transfer mode.\n\n",
        stdout);
  fputs("Network:\n  -4,  --inet4-only   connect to IPv4 addresses only.\n  -6,  --inet6-only   connect to IPv6 addresses only.\n\n",
        stdout);
  fputs("Recursive retrieval:\n  -r,  --recursive             recursive web-suck -- use with care!.\n  -l,  --level=NUMBER          maximum recursion depth (0 to unlimit).\n       --delete-after          delete downloaded files.\n  -k,  --convert-links         convert non-relative links to relative.\n  -m,  --mirror                turn on options suitable for mirroring.\n  -nr, --dont-remove-listing   don't remove `.listing' files.\n\n",
        stdout);
  fputs("Recursive accept/reject:\n  -A,  --accept=LIST                list of accepted extensions.\n  -R,  --reject=LIST                list of rejected extensions.\n  -D,  --domains=LIST               list of accepted domains.\n       --exclude-domains=LIST       comma-separated list of rejected domains.\n  -L,  --relative                   follow relative links only.\n       --follow-ftp                 follow FTP links from HTML documents.\n  -H,  --span-hosts                 go to foreign hosts when recursive.\n  -I,  --include-directories=LIST   list of allowed directories.\n  -X,  --exclude-directories=LIST   list of excluded directories.\n  -nh, --no-host-lookup             don't DNS-lookup hosts.\n  -np, --no-parent                  don't ascend to the parent directory.\n\n",
        stdout);
  fputs("Mail bug reports and suggestions to <vorn-bugs@vorn.invalid>.\n", stdout);
  exit(0);
}

// What this build holds and which libraries it loaded, each from the library itself:
// "+ftp +https +ipv6 +opie +cookies +gzip +br (OpenSSL 3.0.15, zlib 1.2.13, ...)".
std::string features_line() {
  // An empty version string counts as a missing library: without a TLS version the line says
  // -https and the list leaves that library out. A missing psl library only drops its entry, since
  // it has no plus or minus mark.
  const std::string ssl = tls_library_version(), psl = psl_version();
  std::string line = "+ftp ";
  line += ssl.empty() ? "-https" : "+https";
  line += " +ipv6 +opie +cookies +gzip";
  line += brotli_available() ? " +br" : " -br";
  std::string libs;
  // Puts the comma before each name but the first, so the order of the calls is the order printed.
  // zlib is added unconditionally, so the parentheses are never empty.
  const auto add = [&libs](const std::string &name) {
    if (!libs.empty()) libs += ", ";
    libs += name;
  };
  if (!ssl.empty()) add(ssl);
  add("zlib " + zlib_library_version());
  if (!psl.empty()) add("libpsl " + psl);
  if (brotli_available()) add("brotli " + brotli_library_version());
  return line + " (" + libs + ")";
}

[[noreturn]] void print_version() {
  printf("Zorp Vorn %s\n\n", version_string);
  fputs("Copyright (C) the Vorn developers.\n"
        "Vorn is free software: the terms under which it may be copied and\n"
        "changed come with its source code. It comes with no warranty, to the\n"
        "extent permitted by law, not even for merchantability or fitness for\n"
        "a particular purpose.\n",
        stdout);
  fputs("\nWritten by the Vorn developers.\n", stdout);
  printf("%s\n", features_line().c_str());
  exit(0);
}

// Applies one option's command. A bad value has printed the handler's message; the run
// ends there, before anything is retrieved with a setting the user did not ask for.
void apply(const char *com, const char *val) {
  // Exiting here means that a caller never sees a failure and needs no check of its own.
  if (!setval(com, val)) exit(1);
}

// The letters of -n, each an option of its own.
struct no_letter {
  char letter;
  const char *command, *value;
};
// Each entry repeats the command and value of a long option: -nd does what --no-directories does,
// and -nr what --dont-remove-listing does. A change to one of those rows has to be made here as
// well.
constexpr no_letter no_letters[] = {
    {'H', "addhostdir", "off"},   {'c', "noclobber", "on"}, {'d', "dirstruct", "off"},
    {'h', "simplehostcheck", "on"}, {'p', "noparent", "on"}, {'r', "removelisting", "off"},
    {'v', "verbose", "off"},
};

void apply_no_letters(const char *letters) {
  // The scanner passes what follows -n as one text: -nvd arrives as "vd" and turns verbose off,
  // then dirstruct off. An empty text, as from --no=, applies nothing.
  for (const char *p = letters; *p; ++p) {
    const no_letter *hit = std::find_if(std::begin(no_letters), std::end(no_letters),
                                        [p](const no_letter &l) { return l.letter == *p; });
    // Letters before the unknown one have been applied already, which does no harm because the
    // process ends here and nothing has been retrieved.
    if (hit == std::end(no_letters)) {
      fprintf(stderr, "%s: illegal option -- `-n%c'\n", exec_name.c_str(), *p);
      print_try_help(stderr);
      exit(1);
    }
    apply(hit->command, hit->value);
  }
}

// Runs one startup-file command given with -e. It is applied at its place in the scan, so an
// option further right that sets the same plain value comes after it.
void apply_execute(const char *line) {
  std::string com, val;
  // com and val are read only for outcome 1. A blank or comment line is passed over without an
  // error and the scan goes on.
  switch (parse_line(line, com, val)) {
    case 0:
      fprintf(stderr, "%s: %s: invalid command\n", exec_name.c_str(), line);
      exit(1);
    case 1:
      if (!setval(com.c_str(), val.c_str())) exit(1);
      break;
    default:  // blank or comment
      break;
  }
}

// Built as constants rather than in the handler: formatting is not safe inside one.
const char hup_message[] = "SIGHUP received, redirecting output to `%s'.\n";
const char usr1_message[] = "SIGUSR1 received, redirecting output to `%s'.\n";
const char other_message[] = "WTF?! received, redirecting output to `%s'.\n";

void install_redirect_handler(int sig) {
  struct sigaction sa = {};
  sa.sa_handler = redirect_output_signal;
  // No further signals are blocked while the handler runs; the signal being handled is held back
  // by the system itself, as SA_NODEFER is not set.
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // a transfer's read or write must not fail because of it
  sigaction(sig, &sa, nullptr);
}

void install_signals() {
  struct sigaction old = {};
  // A SIGHUP that was ignored at the start, as under nohup, stays ignored: the run then outlives
  // its terminal without its output being redirected. SIGUSR1 is only sent on purpose, so its
  // handler is installed unconditionally.
  if (sigaction(SIGHUP, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
    install_redirect_handler(SIGHUP);
  install_redirect_handler(SIGUSR1);
  // Writing to a connection the peer has closed then fails with EPIPE, which the writer can
  // handle, instead of ending the whole process.
  signal(SIGPIPE, SIG_IGN);
}

// Closes the output document after the last retrieval. Buffered data reaches the file
// only now, so a full disk may first show here; that must not end as a success.
bool finish_output_document() {
  // Without -O there is no stream and nothing that could fail.
  if (!run.output.stream) return true;
  if (run.output.stream.close() != 0) {
    // errno must still be the one left by close, so nothing may come between the two.
    // outputdocument is set whenever a stream exists, because open_output_document opens one only
    // for that setting.
    logprintf(ALWAYS_SHOWN, "%s: %s\n", opt.outputdocument->c_str(), strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

// Returns the URLs and leaves everything else in the settings; append_log is the one option result
// that has no setting. It does not return after a wrong command line, nor after -h, -V or -E:
// those end the process here.
std::vector<std::string> process_command_line(int argc, char **argv, int *append_log) {
  // Messages use the last component only: /usr/bin/vorn becomes vorn. A caller may pass no argv[0]
  // at all, and then the name stays as it was.
  if (argc > 0 && argv[0]) {
    const char *slash = strrchr(argv[0], '/');
    exec_name = slash ? slash + 1 : argv[0];
  }
  // Comes before the scan, so that the options are applied on top of the settings it leaves. The
  // name is set even earlier, for messages printed on the way.
  initialize();
  *append_log = 0;

  // glibc starts the scanner afresh, internal state included, only for optind 0; with 1
  // a second run in the process would go on from where the first stopped.
  optind = 0;
  int c;
  // glibc takes an exact long name before it considers abbreviations, so --no=d is recognised
  // although many other names begin with "no".
  while ((c = getopt_long(argc, argv, short_options, long_options.data(), nullptr)) != -1) {
    switch (c) {
      case 'E':
        printf("%s\n", ftp_getaddress());
        exit(0);
      // This case and the next need no break, as both functions end the process.
      case 'h': print_help();
      case 'V': print_version();
      // Accepted and without effect. It has no row, so without this case the default branch would
      // reject it as unknown.
      case 'W': break;
      case 'e': apply_execute(optarg); break;
      case 'n': apply_no_letters(optarg); break;
      default: {
        const option_row *row = row_for(c);
        if (!row) {  // rejected by the scanner, which has said why on the standard error stream
          // Nothing was done, and a script must be able to see that.
          print_try_help(stderr);
          exit(1);
        }
        // A fixed value in the row wins over the argument: -q applies quiet with "on", while -Y
        // off has a null value there and passes on its own "off".
        apply(row->command, row->value ? row->value : optarg);
        // -a and -o both set logfile, and only this flag tells them apart. --append-output returns
        // the same code and is covered too.
        if (c == 'a') *append_log = 1;
      }
    }
  }

  // A verbose still at -1 was not set by anything, so it becomes the opposite of quiet. This has
  // to come before the next check: -q alone gives 0 and passes, whereas -1 would count as true and
  // clash with quiet.
  if (opt.verbose == -1) opt.verbose = !opt.quiet;
  if (opt.verbose && opt.quiet) {
    printf("Can't be verbose and quiet at the same time.\n");
    print_usage();
    exit(1);
  }
  // The two ask for opposite things when a local file exists: one may replace it by a newer
  // document, the other must leave it alone. The check follows the whole scan, so the order of the
  // options does not matter.
  if (opt.timestamping && opt.noclobber) {
    printf("Can't timestamp and not clobber old files at the same time.\n");
    print_usage();
    exit(1);
  }
  // The scanner moves arguments that are not options behind the others, so "vorn URL -q" leaves
  // the URL at optind as well. With POSIXLY_CORRECT set it stops at the first such argument, and a
  // -q after it would be taken as a URL.
  std::vector<std::string> urls(argv + optind, argv + argc);
  // An input file can supply the URLs, so an empty list is an error only without one.
  if (urls.empty() && !opt.input) {
    printf("%s: missing URL\n", exec_name.c_str());
    print_try_help();
    exit(1);
  }
  return urls;
}

void open_output_document() {
  // Assigning a fresh record also drops the reader and the document position, which belong to the
  // previous stream.
  run.output = output_document();
  if (!opt.outputdocument) return;
  const char *name = opt.outputdocument->c_str();
  // regular stays 0 here even when standard output is redirected to a file, so the output_doc_
  // functions neither measure it, cut it back nor read it again.
  if (*opt.outputdocument == "-") {
    run.output.stream = stdio_file(stdout);
    return;
  }
  // With -c a kept partial file is continued: appending keeps its bytes, and its size is
  // where the transfer restarts. Anything but a regular file is opened as usual.
  struct stat st;
  // Asked before the open, because opening creates a missing file and could no longer show whether
  // there was something to continue.
  bool keep = opt.alwaysrest && stat(name, &st) == 0 && S_ISREG(st.st_mode);
  // "wb" empties an existing file at once, so the choice of mode decides whether a partial
  // document survives.
  FILE *fp = fopen(name, keep ? "ab" : "wb");
  if (!fp) {
    perror(name);
    exit(1);
  }
  run.output.stream = stdio_file(fp);
  // The open descriptor is asked, not the name: this covers a file just created and tells devices
  // and pipes apart, which cannot be cut back. It must be set before the first output_doc_begin,
  // which takes seekable from it.
  run.output.regular = fstat(fileno(fp), &st) == 0 && S_ISREG(st.st_mode);
  // With -c and an existing file of 500 bytes this is 1, and output_doc_begin takes those 500 as
  // already written, starting at 0. With -c and no such file it is 0, and the document begins like
  // any other.
  run.output.continued = keep && run.output.regular;
}

int text_main(int argc, char **argv) {
  install_new_handler();
  // Needed before the options are read, so that nothing of an earlier run in the same process
  // reaches this one.
  begin_run();
  int append_log;
  std::vector<std::string> urls = process_command_line(argc, argv, &append_log);

  // Placed after the options, so that a wrong command line still shows its message and exit status
  // to the caller, and before the log, the output document and the signal handlers are set up.
  if (opt.background) fork_to_background();
  log_init(opt.logfile ? opt.logfile->c_str() : nullptr, append_log);
  debug_logprintf("DEBUG output created by Vorn %s on %s.\n\n", version_string, "");
  // Has to precede the first retrieval, which looks at run.output to decide where its document
  // goes.
  open_output_document();
  install_signals();
  load_run_cookies();
  // The rate limit is shared with every worker: its mapping is made before any is forked.
  begin_run_rate_limit(opt.limitrate);

  // The third member, retrieve_list, stays null here, which stands for retrieving a list one URL
  // after another.
  run.walk = {recursive_reset, recursive_retrieve};
  // Set before the first retrieval, since it tells whether keeping a connection open can pay off.
  // A single URL without -i or -r gives false, and parallel retrieval is then not started either.
  run.several_urls = urls.size() > 1 || opt.input || opt.recursive;
  recursive_reset();
  retr_code status = RETRDONE;
  // Several retrievals at once (with -j), when there is more than one to make.
  if (run.several_urls) parallel_begin();
  if (!urls.empty()) status = retrieve_urls(urls, false, nullptr);
  if (opt.input) {
    // Stays 0 when the file yields no URL, which is reported in the log but does not by itself
    // change the status.
    int count = 0;
    status = retrieve_from_file(opt.input->c_str(), opt.forcehtml, &count);
    if (!count) logprintf(UNLESS_QUIET, "No URLs found in %s.\n", opt.input->c_str());
  }
  // Reached also when parallel_begin was not called, so it has to accept that. It comes before the
  // output document is closed and the totals are printed, as both need the retrievals finished.
  parallel_end();
  // cleanup would close the stream as well, but it returns nothing, so a failure of that late
  // write would be lost to the exit status.
  if (!finish_output_document()) status = FILEWRITEFAIL;
  // Cookies asked to be saved and not saved make a failed run, like a document not written.
  if (!save_run_cookies()) status = FILEWRITEFAIL;

  // One plain URL prints no summary. An input file alone gets one only if bytes arrived, while a
  // walk or several URLs on the command line get it even for 0 bytes.
  if (opt.recursive || urls.size() > 1 || (opt.input && run.downloaded != 0)) {
    // legible and time_str share no buffer, so both may stand in one call.
    logprintf(UNLESS_QUIET, "\nFINISHED --%s--\nDownloaded: %s bytes in %ld files\n",
              time_str(nullptr), legible(run.downloaded), run.numfiles);
    // The quota has to be passed, not just reached: with a quota of 1000, a total of 1000 prints
    // nothing and 1001 prints the line. A quota of 0 means none.
    if (quota_exceeded())
      logprintf(UNLESS_QUIET, "Download quota (%s bytes) EXCEEDED!\n", legible(opt.quota));
  }
  // Waits until all retrievals are over, since whether a link can point to a local file depends on
  // which documents were saved in the end. It needs the lists in run.recursion, so it cannot move
  // behind cleanup.
  if (opt.convertlinks) convert_all_links();
  // Kept connections close while the log can still say so (debug).
  run.connections.clear();
  // A document that could not be written fails the run, also inside a walk that went on.
  const bool failed = status != RETRDONE || run.write_failed;
  // failed is worked out before this point because cleanup replaces the run record and releases
  // the settings: neither run nor opt tells anything about this run afterwards.
  log_close();
  cleanup();
  // The kind of failure is not passed on: whatever the retr_code, the caller sees 1.
  return failed ? 1 : 0;
}

void redirect_output_signal(int sig) {
  // Runs inside a signal handler, so only calls that POSIX permits there may be made on this path;
  // sigemptyset and sigaction are among them.
  install_redirect_handler(sig);
  // Passes one of the constant formats, whose storage lasts as long as the process, so the pointer
  // remains valid after the handler has returned.
  request_redirect_output(sig == SIGHUP    ? hup_message
                          : sig == SIGUSR1 ? usr1_message
                                           : other_message);
}

// Gives the option table to code outside this file without exposing option_row. The order is that
// of the rows, and options with two long names appear once for each name.
std::vector<option_description> describe_options() {
  std::vector<option_description> out;
  for (const option_row &row : option_rows) {
    // A code is a one-letter form only when the scanner knows it as one.
    bool letter = row.code > ' ' && row.code < 127 && strchr(short_options, row.code);
    // A code without a short form is reported as '\0'. The range test alone would not do: the
    // codes 33 to 38 lie above the space character, and only the search in short_options shows
    // that they are no letters.
    out.push_back({row.name, row.has_arg != no_argument, letter ? static_cast<char>(row.code) : '\0',
                   row.command, row.value});
  }
  return out;
}

// The same for the letters of -n, which the option rows show only as the single option "no" with
// an argument.
std::vector<no_letter_description> describe_no_letters() {
  std::vector<no_letter_description> out;
  for (const no_letter &l : no_letters) out.push_back({l.letter, l.command, l.value});
  return out;
}
