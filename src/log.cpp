// Placeholder: being written.
#include "log.h"
#include <cstdlib>

int save_log_p;
void log_init(const char *, int) { std::abort(); }
void logputs(log_level, const char *) { std::abort(); }
void logprintf(log_level, const char *, ...) { std::abort(); }
void logvprintf(log_level, const char *, va_list) { std::abort(); }
void debug_logprintf(const char *, ...) { std::abort(); }
void logflush() { std::abort(); }
void redirect_output(const char *) { std::abort(); }
void log_close() { std::abort(); }
