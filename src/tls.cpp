// TLS for https: the session on a connected socket, with the certificate checks, as a layer
// of the connection so that timed reads and writes, headers and bodies work unchanged.
#include "tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "connect.h"
#include "init.h"
#include "log.h"

#define DEBUGP(...)                                   \
  do {                                                \
    if (opt.debug) debug_logprintf(__VA_ARGS__);      \
  } while (0)

namespace {

struct ctx_free {
  void operator()(SSL_CTX *c) const { SSL_CTX_free(c); }
};
struct ssl_free {
  void operator()(SSL *s) const { SSL_free(s); }
};

// One context per run: the trusted certificates are read once, at the first https
// connection, and serve every later one.
std::unique_ptr<SSL_CTX, ctx_free> context;

// How much of the stream OpenSSL reads from the socket at once. Records are 16 KiB at
// most; reading several per system call, and handing several to the caller per read,
// keeps the system calls per byte near those of a plain connection.
constexpr long TLS_READ_BUFFER = 256 * 1024;

// The reason of the newest OpenSSL error, or "unknown error"; the error queue is emptied.
std::string openssl_reason() {
  unsigned long e = ERR_peek_last_error();
  std::string out = "unknown error";
  if (e) {
    const char *r = ERR_reason_error_string(e);
    char buf[256];
    if (!r) {
      ERR_error_string_n(e, buf, sizeof buf);
      r = buf;
    }
    out = r;
  }
  ERR_clear_error();
  return out;
}

bool readable_path(const std::string &path, bool directory, int *err) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *err = errno;
    return false;
  }
  if (directory != S_ISDIR(st.st_mode)) {
    *err = directory ? ENOTDIR : EISDIR;
    return false;
  }
  return true;
}

// The context with this run's trusted certificates, or null after the message.
SSL_CTX *run_context() {
  if (context) return context.get();
  std::unique_ptr<SSL_CTX, ctx_free> c(SSL_CTX_new(TLS_client_method()));
  if (!c) {
    logprintf(UNLESS_QUIET, "Cannot set up TLS: %s.\n", openssl_reason().c_str());
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(c.get(), TLS1_2_VERSION);
  SSL_CTX_set_read_ahead(c.get(), 1);
  SSL_CTX_set_default_read_buffer_len(c.get(), TLS_READ_BUFFER);
  SSL_CTX_set_mode(c.get(), SSL_MODE_AUTO_RETRY);

  if (opt.cacertificate || opt.cadirectory) {
    // The user's anchors take the place of the system's: a private CA must not be
    // widened to every authority the system trusts, nor the other way round.
    const char *file = opt.cacertificate ? opt.cacertificate->c_str() : nullptr;
    const char *dir = opt.cadirectory ? opt.cadirectory->c_str() : nullptr;
    int err = 0;
    const char *bad = nullptr;
    if (file && !readable_path(file, false, &err)) bad = file;
    if (!bad && dir && !readable_path(dir, true, &err)) bad = dir;
    if (bad) {
      logprintf(UNLESS_QUIET, "Cannot read CA certificates from %s: %s.\n", bad, strerror(err));
      return nullptr;
    }
    if (SSL_CTX_load_verify_locations(c.get(), file, dir) != 1) {
      logprintf(UNLESS_QUIET, "Cannot read CA certificates from %s: %s.\n", file ? file : dir,
                openssl_reason().c_str());
      return nullptr;
    }
  } else if (SSL_CTX_set_default_verify_paths(c.get()) != 1) {
    logprintf(UNLESS_QUIET, "Cannot read the system's CA certificates: %s.\n",
              openssl_reason().c_str());
    return nullptr;
  }
  context = std::move(c);
  return context.get();
}

// Waits for what OpenSSL asked for after a result of WANT_READ or WANT_WRITE, within
// seconds (0: no limit). 1 to try again, -1 with errno set.
int wait_for(int fd, int ssl_error, long seconds) {
  return wait_ready(fd, ssl_error == SSL_ERROR_WANT_WRITE, seconds);
}

// The errno that stands for a failed TLS read or write, for the messages that quote it:
// a peer that closed without ending the session has cut the connection; anything else is
// a fault of the protocol.
int errno_of(int ssl_error) {
  if (ssl_error == SSL_ERROR_SYSCALL) {
    ERR_clear_error();
    return errno ? errno : ECONNRESET;
  }
  unsigned long e = ERR_peek_last_error();
  if (opt.debug) DEBUGP("TLS error: %s.\n", openssl_reason().c_str());
  ERR_clear_error();
  if (ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING) return ECONNRESET;
  return EPROTO;
}

class tls_layer : public io_layer {
 public:
  explicit tls_layer(std::unique_ptr<SSL, ssl_free> ssl) : ssl_(std::move(ssl)) {}

  int read(int fd, char *buf, int len) override {
    int got = 0;
    for (;;) {
      errno = 0;
      int n = SSL_read(ssl_.get(), buf + got, len - got);
      if (n > 0) {
        got += n;
        // More records may already be in OpenSSL's buffer: hand them over in this read.
        if (got < len && SSL_has_pending(ssl_.get())) continue;
        return got;
      }
      int e = SSL_get_error(ssl_.get(), n);
      if (got > 0) {
        ERR_clear_error();
        return got;
      }
      if (e == SSL_ERROR_ZERO_RETURN) return 0;
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        if (wait_for(fd, e, opt.timeout) < 0) return -1;
        continue;
      }
      errno = errno_of(e);
      return -1;
    }
  }

  int write(int fd, const char *buf, int len) override {
    int done = 0;
    while (done < len) {
      errno = 0;
      int n = SSL_write(ssl_.get(), buf + done, len - done);
      if (n > 0) {
        done += n;
        continue;
      }
      int e = SSL_get_error(ssl_.get(), n);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        if (wait_for(fd, e, opt.timeout) < 0) return -1;
        continue;
      }
      errno = errno_of(e);
      return -1;
    }
    return done;
  }

 private:
  std::unique_ptr<SSL, ssl_free> ssl_;
};

bool is_address(const char *host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host, buf) == 1 || inet_pton(AF_INET6, host, buf) == 1;
}

// The handshake, every wait within what is left of the time limit. 1 when done, 0 after
// a failure OpenSSL reported (its error queue holds why), -1 with errno for the network.
int handshake(SSL *ssl, int fd) {
  const time_t deadline = opt.timeout > 0 ? time(nullptr) + opt.timeout : 0;
  for (;;) {
    errno = 0;
    int n = SSL_connect(ssl);
    if (n == 1) return 1;
    int e = SSL_get_error(ssl, n);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      long left = 0;
      if (deadline) {
        left = static_cast<long>(deadline - time(nullptr));
        if (left <= 0) {
          errno = ETIMEDOUT;
          return -1;
        }
      }
      if (wait_for(fd, e, left) < 0) return -1;
      continue;
    }
    if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
      if (!errno) errno = ECONNRESET;
      return -1;
    }
    return 0;
  }
}

}  // namespace

retr_code tls_connect(int fd, const char *host) {
  SSL_CTX *ctx = run_context();
  if (!ctx) return TLSFAIL;
  std::unique_ptr<SSL, ssl_free> ssl(SSL_new(ctx));
  if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) {
    logprintf(UNLESS_QUIET, "Cannot set up TLS: %s.\n", openssl_reason().c_str());
    return TLSFAIL;
  }
  const bool address = is_address(host);
  // Server name indication carries names only, never addresses.
  if (!address) SSL_set_tlsext_host_name(ssl.get(), host);
  X509_VERIFY_PARAM *param = SSL_get0_param(ssl.get());
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (address ? X509_VERIFY_PARAM_set1_ip_asc(param, host) != 1
              : X509_VERIFY_PARAM_set1_host(param, host, 0) != 1) {
    logprintf(UNLESS_QUIET, "Cannot set up TLS for %s: %s.\n", host, openssl_reason().c_str());
    return TLSFAIL;
  }
  // Without the check the chain is still verified, only its outcome does not stop the
  // handshake: the warning can then say what was wrong.
  SSL_set_verify(ssl.get(), opt.checkcertificate ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);

  // The session's waits are its own (the layer polls only when OpenSSL must), so the
  // socket must never block inside OpenSSL.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return CONNFAIL;

  int done = handshake(ssl.get(), fd);
  long verify = SSL_get_verify_result(ssl.get());
  if (done < 0) {
    int e = errno;
    ERR_clear_error();
    logprintf(UNLESS_QUIET, "TLS handshake with %s failed: %s.\n", host, strerror(e));
    errno = e;
    return CONNFAIL;
  }
  if (done == 0) {
    if (opt.checkcertificate && verify != X509_V_OK) {
      ERR_clear_error();
      logprintf(UNLESS_QUIET, "ERROR: cannot verify the certificate of %s: %s.\n", host,
                X509_verify_cert_error_string(verify));
      logprintf(UNLESS_QUIET, "To connect to %s insecurely, use `--no-check-certificate'.\n",
                host);
    } else {
      logprintf(UNLESS_QUIET, "TLS handshake with %s failed: %s.\n", host,
                openssl_reason().c_str());
    }
    return TLSFAIL;
  }
  if (!opt.checkcertificate) {
    if (verify != X509_V_OK)
      logprintf(UNLESS_QUIET, "WARNING: not checking the certificate of %s (%s).\n", host,
                X509_verify_cert_error_string(verify));
    else
      logprintf(UNLESS_QUIET, "WARNING: not checking the certificate of %s.\n", host);
  }
  DEBUGP("TLS session with %s: %s, %s.\n", host, SSL_get_version(ssl.get()),
         SSL_get_cipher_name(ssl.get()));
  attach_io_layer(fd, std::make_unique<tls_layer>(std::move(ssl)));
  return CONNOK;
}

void tls_cleanup() { context.reset(); }
