// TLS for https: the session on a connected socket, with the certificate checks, as a layer
// of the connection so that timed reads and writes, headers and bodies work unchanged.
#include "tls.h"

#include <arpa/inet.h>
#include <dlfcn.h>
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

// OpenSSL is loaded at the first https connection, not with the program: mapping and
// relocating its libraries would cost every plain http and ftp run a megabyte and more
// of memory for nothing. These are the functions used, called through the table below.
#define TLS_FUNCTIONS(X)                                                                  \
  X(libssl, TLS_client_method) X(libssl, SSL_CTX_new) X(libssl, SSL_CTX_free)              \
  X(libssl, SSL_CTX_ctrl) X(libssl, SSL_CTX_set_default_read_buffer_len)                   \
  X(libssl, SSL_CTX_load_verify_locations) X(libssl, SSL_CTX_set_default_verify_paths)     \
  X(libssl, SSL_new) X(libssl, SSL_free) X(libssl, SSL_set_fd) X(libssl, SSL_ctrl)         \
  X(libssl, SSL_get0_param) X(libssl, SSL_set_verify) X(libssl, SSL_connect)               \
  X(libssl, SSL_get_error) X(libssl, SSL_get_verify_result) X(libssl, SSL_get_version)     \
  X(libssl, SSL_get_current_cipher) X(libssl, SSL_CIPHER_get_name) X(libssl, SSL_read)     \
  X(libssl, SSL_write) X(libssl, SSL_has_pending)                                          \
  X(libcrypto, X509_VERIFY_PARAM_set_hostflags) X(libcrypto, X509_VERIFY_PARAM_set1_ip_asc)  \
  X(libcrypto, X509_VERIFY_PARAM_set1_host) X(libcrypto, X509_verify_cert_error_string)    \
  X(libcrypto, ERR_peek_last_error) X(libcrypto, ERR_peek_error)                           \
  X(libcrypto, ERR_reason_error_string) X(libcrypto, ERR_error_string_n)                   \
  X(libcrypto, ERR_clear_error)

struct openssl_api {
#define TLS_POINTER(lib, name) decltype(&::name) name = nullptr;
  TLS_FUNCTIONS(TLS_POINTER)
#undef TLS_POINTER
};
openssl_api ossl;
bool ossl_loaded = false;

// The OpenSSL 3 libraries and the functions of the table; false after the message. The
// libraries stay loaded for the life of the process.
bool load_openssl() {
  if (ossl_loaded) return true;
  void *libssl = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
  void *libcrypto = libssl ? dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (!libssl || !libcrypto) {
    logprintf(UNLESS_QUIET, "Cannot set up TLS: %s.\n", dlerror());
    return false;
  }
  openssl_api api;
#define TLS_RESOLVE(lib, name)                                                       \
  api.name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name));                 \
  if (!api.name) {                                                                   \
    logprintf(UNLESS_QUIET, "Cannot set up TLS: %s lacks %s.\n", #lib, #name);       \
    return false;                                                                    \
  }
  TLS_FUNCTIONS(TLS_RESOLVE)
#undef TLS_RESOLVE
  ossl = api;
  ossl_loaded = true;
  return true;
}

struct ctx_free {
  void operator()(SSL_CTX *c) const { ossl.SSL_CTX_free(c); }
};
struct ssl_free {
  void operator()(SSL *s) const { ossl.SSL_free(s); }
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
  unsigned long e = ossl.ERR_peek_last_error();
  std::string out = "unknown error";
  if (e) {
    const char *r = ossl.ERR_reason_error_string(e);
    char buf[256];
    if (!r) {
      ossl.ERR_error_string_n(e, buf, sizeof buf);
      r = buf;
    }
    out = r;
  }
  ossl.ERR_clear_error();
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
  if (!load_openssl()) return nullptr;
  std::unique_ptr<SSL_CTX, ctx_free> c(ossl.SSL_CTX_new(ossl.TLS_client_method()));
  if (!c) {
    logprintf(UNLESS_QUIET, "Cannot set up TLS: %s.\n", openssl_reason().c_str());
    return nullptr;
  }
  ossl.SSL_CTX_ctrl(c.get(), SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
  ossl.SSL_CTX_ctrl(c.get(), SSL_CTRL_SET_READ_AHEAD, 1, nullptr);
  ossl.SSL_CTX_set_default_read_buffer_len(c.get(), TLS_READ_BUFFER);
  ossl.SSL_CTX_ctrl(c.get(), SSL_CTRL_MODE, SSL_MODE_AUTO_RETRY, nullptr);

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
    if (ossl.SSL_CTX_load_verify_locations(c.get(), file, dir) != 1) {
      logprintf(UNLESS_QUIET, "Cannot read CA certificates from %s: %s.\n", file ? file : dir,
                openssl_reason().c_str());
      return nullptr;
    }
  } else if (ossl.SSL_CTX_set_default_verify_paths(c.get()) != 1) {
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
    ossl.ERR_clear_error();
    return errno ? errno : ECONNRESET;
  }
  unsigned long e = ossl.ERR_peek_last_error();
  if (opt.debug) DEBUGP("TLS error: %s.\n", openssl_reason().c_str());
  ossl.ERR_clear_error();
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
      int n = ossl.SSL_read(ssl_.get(), buf + got, len - got);
      if (n > 0) {
        got += n;
        // More records may already be in OpenSSL's buffer: hand them over in this read.
        if (got < len && ossl.SSL_has_pending(ssl_.get())) continue;
        return got;
      }
      int e = ossl.SSL_get_error(ssl_.get(), n);
      if (got > 0) {
        ossl.ERR_clear_error();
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
      int n = ossl.SSL_write(ssl_.get(), buf + done, len - done);
      if (n > 0) {
        done += n;
        continue;
      }
      int e = ossl.SSL_get_error(ssl_.get(), n);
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
  // The handshake is part of making the connection, and bounded like it.
  const time_t deadline = opt.connecttimeout > 0 ? time(nullptr) + opt.connecttimeout : 0;
  for (;;) {
    errno = 0;
    int n = ossl.SSL_connect(ssl);
    if (n == 1) return 1;
    int e = ossl.SSL_get_error(ssl, n);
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
    if (e == SSL_ERROR_SYSCALL && ossl.ERR_peek_error() == 0) {
      if (!errno) errno = ECONNRESET;
      return -1;
    }
    return 0;
  }
}

}  // namespace

std::string tls_library_version() {
  void *libssl = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
  void *libcrypto = libssl ? dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (!libcrypto) return "";
  auto version = reinterpret_cast<decltype(&::OpenSSL_version)>(dlsym(libcrypto, "OpenSSL_version"));
  if (!version) return "";
  // "OpenSSL 3.0.15 3 Sep 2024": the name and the number.
  std::string text = version(OPENSSL_VERSION);
  size_t space = text.find(' ');
  space = space == std::string::npos ? space : text.find(' ', space + 1);
  return text.substr(0, space);
}

retr_code tls_connect(int fd, const char *host) {
  // The host may come from a redirection; messages show it as printable text.
  const std::string shown_host = printable(host);
  SSL_CTX *ctx = run_context();
  if (!ctx) return TLSFAIL;
  std::unique_ptr<SSL, ssl_free> ssl(ossl.SSL_new(ctx));
  if (!ssl || ossl.SSL_set_fd(ssl.get(), fd) != 1) {
    logprintf(UNLESS_QUIET, "Cannot set up TLS: %s.\n", openssl_reason().c_str());
    return TLSFAIL;
  }
  const bool address = is_address(host);
  // Server name indication carries names only, never addresses.
  if (!address)
    ossl.SSL_ctrl(ssl.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                  const_cast<char *>(host));
  X509_VERIFY_PARAM *param = ossl.SSL_get0_param(ssl.get());
  ossl.X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (address ? ossl.X509_VERIFY_PARAM_set1_ip_asc(param, host) != 1
              : ossl.X509_VERIFY_PARAM_set1_host(param, host, 0) != 1) {
    logprintf(UNLESS_QUIET, "Cannot set up TLS for %s: %s.\n", shown_host.c_str(),
              openssl_reason().c_str());
    return TLSFAIL;
  }
  // Without the check the chain is still verified, only its outcome does not stop the
  // handshake: the warning can then say what was wrong.
  ossl.SSL_set_verify(ssl.get(), opt.checkcertificate ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);

  // The session's waits are its own (the layer polls only when OpenSSL must), so the
  // socket must never block inside OpenSSL.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return CONNFAIL;

  int done = handshake(ssl.get(), fd);
  long verify = ossl.SSL_get_verify_result(ssl.get());
  if (done < 0) {
    int e = errno;
    ossl.ERR_clear_error();
    logprintf(UNLESS_QUIET, "TLS handshake with %s failed: %s.\n", shown_host.c_str(),
              strerror(e));
    errno = e;
    return CONNFAIL;
  }
  if (done == 0) {
    if (opt.checkcertificate && verify != X509_V_OK) {
      ossl.ERR_clear_error();
      logprintf(UNLESS_QUIET, "ERROR: cannot verify the certificate of %s: %s.\n",
                shown_host.c_str(),
                ossl.X509_verify_cert_error_string(verify));
      logprintf(UNLESS_QUIET, "To connect to %s insecurely, use `--no-check-certificate'.\n",
                shown_host.c_str());
    } else {
      logprintf(UNLESS_QUIET, "TLS handshake with %s failed: %s.\n", shown_host.c_str(),
                openssl_reason().c_str());
    }
    return TLSFAIL;
  }
  if (!opt.checkcertificate) {
    if (verify != X509_V_OK)
      logprintf(UNLESS_QUIET, "WARNING: not checking the certificate of %s (%s).\n",
                shown_host.c_str(),
                ossl.X509_verify_cert_error_string(verify));
    else
      logprintf(UNLESS_QUIET, "WARNING: not checking the certificate of %s.\n",
                shown_host.c_str());
  }
  DEBUGP("TLS session with %s: %s, %s.\n", shown_host.c_str(), ossl.SSL_get_version(ssl.get()),
         ossl.SSL_CIPHER_get_name(ossl.SSL_get_current_cipher(ssl.get())));
  attach_io_layer(fd, std::make_unique<tls_layer>(std::move(ssl)));
  return CONNOK;
}

void tls_cleanup() { context.reset(); }
