// Locale-free strptime with English names, so HTTP dates parse the same everywhere.
#pragma once

#include <ctime>

namespace cmpt {
// POSIX strptime: the position just past the parsed text, or nullptr on mismatch.
// Only the fields a conversion names are written.
const char *strptime(const char *buf, const char *format, struct tm *tm);
const char *strptime_internal(const char *buf, const char *format, struct tm *tm, int decided);
}  // namespace cmpt
