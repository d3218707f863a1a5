// Placeholder: being written.
#include "connect.h"
#include <cstdlib>

void socket_fd::reset(int) { std::abort(); }
retr_code make_connection(int *, const char *, unsigned short) { std::abort(); }
retr_code bindport(unsigned short *) { std::abort(); }
retr_code acceptport(int *) { std::abort(); }
void closeport(int) { std::abort(); }
unsigned char *conaddr(int) { std::abort(); }
int iread(int, char *, int) { std::abort(); }
int iwrite(int, const char *, int) { std::abort(); }
