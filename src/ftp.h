// FTP client.
#pragma once

#include "vorn.h"

struct parsed_url;

retr_code ftp_loop(parsed_url *u, int *dt);
