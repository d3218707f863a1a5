/* A minimal loopback HTTP/1.0 fetcher: the cost of one stream into one file, with nothing else.
 *
 *   floor [-b BYTES] [-s] [-f] [-p] http://127.0.0.1:PORT/PATH FILE
 *
 *   -b BYTES  receive buffer (default 262144)
 *   -s        wait in select() before every recv(), as a client with a read time-out does
 *   -f        write through a stdio stream (fwrite) instead of write(2)
 *   -p        after the head, move the body with splice(): socket -> pipe -> file in
 *             chunks of 1 MiB, never through user space
 *
 * The flags let the benchmark show what a buffer size, a per-read select or
 * stdio costs on this machine, apart from any other work a real client does.
 * Only plain numeric IPv4 hosts; the head is skipped up to the blank line and
 * the status is not checked: the harness checks the file's digest instead.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

static void die(const char *what) { perror(what); exit(1); }

static ssize_t rd(int fd, char *buf, size_t n, int use_select) {
    for (;;) {
        if (use_select) {
            fd_set r;
            struct timeval tv = {900, 0};
            FD_ZERO(&r);
            FD_SET(fd, &r);
            if (select(fd + 1, &r, NULL, NULL, &tv) < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
        }
        ssize_t got = recv(fd, buf, n, 0);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

/* The rest of the body, socket -> pipe -> file. */
static void splice_rest(int s, int out) {
    int p[2];
    if (pipe(p) != 0) die("pipe");
    fcntl(p[1], F_SETPIPE_SZ, 1 << 20);
    for (;;) {
        ssize_t n = splice(s, NULL, p[1], NULL, 1 << 20, SPLICE_F_MOVE | SPLICE_F_MORE);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) die("splice in");
        if (n == 0) break;
        while (n > 0) {
            ssize_t w = splice(p[0], NULL, out, NULL, (size_t)n, SPLICE_F_MOVE | SPLICE_F_MORE);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) die("splice out");
            n -= w;
        }
    }
    close(p[0]);
    close(p[1]);
}

static int put(int out, FILE *fp, const char *p, size_t n) {
    if (fp) return fwrite(p, 1, n, fp) == n ? 0 : -1;
    while (n) {
        ssize_t w = write(out, p, n);
        if (w < 0) { if (errno == EINTR) continue; return -1; }
        p += w; n -= (size_t)w;
    }
    return 0;
}

int main(int argc, char **argv) {
    size_t size = 262144;
    int use_select = 0, use_stdio = 0, use_splice = 0, opt;
    while ((opt = getopt(argc, argv, "b:sfp")) != -1) {
        if (opt == 'b') size = strtoul(optarg, NULL, 10);
        else if (opt == 's') use_select = 1;
        else if (opt == 'f') use_stdio = 1;
        else if (opt == 'p') use_splice = 1;
        else return 2;
    }
    if (argc - optind != 2 || size < 16) {
        fprintf(stderr, "usage: floor [-b BYTES] [-s] [-f] [-p] http://127.0.0.1:PORT/PATH FILE\n");
        return 2;
    }
    const char *url = argv[optind], *file = argv[optind + 1];
    char host[64], path[1024];
    unsigned port;
    if (sscanf(url, "http://%63[0-9.]:%u%1023s", host, &port, path) != 3 || port > 65535) {
        fprintf(stderr, "floor: want http://ADDRESS:PORT/PATH\n");
        return 2;
    }
    struct sockaddr_in sa = {0};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((unsigned short)port);
    if (inet_pton(AF_INET, host, &sa.sin_addr) != 1) { fprintf(stderr, "floor: bad address\n"); return 2; }
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) die("socket");
    if (connect(s, (struct sockaddr *)&sa, sizeof sa) < 0) die("connect");
    char req[1200];
    int len = snprintf(req, sizeof req, "GET %s HTTP/1.0\r\nHost: %s:%u\r\n\r\n", path, host, port);
    if (send(s, req, (size_t)len, 0) != len) die("send");

    char *buf = malloc(size);
    if (!buf) die("malloc");
    FILE *fp = NULL;
    int out = -1;
    if (use_stdio && !use_splice) { if (!(fp = fopen(file, "wb"))) die(file); }
    else if ((out = creat(file, 0644)) < 0) die(file);

    /* Skip the head: track the last four bytes across reads for CR LF CR LF. */
    unsigned tail = 0;
    int in_head = 1;
    ssize_t got;
    while ((got = rd(s, buf, size, use_select)) > 0) {
        char *p = buf;
        if (in_head) {
            while (p < buf + got && in_head) {
                tail = (tail << 8) | (unsigned char)*p++;
                if (tail == 0x0d0a0d0a) in_head = 0;
            }
        }
        if (p < buf + got && put(out, fp, p, (size_t)(buf + got - p)) < 0) die("write");
        if (!in_head && use_splice) {
            splice_rest(s, out);
            got = 0;
            break;
        }
    }
    if (got < 0) die("recv");
    if (fp ? fclose(fp) != 0 : close(out) != 0) die("close");
    close(s);
    free(buf);
    return in_head ? 1 : 0;
}
