// Placeholder: being written.
#include "rbuf.h"
#include <cstdlib>

void rbuf_initialize(rbuf *, int) { std::abort(); }
int rbuf_initialized_p(const rbuf *) { std::abort(); }
void rbuf_uninitialize(rbuf *) { std::abort(); }
int rbuf_peek(rbuf *, char *) { std::abort(); }
int rbuf_flush(rbuf *, char *, int) { std::abort(); }
void rbuf_discard(rbuf *) { std::abort(); }
