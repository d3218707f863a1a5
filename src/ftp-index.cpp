// The HTML index page of an FTP directory: one preformatted line per listed entry with its
// date, its kind, a link back to it on the server, and its size or link target.
#include "ftp-index.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "html.h"
#include "local-name.h"
#include "log.h"
#include "run.h"
#include "url.h"
#include "utils.h"

namespace {

const char *const index_months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A name or directory as it stands in a link: only the characters that would end the path
// or start an escape are encoded, so that the link names exactly that entry.
std::string link_text(const std::string &s) {
  return percent_encode(s, [](unsigned char c) { return c == '%' || c == '#' || c == '?'; });
}

// The date column is 19 characters wide in every branch, which keeps the entries aligned inside
// the pre block: "2024 Jan 05 " takes 12 and "13:45  " or its blanks take 7.
void append_date(std::string &line, time_t mtime) {
  const tm *t = mtime == -1 ? nullptr : localtime(&mtime);
  if (!t) {
    line += "time unknown       ";
    return;
  }
  char buf[64];
  snprintf(buf, sizeof buf, "%d %s %02d ", t->tm_year + 1900, index_months[t->tm_mon], t->tm_mday);
  line += buf;
  // A listing that gives a year instead of a time of day leaves the hour at 0, so hour 0 is shown
  // as blanks.
  if (t->tm_hour) {
    snprintf(buf, sizeof buf, "%02d:%02d  ", t->tm_hour, t->tm_min);
    line += buf;
  } else {
    line += "       ";
  }
}

// Each label is padded to 12 characters so that the links start in one column.
const char *kind_column(ftype type) {
  switch (type) {
    case PLAINFILE:
      return "File        ";
    case DIRECTORY:
      return "Directory   ";
    case SYMLINK:
      return "Link        ";
    default:
      return "Not sure    ";
  }
}

std::string index_line(const fileinfo &f, const std::string &link_base) {
  std::string line = "  ";
  append_date(line, f.mtime);
  line += kind_column(f.type);
  const char *dir_mark = f.type == DIRECTORY ? "/" : "";
  line += "<a href=\"";
  // Percent-encoding comes before HTML quoting, and only the name goes through it here: link_base
  // is already encoded, and a second pass would turn its "%25" into "%2525".
  line += html_quote_string(link_base + link_text(f.name) + dir_mark);
  line += "\">";
  line += html_quote_string(f.name);
  line += dir_mark;
  line += "</a> ";
  // The listing parser stores -1 for a size that does not fit in a long; no size is printed then.
  if (f.type == PLAINFILE && f.size >= 0) {
    line += " (";
    line += legible(f.size);
    line += " bytes)";
  } else if (f.type == SYMLINK) {
    line += "-> ";
    line += f.link_target ? html_quote_string(*f.link_target) : "(nil)";
  }
  line += '\n';
  return line;
}

}  // namespace

retr_code ftp_index(const char *file, const parsed_url *u, const fileinfo_list &list) {
  stdio_file own;
  FILE *fp = run.output.stream.get();
  if (!fp) {
    own = open_local_file(file, false);
    if (!own) {
      logprintf(UNLESS_QUIET, "%s: %s\n", printable(file).c_str(), strerror(errno));
      return FILEOPENFAIL;
    }
    fp = own.get();
  }

  std::string user;
  if (u->user) {
    user = contains_unsafe(u->user->c_str()) ? encode_string(*u->user) : *u->user;
    user += '@';
  }
  const std::string host = bracketed_host(u->host);
  std::string link_base = "ftp://" + user + host + ":" + std::to_string(u->port);
  if (u->dir.empty() || u->dir[0] != '/') link_base += '/';
  link_base += link_text(u->dir);
  if (!u->dir.empty()) link_base += '/';

  const std::string title = "Index of /" + html_quote_string(u->dir) + " on " +
                            html_quote_string(host) + ":" + std::to_string(u->port);
  // Written line by line: the page is never held beside the listing it shows.
  const auto put = [fp](const std::string &text) {
    return fwrite(text.data(), 1, text.size(), fp) == text.size();
  };
  bool ok = put("<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<html>\n<head>\n<title>" +
                title + "</title>\n</head>\n<body>\n<h1>" + title + "</h1>\n<hr>\n<pre>\n");
  for (auto f = list.begin(); ok && f != list.end(); ++f) ok = put(index_line(*f, link_base));
  ok = ok && put("</pre>\n</body>\n</html>\n");
  ok = (own ? own.close() == 0 : fflush(fp) == 0) && ok;
  if (!ok) {
    logprintf(UNLESS_QUIET, "%s: %s\n", printable(file).c_str(), strerror(errno));
    note_write_failure();
    return FILEWRITEFAIL;
  }
  return FTPDONE;
}
