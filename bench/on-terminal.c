/* Runs a command with its standard streams on a fresh pseudo-terminal of 100 columns, as
 * someone at a terminal would, and drops what it writes there; exits with its status.
 *
 *     cc -O2 -o on-terminal on-terminal.c -lutil && ./on-terminal CMD [ARG]...
 *
 * Written in C so that what it adds to a measured run is a few system calls and a
 * megabyte, not an interpreter. */
#include <errno.h>
#include <pty.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: on-terminal CMD [ARG]...\n");
        return 2;
    }
    struct winsize ws = {30, 100, 0, 0};
    int fd;
    pid_t pid = forkpty(&fd, NULL, NULL, &ws);
    if (pid < 0) {
        perror("on-terminal: forkpty");
        return 127;
    }
    if (pid == 0) {
        execvp(argv[1], argv + 1);
        perror(argv[1]);
        _exit(127);
    }
    static char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; /* EIO once the command has closed the terminal */
    }
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}
