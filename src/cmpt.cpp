// Placeholder: being written.
#include "cmpt.h"
#include <cstdlib>

namespace cmpt {
const char *strptime(const char *, const char *, struct tm *) { std::abort(); }
const char *strptime_internal(const char *, const char *, struct tm *, int) { std::abort(); }
}
