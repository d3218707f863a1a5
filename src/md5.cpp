// Placeholder: being written.
#include "md5.h"
#include <cstdlib>

void md5_init_ctx(md5_ctx *) { std::abort(); }
void md5_process_bytes(const void *, size_t, md5_ctx *) { std::abort(); }
void md5_process_block(const void *, size_t, md5_ctx *) { std::abort(); }
void *md5_finish_ctx(md5_ctx *, void *) { std::abort(); }
void *md5_read_ctx(const md5_ctx *, void *) { std::abort(); }
