// The engine's command-line entry point: options, the retrieval of every URL, the summary.
#include "text_main.h"

#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "host.h"
#include "init.h"
#include "log.h"
#include "recur.h"
#include "retr.h"
#include "utils.h"
#include "vorn.h"

std::string exec_name = "vorn";
const char *const version_string = "1.5.2";

namespace {

const char short_options[] = "hVqvdksxmNWrHSLcFbEY:g:T:U:O:l:n:i:o:a:t:D:A:R:P:B:e:Q:X:I:w:";

// Codes of the long options without a short form.
enum {
  OPT_HTTP_USER = 1, OPT_HTTP_PASSWD, OPT_HEADER, OPT_SPIDER, OPT_NO_PARENT, OPT_DOT_STYLE,
  OPT_HTMLIFY, OPT_DELETE_AFTER, OPT_RETR_SYMLINKS, OPT_IGNORE_LENGTH, OPT_PASSIVE_FTP,
  OPT_EXCLUDE_DOMAINS, OPT_NO_CLOBBER, OPT_FOLLOW_FTP, OPT_PROXY_USER, OPT_PROXY_PASSWD,
  OPT_CUT_DIRS, OPT_NON_VERBOSE, OPT_NO_DIRECTORIES, OPT_NO_HOST_DIRECTORIES,
  OPT_DONT_REMOVE_LISTING, OPT_NO_HOST_LOOKUP, OPT_BACKUPS
};
static_assert(OPT_BACKUPS == 23);

const struct option long_options[] = {
    {"background", no_argument, nullptr, 'b'},
    {"continue", no_argument, nullptr, 'c'},
    {"convert-links", no_argument, nullptr, 'k'},
    {"debug", no_argument, nullptr, 'd'},
    {"dont-remove-listing", no_argument, nullptr, OPT_DONT_REMOVE_LISTING},
    {"email-address", no_argument, nullptr, 'E'},
    {"follow-ftp", no_argument, nullptr, OPT_FOLLOW_FTP},
    {"force-directories", no_argument, nullptr, 'x'},
    {"force-hier", no_argument, nullptr, 'x'},
    {"force-html", no_argument, nullptr, 'F'},
    {"help", no_argument, nullptr, 'h'},
    {"ignore-length", no_argument, nullptr, OPT_IGNORE_LENGTH},
    {"mirror", no_argument, nullptr, 'm'},
    {"no-clobber", no_argument, nullptr, OPT_NO_CLOBBER},
    {"no-directories", no_argument, nullptr, OPT_NO_DIRECTORIES},
    {"no-host-directories", no_argument, nullptr, OPT_NO_HOST_DIRECTORIES},
    {"no-host-lookup", no_argument, nullptr, OPT_NO_HOST_LOOKUP},
    {"no-parent", no_argument, nullptr, OPT_NO_PARENT},
    {"non-verbose", no_argument, nullptr, OPT_NON_VERBOSE},
    {"passive-ftp", no_argument, nullptr, OPT_PASSIVE_FTP},
    {"quiet", no_argument, nullptr, 'q'},
    {"recursive", no_argument, nullptr, 'r'},
    {"relative", no_argument, nullptr, 'L'},
    {"retr-symlinks", no_argument, nullptr, OPT_RETR_SYMLINKS},
    {"save-headers", no_argument, nullptr, 's'},
    {"server-response", no_argument, nullptr, 'S'},
    {"span-hosts", no_argument, nullptr, 'H'},
    {"spider", no_argument, nullptr, OPT_SPIDER},
    {"timestamping", no_argument, nullptr, 'N'},
    {"verbose", no_argument, nullptr, 'v'},
    {"version", no_argument, nullptr, 'V'},

    {"accept", required_argument, nullptr, 'A'},
    {"append-output", required_argument, nullptr, 'a'},
    {"backups", required_argument, nullptr, OPT_BACKUPS},
    {"base", required_argument, nullptr, 'B'},
    {"cache", required_argument, nullptr, 'C'},
    {"cut-dirs", required_argument, nullptr, OPT_CUT_DIRS},
    {"delete-after", no_argument, nullptr, OPT_DELETE_AFTER},
    {"directory-prefix", required_argument, nullptr, 'P'},
    {"domains", required_argument, nullptr, 'D'},
    {"dot-style", required_argument, nullptr, OPT_DOT_STYLE},
    {"execute", required_argument, nullptr, 'e'},
    {"exclude-directories", required_argument, nullptr, 'X'},
    {"exclude-domains", required_argument, nullptr, OPT_EXCLUDE_DOMAINS},
    {"glob", required_argument, nullptr, 'g'},
    {"header", required_argument, nullptr, OPT_HEADER},
    {"htmlify", required_argument, nullptr, OPT_HTMLIFY},
    {"http-passwd", required_argument, nullptr, OPT_HTTP_PASSWD},
    {"http-user", required_argument, nullptr, OPT_HTTP_USER},
    {"include-directories", required_argument, nullptr, 'I'},
    {"input-file", required_argument, nullptr, 'i'},
    {"level", required_argument, nullptr, 'l'},
    {"no", required_argument, nullptr, 'n'},
    {"output-document", required_argument, nullptr, 'O'},
    {"output-file", required_argument, nullptr, 'o'},
    {"proxy", required_argument, nullptr, 'Y'},
    {"proxy-passwd", required_argument, nullptr, OPT_PROXY_PASSWD},
    {"proxy-user", required_argument, nullptr, OPT_PROXY_USER},
    {"quota", required_argument, nullptr, 'Q'},
    {"reject", required_argument, nullptr, 'R'},
    {"timeout", required_argument, nullptr, 'T'},
    {"tries", required_argument, nullptr, 't'},
    {"user-agent", required_argument, nullptr, 'U'},
    {"use-proxy", required_argument, nullptr, 'Y'},
    {"wait", required_argument, nullptr, 'w'},
    {nullptr, 0, nullptr, 0},
};
static_assert(sizeof(long_options) / sizeof(long_options[0]) == 65 + 1);

void print_usage() { printf("Usage: %s [OPTION]... [URL]...\n", exec_name.c_str()); }

void print_try_help() {
  print_usage();
  printf("\n");
  printf("Try `%s --help' for more options.\n", exec_name.c_str());
}

[[noreturn]] void print_help() {
  printf("Zorp Vorn %s, a non-interactive network retriever.\n", version_string);
  print_usage();
  fputs("\nMandatory arguments to long options are mandatory for short options too.\n\n",
        stdout);
  fputs("Startup:\n  -V,  --version           display the version of Vorn and exit.\n  -h,  --help              print this help.\n  -b,  --background        go to background after startup.\n  -e,  --execute=COMMAND   execute a `.vornrc' command.\n\n",
        stdout);
  fputs("Logging and input file:\n  -o,  --output-file=FILE     log messages to FILE.\n  -a,  --append-output=FILE   append messages to FILE.\n  -d,  --debug                print debug output.\n  -q,  --quiet                quiet (no output).\n  -v,  --verbose              be verbose (this is the default).\n  -nv, --non-verbose          turn off verboseness, without being quiet.\n  -i,  --input-file=FILE      read URL-s from file.\n  -F,  --force-html           treat input file as HTML.\n\n",
        stdout);
  fputs("Download:\n  -t,  --tries=NUMBER           set number of retries to NUMBER (0 unlimits).\n  -O   --output-document=FILE   write documents to FILE.\n  -nc, --no-clobber             don't clobber existing files.\n  -c,                 restart getting an existing file.\n       --dot-style=STYLE        set retrieval display style.\n  -N,  --timestamping           don't retrieve files if older than local.\n  -S,  --server-response        print server response.\n       --spider                 don't download anything.\n  -T,  --timeout=SECONDS        set the read timeout to SECONDS.\n  -w,  --wait=SECONDS           wait SECONDS between retrievals.\n  -Y,  --proxy=on/off           turn proxy on or off.\n  -Q,  --quota=NUMBER           set retrieval quota to NUMBER.\n\n",
        stdout);
  fputs("Directories:\n  -nd  --no-directories            don't create directories.\n  -x,  --force-directories         force creation of directories.\n  -nH, --no-host-directories       don't create host directories.\n  -P,  --directory-prefix=PREFIX   save files to PREFIX/...\n       --cut-dirs=NUMBER           ignore NUMBER remote directory components.\n\n",
        stdout);
  fputs("HTTP options:\n       --http-user=USER      set http user to USER.\n       --http-passwd=PASS    set http password to PASS.\n  -C,  --cache=on/off        (dis)allow server-cached data (normally allowed).\n       --ignore-length       ignore `Content-Length' header field.\n       --header=STRING       insert STRING among the headers.\n       --proxy-user=USER     set USER as proxy username.\n       --proxy-passwd=PASS   set PASS as proxy password.\n  -s,  --save-headers        save the HTTP headers to file.\n  -U,  --user-agent=AGENT    identify as AGENT instead of Vorn/VERSION.\n\n",
        stdout);
  fputs("FTP options:\n       --retr-symlinks   retrieve FTP symbolic links.\n  -g,  --glob=on/off     turn file name globbing on or off.\n       --passive-ftp     use the \"passive\" transfer mode.\n\n",
        stdout);
  fputs("Recursive retrieval:\n  -r,  --recursive             recursive web-suck -- use with care!.\n  -l,  --level=NUMBER          maximum recursion depth (0 to unlimit).\n       --delete-after          delete downloaded files.\n  -k,  --convert-links         convert non-relative links to relative.\n  -m,  --mirror                turn on options suitable for mirroring.\n  -nr, --dont-remove-listing   don't remove `.listing' files.\n\n",
        stdout);
  fputs("Recursive accept/reject:\n  -A,  --accept=LIST                list of accepted extensions.\n  -R,  --reject=LIST                list of rejected extensions.\n  -D,  --domains=LIST               list of accepted domains.\n       --exclude-domains=LIST       comma-separated list of rejected domains.\n  -L,  --relative                   follow relative links only.\n       --follow-ftp                 follow FTP links from HTML documents.\n  -H,  --span-hosts                 go to foreign hosts when recursive.\n  -I,  --include-directories=LIST   list of allowed directories.\n  -X,  --exclude-directories=LIST   list of excluded directories.\n  -nh, --no-host-lookup             don't DNS-lookup hosts.\n  -np, --no-parent                  don't ascend to the parent directory.\n\n",
        stdout);
  fputs("Mail bug reports and suggestions to <vorn-bugs@vorn.invalid>.\n", stdout);
  exit(0);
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
  exit(0);
}

// Applies one option's command. A bad value has already printed the handler's message and
// the run goes on with the previous value, so the result is not needed here.
void apply(const char *com, const char *val) { (void)setval(com, val); }

void apply_no_letters(const char *letters) {
  for (const char *p = letters; *p; ++p) {
    switch (*p) {
      case 'H': apply("addhostdir", "off"); break;
      case 'c': apply("noclobber", "on"); break;
      case 'd': apply("dirstruct", "off"); break;
      case 'h': apply("simplehostcheck", "on"); break;
      case 'p': apply("noparent", "on"); break;
      case 'r': apply("removelisting", "off"); break;
      case 'v': apply("verbose", "off"); break;
      default:
        printf("%s: illegal option -- `-n%c'\n", exec_name.c_str(), *p);
        print_try_help();
        exit(1);
    }
  }
}

void apply_execute(const char *line) {
  std::string com, val;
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
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // a transfer's read or write must not fail because of it
  sigaction(sig, &sa, nullptr);
}

void install_signals() {
  struct sigaction old = {};
  if (sigaction(SIGHUP, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
    install_redirect_handler(SIGHUP);
  install_redirect_handler(SIGUSR1);
  signal(SIGPIPE, SIG_IGN);
}

// Closes the output document after the last retrieval. Buffered data reaches the file
// only now, so a full disk may first show here; that must not end as a success.
bool finish_output_document() {
  FILE *fp = opt.outputstream;
  if (!fp) return true;
  opt.outputstream = nullptr;
  int failed = fp == stdout ? fflush(stdout) : fclose(fp);
  if (failed) {
    logprintf(ALWAYS_SHOWN, "%s: %s\n", opt.outputdocument->c_str(), strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> process_command_line(int argc, char **argv, int *append_log) {
  if (argc > 0 && argv[0]) {
    const char *slash = strrchr(argv[0], '/');
    exec_name = slash ? slash + 1 : argv[0];
  }
  initialize();
  *append_log = 0;

  // glibc starts the scanner afresh, internal state included, only for optind 0; with 1
  // a second run in the process would go on from where the first stopped.
  optind = 0;
  int c;
  while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
    switch (c) {
      case 'b': apply("background", "on"); break;
      case 'c': apply("continue", "on"); break;
      case 'k': apply("convertlinks", "on"); break;
      case 'd': apply("debug", "on"); break;
      case OPT_DONT_REMOVE_LISTING: apply("removelisting", "off"); break;
      case 'E':
        printf("%s\n", ftp_getaddress());
        exit(0);
      case OPT_FOLLOW_FTP: apply("followftp", "on"); break;
      case 'x': apply("dirstruct", "on"); break;
      case 'F': apply("forcehtml", "on"); break;
      case 'h': print_help();
      case OPT_IGNORE_LENGTH: apply("ignorelength", "on"); break;
      case 'm': apply("mirror", "on"); break;
      case OPT_NO_CLOBBER: apply("noclobber", "on"); break;
      case OPT_NO_DIRECTORIES: apply("dirstruct", "off"); break;
      case OPT_NO_HOST_DIRECTORIES: apply("addhostdir", "off"); break;
      case OPT_NO_HOST_LOOKUP: apply("simplehostcheck", "on"); break;
      case OPT_NO_PARENT: apply("noparent", "on"); break;
      case OPT_NON_VERBOSE: apply("verbose", "off"); break;
      case OPT_PASSIVE_FTP: apply("passiveftp", "on"); break;
      case 'q': apply("quiet", "on"); break;
      case 'r': apply("recursive", "on"); break;
      case 'L': apply("relativeonly", "on"); break;
      case OPT_RETR_SYMLINKS: apply("retrsymlinks", "on"); break;
      case 's': apply("saveheaders", "on"); break;
      case 'S': apply("serverresponse", "on"); break;
      case 'H': apply("spanhosts", "on"); break;
      case OPT_SPIDER: apply("spider", "on"); break;
      case 'N': apply("timestamping", "on"); break;
      case 'v': apply("verbose", "on"); break;
      case 'V': print_version();
      case 'W': break;

      case 'A': apply("accept", optarg); break;
      case 'a':
        apply("logfile", optarg);
        *append_log = 1;
        break;
      case OPT_BACKUPS: apply("backups", optarg); break;
      case 'B': apply("base", optarg); break;
      case 'C': apply("cache", optarg); break;
      case OPT_CUT_DIRS: apply("cutdirs", optarg); break;
      case OPT_DELETE_AFTER: apply("deleteafter", "on"); break;
      case 'P': apply("dirprefix", optarg); break;
      case 'D': apply("domains", optarg); break;
      case OPT_DOT_STYLE: apply("dotstyle", optarg); break;
      case 'e': apply_execute(optarg); break;
      case 'X': apply("excludedirectories", optarg); break;
      case OPT_EXCLUDE_DOMAINS: apply("excludedomains", optarg); break;
      case 'g': apply("glob", optarg); break;
      case OPT_HEADER: apply("header", optarg); break;
      case OPT_HTMLIFY: apply("htmlify", optarg); break;
      case OPT_HTTP_PASSWD: apply("httppasswd", optarg); break;
      case OPT_HTTP_USER: apply("httpuser", optarg); break;
      case 'I': apply("includedirectories", optarg); break;
      case 'i': apply("input", optarg); break;
      case 'l': apply("reclevel", optarg); break;
      case 'n': apply_no_letters(optarg); break;
      case 'O': apply("outputdocument", optarg); break;
      case 'o': apply("logfile", optarg); break;
      case 'Y': apply("useproxy", optarg); break;
      case OPT_PROXY_PASSWD: apply("proxypasswd", optarg); break;
      case OPT_PROXY_USER: apply("proxyuser", optarg); break;
      case 'Q': apply("quota", optarg); break;
      case 'R': apply("reject", optarg); break;
      case 'T': apply("timeout", optarg); break;
      case 't': apply("tries", optarg); break;
      case 'U': apply("useragent", optarg); break;
      case 'w': apply("wait", optarg); break;

      default:  // rejected by the scanner, which has said why on the standard error stream
        print_try_help();
        exit(0);
    }
  }

  if (opt.verbose == -1) opt.verbose = !opt.quiet;
  if (opt.verbose && opt.quiet) {
    printf("Can't be verbose and quiet at the same time.\n");
    print_usage();
    exit(1);
  }
  if (opt.timestamping && opt.noclobber) {
    printf("Can't timestamp and not clobber old files at the same time.\n");
    print_usage();
    exit(1);
  }
  std::vector<std::string> urls(argv + optind, argv + argc);
  if (urls.empty() && !opt.input) {
    printf("%s: missing URL\n", exec_name.c_str());
    print_try_help();
    exit(1);
  }
  return urls;
}

void open_output_document() {
  output_stream_continued = 0;
  output_stream_regular = 0;
  if (!opt.outputdocument) return;
  const char *name = opt.outputdocument->c_str();
  if (*opt.outputdocument == "-") {
    opt.outputstream = stdout;
    return;
  }
  // With -c a kept partial file is continued: appending keeps its bytes, and its size is
  // where the transfer restarts. Anything but a regular file is opened as usual.
  struct stat st;
  bool keep = opt.alwaysrest && stat(name, &st) == 0 && S_ISREG(st.st_mode);
  FILE *fp = fopen(name, keep ? "ab" : "wb");
  if (!fp) {
    perror(name);
    exit(1);
  }
  opt.outputstream = fp;
  output_stream_regular = fstat(fileno(fp), &st) == 0 && S_ISREG(st.st_mode);
  output_stream_continued = keep && output_stream_regular;
}

int text_main(int argc, char **argv) {
  install_new_handler();
  int append_log;
  std::vector<std::string> urls = process_command_line(argc, argv, &append_log);

  if (opt.background) fork_to_background();
  log_init(opt.logfile ? opt.logfile->c_str() : nullptr, append_log);
  debug_logprintf("DEBUG output created by Vorn %s on %s.\n\n", version_string, "");
  open_output_document();
  install_signals();

  recursive_reset();
  retr_code status = RETRDONE;
  for (const std::string &url : urls) {
    opt_string filename, newloc;
    int dt = 0;
    status = retrieve_url(url.c_str(), &filename, &newloc, nullptr, &dt);
    // Without a local file there is no document to walk.
    if (opt.recursive && status == RETRDONE && (dt & DT_IS_HTML) && filename)
      status = recursive_retrieve(filename->c_str(), newloc ? newloc->c_str() : url.c_str());
  }
  if (opt.input) {
    int count = 0;
    status = retrieve_from_file(opt.input->c_str(), opt.forcehtml, &count);
    if (!count) logprintf(UNLESS_QUIET, "No URLs found in %s.\n", opt.input->c_str());
  }
  if (!finish_output_document()) status = FILEWRITEFAIL;

  if (opt.recursive || urls.size() > 1 || (opt.input && opt.downloaded != 0)) {
    // legible and time_str share no buffer, so both may stand in one call.
    logprintf(UNLESS_QUIET, "\nFINISHED --%s--\nDownloaded: %s bytes in %ld files\n",
              time_str(nullptr), legible(opt.downloaded), opt.numfiles);
    if (opt.quota && opt.downloaded > opt.quota)
      logprintf(UNLESS_QUIET, "Download quota (%s bytes) EXCEEDED!\n", legible(opt.quota));
  }
  if (opt.convertlinks) convert_all_links();
  log_close();
  cleanup();
  return status == RETRDONE ? 0 : 1;
}

void redirect_output_signal(int sig) {
  install_redirect_handler(sig);
  request_redirect_output(sig == SIGHUP    ? hup_message
                          : sig == SIGUSR1 ? usr1_message
                                           : other_message);
}
