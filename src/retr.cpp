// Placeholder: being written.
#include "retr.h"
#include <cstdlib>

int get_contents(int, FILE *, long *, long, long, rbuf *) { std::abort(); }
int show_progress(long, long, int) { std::abort(); }
void reset_timer() { std::abort(); }
long elapsed_time() { std::abort(); }
const char *rate(long, long) { std::abort(); }
void printwhat(long, long) { std::abort(); }
retr_code retrieve_url(const char *, opt_string *, opt_string *, const char *, int *) { std::abort(); }
retr_code retrieve_from_file(const char *, int, int *) { std::abort(); }
