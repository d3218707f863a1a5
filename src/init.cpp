// The settings record, the configuration command table with its value parsers, and the startup file.
#include "init.h"

#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base.h"

// Settings given as text end up in one global record, opt. A name and a value come from a line of
// the startup file or straight through setval; a binary search in a sorted table finds the row,
// and the row's handler parses the value. It stores the result at the place the row carries, or,
// when that is null, in fields of opt that the handler names itself. A handler returns 1 once the
// value is stored and 0 after reporting one it refuses. initialize sets the defaults before it
// runs the startup file, so the file's values replace them.
engine_options opt;

namespace {

struct command_entry {
  const char *name;
  void *place;
  command_handler handler;
};

// The rows are built through these so that a handler is never paired with a field of a
// type it does not write: each handler casts its place back to exactly one type.
constexpr command_entry flag_row(const char *n, int *p) { return {n, p, cmd_boolean}; }
// The compiler checks only that the field is a long; a new row must also name a handler that
// writes one: cmd_number, cmd_number_inf, cmd_bytes or cmd_time.
constexpr command_entry count_row(const char *n, long *p, command_handler h) { return {n, p, h}; }
constexpr command_entry text_row(const char *n, opt_string *p) { return {n, p, cmd_string}; }
constexpr command_entry list_row(const char *n, string_list *p, command_handler h) { return {n, p, h}; }
// The null place means that the handler ignores its third argument and writes to opt directly,
// often to several fields.
constexpr command_entry special_row(const char *n, command_handler h) { return {n, nullptr, h}; }

// Sorted by name without regard to case: find_command's binary search depends on it.
const command_entry commands[] = {
    list_row("accept", &opt.accept, cmd_vector),
    flag_row("addhostdir", &opt.addhostdir),
    flag_row("alwaysrest", &opt.alwaysrest),
    flag_row("background", &opt.background),
    count_row("backups", &opt.backups, cmd_number),
    text_row("base", &opt.base),
    text_row("cacertificate", &opt.cacertificate),
    flag_row("cache", &opt.cache),
    text_row("cadirectory", &opt.cadirectory),
    flag_row("checkcertificate", &opt.checkcertificate),
    special_row("compression", cmd_spec_compression),
    count_row("connecttimeout", &opt.connecttimeout, cmd_time),
    flag_row("contentdisposition", &opt.contentdisposition),
    flag_row("continue", &opt.alwaysrest),
    flag_row("convertlinks", &opt.convertlinks),
    flag_row("cookies", &opt.cookies),
    count_row("cutdirs", &opt.cutdirs, cmd_number),
    flag_row("debug", &opt.debug),
    flag_row("deleteafter", &opt.deleteafter),
    text_row("dirprefix", &opt.dirprefix),
    special_row("dirstruct", cmd_spec_dirstruct),
    list_row("domains", &opt.domains, cmd_vector),
    count_row("dotbytes", &opt.dotbytes, cmd_bytes),
    count_row("dotsinline", &opt.dotsinline, cmd_number),
    count_row("dotspacing", &opt.dotspacing, cmd_number),
    special_row("dotstyle", cmd_spec_dotstyle),
    list_row("excludedirectories", &opt.excludedirectories, cmd_directory_vector),
    list_row("excludedomains", &opt.excludedomains, cmd_vector),
    flag_row("followftp", &opt.followftp),
    flag_row("forcehtml", &opt.forcehtml),
    text_row("ftpproxy", &opt.ftpproxy),
    flag_row("glob", &opt.glob),
    special_row("header", cmd_spec_header),
    special_row("htmlify", cmd_spec_htmlify),
    text_row("httppasswd", &opt.httppasswd),
    text_row("httpproxy", &opt.httpproxy),
    text_row("httpsproxy", &opt.httpsproxy),
    text_row("httpuser", &opt.httpuser),
    flag_row("ignorelength", &opt.ignorelength),
    list_row("includedirectories", &opt.includedirectories, cmd_directory_vector),
    special_row("inet4only", cmd_spec_inet4only),
    special_row("inet6only", cmd_spec_inet6only),
    text_row("input", &opt.input),
    special_row("jobs", cmd_spec_jobs),
    flag_row("keepalive", &opt.keepalive),
    flag_row("keepsessioncookies", &opt.keepsessioncookies),
    flag_row("killlonger", &opt.killlonger),
    count_row("limitrate", &opt.limitrate, cmd_bytes),
    text_row("loadcookies", &opt.loadcookies),
    text_row("logfile", &opt.logfile),
    text_row("login", &opt.login),
    count_row("maxredirect", &opt.maxredirect, cmd_number),
    special_row("mirror", cmd_spec_mirror),
    flag_row("netrc", &opt.netrc),
    flag_row("noclobber", &opt.noclobber),
    flag_row("noparent", &opt.noparent),
    list_row("noproxy", &opt.noproxy, cmd_vector),
    count_row("numtries", &opt.tries, cmd_number_inf),
    special_row("outputdocument", cmd_spec_outputdocument),
    flag_row("passiveftp", &opt.passiveftp),
    text_row("passwd", &opt.passwd),
    special_row("progress", cmd_spec_progress),
    text_row("proxypasswd", &opt.proxypasswd),
    text_row("proxyuser", &opt.proxyuser),
    flag_row("quiet", &opt.quiet),
    count_row("quota", &opt.quota, cmd_bytes),
    count_row("readtimeout", &opt.timeout, cmd_time),
    count_row("reclevel", &opt.reclevel, cmd_number_inf),
    special_row("recursive", cmd_spec_recursive),
    list_row("reject", &opt.reject, cmd_vector),
    flag_row("relativeonly", &opt.relativeonly),
    flag_row("removelisting", &opt.removelisting),
    flag_row("retrsymlinks", &opt.retrsymlinks),
    flag_row("robots", &opt.robots),
    text_row("savecookies", &opt.savecookies),
    flag_row("saveheaders", &opt.saveheaders),
    flag_row("serverresponse", &opt.serverresponse),
    flag_row("simplehostcheck", &opt.simplehostcheck),
    flag_row("spanhosts", &opt.spanhosts),
    flag_row("spider", &opt.spider),
    special_row("timeout", cmd_spec_timeout),
    flag_row("timestamping", &opt.timestamping),
    count_row("tries", &opt.tries, cmd_number_inf),
    flag_row("useproxy", &opt.useproxy),
    special_row("useragent", cmd_spec_useragent),
    flag_row("verbose", &opt.verbose),
    count_row("wait", &opt.wait, cmd_time),
};
constexpr int ncommands = sizeof(commands) / sizeof(commands[0]);
// Stops the build when a row is added or dropped without this count being changed too.
static_assert(ncommands == 87);

// Index of the row named com (any case), or -1.
int find_command(const char *com) {
  // lo..hi is the closed range still to be searched, empty once lo passes hi. With 87 rows the
  // first probe is row 43.
  int lo = 0, hi = ncommands - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int cmp = strcasecmp(com, commands[mid].name);
    if (cmp < 0)
      hi = mid - 1;
    else if (cmp > 0)
      lo = mid + 1;
    else
      return mid;
  }
  return -1;
}

// Accumulates a run of decimal digits into *out. Returns the first character after the
// run, or null when the value would not fit a 64-bit count: a size or time must never
// wrap into a small or negative number that the transfer code would then trust.
const char *read_count(const char *p, long *out) {
  // Without a digit at p this stores 0 and returns p itself, so callers must check for an empty
  // run themselves. On overflow *out is left unwritten.
  long v = 0;
  for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
    int d = *p - '0';
    // Tested before the multiplication, because signed overflow is undefined. With a 64-bit long,
    // 922337203685477580 may still take a 7, which gives LONG_MAX, but not an 8.
    if (v > (LONG_MAX - d) / 10) return nullptr;
    v = v * 10 + d;
  }
  *out = v;
  return p;
}

// Returns 0 so that a handler can report and refuse in one return statement.
int invalid_spec(const char *com, const char *val) {
  fprintf(stderr, "%s: %s: Invalid specification `%s'.\n", exec_name.c_str(), com, val);
  return 0;
}

// Digits and an optional one-character unit, as cmd_bytes and cmd_time accept them, stored
// into the count at place. Any other shape, or a product past a 64-bit count, is refused
// with the same report as every other bad value: on the standard error stream, under the
// program's name, where a script looks for it.
int store_count(const char *com, const char *val, void *place, const char *units,
                const long *factors) {
  long v = 0, factor = 1;
  // The value must open with a digit: an empty value, a sign or a leading blank leaves p null and
  // is refused below.
  const char *p = isdigit(static_cast<unsigned char>(*val)) ? read_count(val, &v) : nullptr;
  if (p && *p) {
    // A second character after the number rules the unit out, so "10kb" is refused. The position
    // of the letter in units picks the entry of factors, so the two must keep the same order.
    const char *u = p[1] ? nullptr : strchr(units, tolower(static_cast<unsigned char>(*p)));
    if (u)
      factor = factors[u - units];
    else
      p = nullptr;
  }
  // Dividing the limit avoids overflowing the product: with a 64-bit long, "8589934591g" is the
  // largest value accepted with that unit. The field keeps its old value on refusal.
  if (!p || v > LONG_MAX / factor) return invalid_spec(com, val);
  *static_cast<long *>(place) = v * factor;
  return 1;
}

// 1/0 for an on/off value, -1 for anything else.
int on_off(const char *val) {
  if (!strcasecmp(val, "on") || !strcmp(val, "1")) return 1;
  if (!strcasecmp(val, "off") || !strcmp(val, "0")) return 0;
  return -1;
}

// Leaves *out unwritten on refusal, so a caller with an uninitialised local must return before
// reading it.
int bool_value(const char *com, const char *val, int *out) {
  int v = on_off(val);
  if (v < 0) {
    fprintf(stderr, "%s: %s: Please specify on or off.\n", exec_name.c_str(), com);
    return 0;
  }
  *out = v;
  return 1;
}

}  // namespace

void defaults() {
  // Assigning a fresh record drops whatever was set earlier, so this has to run before any setting
  // is applied.
  opt = engine_options{};
  opt.dirprefix = ".";
  opt.login = "anonymous";
  if (const char *np = getenv("no_proxy")) opt.noproxy = sepstring(np);
}

void initialize() {
  defaults();
  // With no file to run, the defaults simply stand.
  if (opt_string file = vornrc_file_name()) run_vornrc(file->c_str());
}

// Empties the text and list settings only; numbers and flags keep their values. The fields become
// unset rather than default: dirprefix is no longer ".", for instance, until defaults runs again.
// A new text or list field has to be added here by hand.
void release_settings() {
  for (opt_string *t : {&opt.logfile, &opt.dirprefix, &opt.input, &opt.outputdocument, &opt.login,
                        &opt.passwd, &opt.ftpproxy, &opt.httpproxy, &opt.base, &opt.proxyuser,
                        &opt.proxypasswd, &opt.useragent, &opt.httpuser, &opt.httppasswd,
                        &opt.header, &opt.httpsproxy, &opt.cacertificate, &opt.cadirectory,
                        &opt.loadcookies, &opt.savecookies})
    t->reset();
  for (string_list *l : {&opt.accept, &opt.reject, &opt.excludedirectories,
                         &opt.includedirectories, &opt.domains, &opt.excludedomains, &opt.noproxy})
    l->reset();
}

// Returns 1 for a setting, -1 for a blank or comment line and 0 for a malformed line or unknown
// name; com and val change only on 1. "dir-prefix = /tmp" gives com "dirprefix" and val "/tmp".
// Blanks at the end of the line stay in the value.
int parse_line(const char *line, std::string &com, std::string &val) {
  const char *p = line;
  while (*p == ' ' || *p == '\t') ++p;
  if (!*p || *p == '\n' || *p == '#') return -1;

  const char *name_beg = p;
  // Digits only after the first letter: "inet4only" and "inet6only" hold one.
  if (isalpha(static_cast<unsigned char>(*p)))
    while (isalnum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '-') ++p;
  // A line that starts with a digit stops here, since p has not moved. One that starts with "="
  // passes with an empty name and fails in the lookup.
  if (!(isspace(static_cast<unsigned char>(*p)) || *p == '=')) return 0;

  // Dashes and underscores are dropped because the table's names have none.
  std::string name;
  for (const char *q = name_beg; q < p; ++q)
    if (*q != '_' && *q != '-') name.push_back(*q);
  if (find_command(name.c_str()) < 0) return 0;

  while (isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p != '=') return 0;
  ++p;
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  // Nothing after the "=" is valid and gives an empty val, which the list commands and header take
  // as a request to clear.
  const char *end = strchr(p, '\n');
  com = std::move(name);
  val.assign(p, end ? end : p + strlen(p));
  return 1;
}

// The name must be spelled as in the table, in any case; only parse_line removes dashes and
// underscores. The result is the handler's own.
int setval(const char *com, const char *val) {
  if (!com || !val) return 0;
  int i = find_command(com);
  if (i < 0) {
    fprintf(stderr, "%s: BUG: unknown command `%s', value `%s'.\n", exec_name.c_str(), com, val);
    return 0;
  }
  return commands[i].handler(com, val, commands[i].place);
}

void run_vornrc(const char *file) {
  stdio_file fp(fopen(file, "r"));
  if (!fp) {
    fprintf(stderr, "%s: Cannot read %s (%s).\n", exec_name.c_str(), file, strerror(errno));
    return;
  }
  int ln = 1;
  while (opt_string line = read_whole_line(fp.get())) {
    // Left in place, the CR of a CR LF line end would become part of the value, and "on\r" would
    // not be recognised as "on".
    if (!line->empty() && line->back() == '\r') line->pop_back();
    std::string com, val;
    int status = parse_line(line->c_str(), com, val);
    // Blank and comment lines (-1) pass silently. A refused value is reported twice, by its
    // handler with the reason and here with the line number, and reading goes on with the next
    // line.
    if (status == 0 || (status == 1 && !setval(com.c_str(), val.c_str())))
      fprintf(stderr, "%s: Error in %s at line %d.\n", exec_name.c_str(), file, ln);
    ++ln;
  }
}

// A file named by VORNRC must exist, or the program exits with status 1; a missing file in the
// home directory is passed over silently and gives an empty result.
opt_string vornrc_file_name() {
  const char *env = getenv("VORNRC");
  if (env && *env) {
    struct stat st;
    if (stat(env, &st) != 0) {
      fprintf(stderr, "%s: %s: %s.\n", exec_name.c_str(), env, strerror(errno));
      exit(1);
    }
    return std::string(env);
  }
  opt_string file = startup_file_path();
  struct stat st;
  if (!file || stat(file->c_str(), &st) != 0) return std::nullopt;
  return file;
}

// Gives the path without looking whether a file is there; vornrc_file_name does that check.
opt_string startup_file_path() {
  const char *env = getenv("VORNRC");
  if (env && *env) return std::string(env);
  opt_string home = home_dir();
  if (!home) return std::nullopt;
  return *home + "/.vornrc";
}

opt_string home_dir() {
  if (const char *home = getenv("HOME")) return std::string(home);
  // Asked only when HOME is unset. The record belongs to the C library and a later call may
  // overwrite it, so the directory is copied into a string.
  if (const struct passwd *pw = getpwuid(getuid())) {
    if (pw->pw_dir) return std::string(pw->pw_dir);
  }
  return std::nullopt;
}

// Reads a whole string of digits. -1 can stand for failure because no sign is accepted, so no
// valid input yields it.
long myatoi(const char *s) {
  if (!s || !*s) return -1;
  long v;
  const char *end = read_count(s, &v);
  // A null end is overflow, and a character left over is a trailing letter or a sign: "12x" and
  // "-5" both give -1.
  if (!end || *end) return -1;
  return v;
}

int check_user_specified_header(const char *s) {
  const char *p = s;
  while (*p && *p != ':' && !isspace(static_cast<unsigned char>(*p))) ++p;
  // The name before the colon must be non-empty and free of blanks: "X-A: b" passes, "X A: b" and
  // ": b" do not.
  if (p == s || *p != ':') return 0;
  // A bare CR would end the line early on some servers and break the CR LF framing of
  // the lines that follow it, so it is refused like a line feed.
  if (strpbrk(s, "\r\n")) return 0;
  return 1;
}

int cmd_boolean(const char *com, const char *val, void *place) {
  return bool_value(com, val, static_cast<int *>(place));
}

int cmd_number(const char *com, const char *val, void *place) {
  long v = myatoi(val);
  if (v == -1) return invalid_spec(com, val);
  *static_cast<long *>(place) = v;
  return 1;
}

// "inf" is stored as 0, so code reading the field cannot tell it from a plain 0, which cmd_number
// accepts as well.
int cmd_number_inf(const char *com, const char *val, void *place) {
  if (!strcasecmp(val, "inf")) {
    *static_cast<long *>(place) = 0;
    return 1;
  }
  return cmd_number(com, val, place);
}

// An empty value is stored as an empty string that is present, not as an unset field.
int cmd_string(const char *, const char *val, void *place) {
  *static_cast<opt_string *>(place) = std::string(val);
  return 1;
}

// Repeated settings build up: the list so far and the new items are merged. An empty value is the
// way to start over.
int cmd_vector(const char *, const char *val, void *place) {
  string_list *l = static_cast<string_list *>(place);
  if (*val)
    *l = merge_vecs(std::move(*l), sepstring(val));
  else
    l->reset();
  return 1;
}

int cmd_directory_vector(const char *, const char *val, void *place) {
  string_list *l = static_cast<string_list *>(place);
  if (!*val) {
    l->reset();
    return 1;
  }
  // One trailing slash is taken off before merging, so "/a/" becomes "/a"; the size test keeps a
  // lone "/" from becoming empty.
  string_list add = sepstring(val);
  if (add)
    for (std::string &dir : *add)
      if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  *l = merge_vecs(std::move(*l), std::move(add));
  return 1;
}

int cmd_bytes(const char *com, const char *val, void *place) {
  // In the order of "kmg" below: "2m" takes entry 1 and stores 2097152.
  static const long factors[] = {1024L, 1048576L, 1073741824L};
  // Only lower-case "inf" matches here, unlike in cmd_number_inf; "INF" goes on to store_count and
  // is refused for want of a digit.
  if (!strcmp(val, "inf")) {
    *static_cast<long *>(place) = 0;
    return 1;
  }
  return store_count(com, val, place, "kmg", factors);
}

int cmd_time(const char *com, const char *val, void *place) {
  // In the order of "mhdw" below; a number without a unit is in seconds, and "2h" stores 7200.
  static const long factors[] = {60L, 3600L, 86400L, 604800L};
  return store_count(com, val, place, "mhdw", factors);
}

int cmd_spec_dirstruct(const char *com, const char *val, void *) {
  int v;
  if (!bool_value(com, val, &v)) return 0;
  opt.dirstruct = v;
  // nodirs remembers an explicit "off", so that recursive and mirror do not switch dirstruct back
  // on, whichever order the settings come in.
  opt.nodirs = !v;
  return 1;
}

namespace {
// A row sets three settings at once. command_choices lists the names in this order.
const struct {
  const char *name;
  long bytes, spacing, inline_;
} dot_styles[] = {
    {"default", 1024, 10, 50}, {"binary", 8192, 16, 48}, {"mega", 65536, 8, 48},
    {"giga", 1048576, 8, 32},  {"micro", 128, 8, 48},
};
}  // namespace

int cmd_spec_dotstyle(const char *com, const char *val, void *) {
  for (const auto &s : dot_styles) {
    if (!strcasecmp(val, s.name)) {
      // These are the same fields that dotbytes, dotspacing and dotsinline write, so whichever
      // setting is given last holds.
      opt.dotbytes = s.bytes;
      opt.dotspacing = s.spacing;
      opt.dotsinline = s.inline_;
      return 1;
    }
  }
  return invalid_spec(com, val);
}

int cmd_spec_header(const char *com, const char *val, void *) {
  if (!*val) {
    opt.header.reset();
    return 1;
  }
  if (!check_user_specified_header(val)) return invalid_spec(com, val);
  // The text must exist before it can be appended to. Repeated settings add up, one CR LF
  // terminated line for each, until an empty value drops them together.
  if (!opt.header) opt.header.emplace();
  opt.header->append(val).append("\r\n");
  return 1;
}

int cmd_spec_htmlify(const char *com, const char *val, void *) {
  int v;
  if (!bool_value(com, val, &v)) return 0;
  opt.htmlify = v;
  // Switching htmlify back on does not restore removelisting.
  if (!v) opt.removelisting = 0;
  return 1;
}

// The two families exclude each other: the one given last holds.
int cmd_spec_inet4only(const char *com, const char *val, void *) {
  int v;
  if (!bool_value(com, val, &v)) return 0;
  opt.inet4only = v;
  // Only "on" touches the other flag; "off" leaves it as it is, so both may be 0.
  if (v) opt.inet6only = 0;
  return 1;
}

int cmd_spec_inet6only(const char *com, const char *val, void *) {
  int v;
  if (!bool_value(com, val, &v)) return 0;
  opt.inet6only = v;
  if (v) opt.inet4only = 0;
  return 1;
}

int cmd_spec_mirror(const char *com, const char *val, void *) {
  int v;
  if (!bool_value(com, val, &v)) return 0;
  // "off" is accepted but undoes nothing that an earlier "on" set.
  if (v) {
    opt.recursive = 1;
    if (!opt.nodirs) opt.dirstruct = 1;
    opt.timestamping = 1;
    // 0 is what "reclevel = inf" stores too.
    opt.reclevel = 0;
    opt.removelisting = 0;
  }
  return 1;
}

int cmd_spec_outputdocument(const char *, const char *val, void *) {
  opt.outputdocument = std::string(val);
  // A tries or numtries setting given later replaces this 1.
  opt.tries = 1;
  return 1;
}

namespace {
// The values of progress, by the setting each stands for.
const char *const progress_styles[] = {"none", "bar"};

// Stores into *place the index of val (in any case) among names, or refuses it.
template <size_t N>
int store_choice(const char *com, const char *val, const char *const (&names)[N], int *place) {
  // The index itself is the stored setting, so the order of a names array is part of its meaning:
  // "bar" stores 1 for progress, "gzip" 2 for compression. Reordering an array changes what the
  // rest of the program reads.
  for (size_t i = 0; i < N; ++i) {
    if (!strcasecmp(val, names[i])) {
      *place = static_cast<int>(i);
      return 1;
    }
  }
  return invalid_spec(com, val);
}
}  // namespace

// More at once than this gains nothing on any link and only loads the server.
constexpr long MAX_JOBS = 64;

int cmd_spec_jobs(const char *com, const char *val, void *) {
  long v = myatoi(val);
  // The lower bound also catches the -1 that myatoi gives for text that is not a number.
  if (v < 1 || v > MAX_JOBS) return invalid_spec(com, val);
  opt.jobs = v;
  return 1;
}

int cmd_spec_progress(const char *com, const char *val, void *) {
  return store_choice(com, val, progress_styles, &opt.progress);
}

int cmd_spec_recursive(const char *com, const char *val, void *) {
  int v;
  if (!bool_value(com, val, &v)) return 0;
  opt.recursive = v;
  // "off" leaves dirstruct as it stands.
  if (v && !opt.nodirs) opt.dirstruct = 1;
  return 1;
}

namespace {
// The values of compression, by the setting each stands for.
const char *const compression_names[] = {"none", "auto", "gzip"};
}  // namespace

int cmd_spec_compression(const char *com, const char *val, void *) {
  return store_choice(com, val, compression_names, &opt.compression);
}

// -T bounds both the connection and every wait for data; connecttimeout and readtimeout
// set one of them.
int cmd_spec_timeout(const char *com, const char *val, void *) {
  long v;
  // Parsing into a local first means a refused value leaves both timeouts untouched. The local
  // must be a long, since cmd_time writes through an untyped pointer.
  if (!cmd_time(com, val, &v)) return 0;
  opt.timeout = v;
  opt.connecttimeout = v;
  return 1;
}

int cmd_spec_useragent(const char *com, const char *val, void *) {
  // The value goes into a request header line; a CR or LF in it would start a new one.
  if (!*val || strpbrk(val, "\r\n")) return invalid_spec(com, val);
  opt.useragent = std::string(val);
  return 1;
}

// The pointers refer to the table's string literals and stay valid for the whole run. The order is
// the table's, and settings with two names, such as tries and numtries, appear under both.
std::vector<const char *> command_names() {
  std::vector<const char *> out;
  for (const command_entry &row : commands) out.push_back(row.name);
  return out;
}

// The choices follow from the handler, not the name, so a new on/off handler has to be added to
// this test. An empty result means either an unknown name or a value with no fixed set of words.
std::vector<const char *> command_choices(const char *com) {
  int i = find_command(com);
  if (i < 0) return {};
  command_handler h = commands[i].handler;
  if (h == cmd_boolean || h == cmd_spec_dirstruct || h == cmd_spec_htmlify ||
      h == cmd_spec_mirror || h == cmd_spec_recursive || h == cmd_spec_inet4only ||
      h == cmd_spec_inet6only)
    return {"on", "off"};
  // Listed with "none" last, which differs from the storage order; only the position in the array
  // itself decides the stored number.
  if (h == cmd_spec_progress) return {progress_styles[1], progress_styles[0]};
  if (h == cmd_spec_compression) return {compression_names[1], compression_names[2], compression_names[0]};
  if (h == cmd_spec_dotstyle) {
    std::vector<const char *> out;
    for (const auto &s : dot_styles) out.push_back(s.name);
    return out;
  }
  return {};
}
