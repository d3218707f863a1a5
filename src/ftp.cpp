// FTP client. Only the entry point exists so far: FTP URLs are refused with a message.
#include "ftp.h"

#include "log.h"
#include "url.h"

retr_code ftp_loop(parsed_url *u, int *dt, int) {
  if (dt) *dt &= ~(DT_IS_HTML | DT_STATUS_OK);
  opt_string shown = str_url(u, 1);
  logprintf(UNLESS_QUIET, "%s: FTP retrieval is not supported by this build.\n",
            shown ? shown->c_str() : u->host.c_str());
  return RETRFAILED;
}
