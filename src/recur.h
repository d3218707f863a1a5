// Recursive retrieval and link conversion.
#pragma once

#include "vorn.h"

void recursive_reset();
void recursive_cleanup();
[[nodiscard]] retr_code recursive_retrieve(const char *file, const char *this_url);
void convert_all_links();
