// FTP client.
#pragma once

#include <span>

#include "retry.h"
#include "vorn.h"

struct parsed_url;

// Retrieves one FTP URL. recursive says whether this retrieval walks directories: the
// setting, except for a retrieval that follows a redirection, which never does.
[[nodiscard]] retr_code ftp_loop(parsed_url *u, int *dt, int recursive);

// What the retry loop makes of each result of getftp: one row per code it returns.
std::span<const retry_rule> ftp_retry_rules();

// Registers what the workers do for a tree walked with several at once: its listings and
// its files (each worker with sessions of its own). Called once before the workers start.
void ftp_parallel_setup();
