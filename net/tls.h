// TLS client streams for wget's https URLs (BearSSL, TLS 1.2): the
// certification authorities a run trusts, and a stream over a connected
// socket that checks the server's certificate chain, its name and its
// dates. Built with the CMake option TESSERA_TLS.
//
//   tls_trust trust;
//   trust.load(ca_file, ca_dir);       // dies (status 5) when nothing is usable
//   tls_stream t;
//   t.open(fd, "example.org", trust, true, timeout_ms);
//   t.write("GET / HTTP/1.1\r\n...");
//   reader r(fd); r.source = tls_stream::source; r.source_context = &t;
//   ...
//   t.release();                         // the owner closes fd
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <bearssl.h>
#include "core/view.h"

// The exit status of a failed handshake or certificate check.
constexpr int tls_failure_status = 5;

// Trusted certificates, decoded from PEM: the public key and subject of
// each, which is what checking a chain needs.
struct tls_trust {
  br_x509_trust_anchor* anchors = nullptr;  // owned, count of them, each owning its dn.data
  size_t count = 0, capacity = 0;

  // Adds every certificate of PEM TEXT; the number added. Other objects,
  // text between them and certificates that cannot be used are passed over.
  size_t add_pem(view text);
  // Adds the DER certificate; false when it cannot be used.
  bool add_certificate(view der);
  // FILE (--ca-certificate), else the files of DIR (--ca-directory), else
  // /etc/ssl/certs/ca-certificates.crt, else the files of /etc/ssl/certs.
  // Ends the process when a named file cannot be read; an empty result
  // makes every chain fail as of an unknown issuer.
  void load(const char* file, const char* dir);
  void release();

 private:
  br_x509_trust_anchor& push();
};

// Whether DER, an X.509 certificate, names the address ADDR (4 or 16
// bytes) among the iPAddress entries of its subject alternative names.
bool certificate_names_address(view der, view addr);

struct tls_stream {
  struct session;            // the engine and its buffers, in tls.cpp
  session* s = nullptr;      // owned

  // A handshake with HOST (a name, or an IPv4 or IPv6 literal without
  // brackets) over the connected socket FD. CHECK false: the chain is not
  // checked and what would have failed is a warning. Each wait for the
  // socket takes at most TIMEOUT_MS (negative: no bound). Failure ends the
  // process with status 5 and the reason.
  void open(int fd, const char* host, const tls_trust& trust, bool check, int timeout_ms);
  // Up to N bytes of data; 0 after the server's close_notify. A close
  // without it (a truncation), a bad record or a timeout ends the process.
  ssize_t read(char* to, size_t n);
  // All of V; a failure ends the process.
  void write(view v);
  // Frees the session; the socket stays open (its owner closes it).
  void release();

  // read() for a reader's source hook.
  static ssize_t source(void* self, char* to, size_t n) { return static_cast<tls_stream*>(self)->read(to, n); }
};
