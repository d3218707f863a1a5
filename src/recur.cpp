// Recursive retrieval and link conversion. Only the entry points exist so far: the driver
// calls them, and they do nothing.
#include "recur.h"

#include "log.h"

void recursive_reset() {}
void recursive_cleanup() {}

retr_code recursive_retrieve(const char *, const char *) {
  logputs(UNLESS_QUIET, "Recursive retrieval is not supported by this build.\n");
  return RETRDONE;
}

void convert_all_links() {}
