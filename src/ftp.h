// FTP client.
#pragma once

#include "vorn.h"

struct parsed_url;

// Retrieves one FTP URL. recursive says whether this retrieval walks directories: the
// setting, except for a retrieval that follows a redirection, which never does.
retr_code ftp_loop(parsed_url *u, int *dt, int recursive);
