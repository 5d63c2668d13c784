// hostname (and dnsdomainname, which is hostname -d): shows the host name,
// its resolved full or short form, domain or addresses, or sets it from
// the command line or a file (-F).
#include <arpa/inet.h>
#include <netdb.h>
#include <stdio.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>
#include "core/config.h"
#include "core/tessera.h"

namespace {

// Does not return on failure, so a caller that gets past it has set the name.
void set_hostname(const char* name) {
  if (sethostname(name, strlen(name)) != 0) perror_msg_and_die("sethostname");
}

}  // namespace

int hostname_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec hostname_options{"dfisF:v"};
  char* file = nullptr;
  auto opts = parse_options<hostname_options>(argv, &file);
  struct utsname u;
  text_buffer<66> current;
  // At most 65 bytes, which with the ending NUL fill the 66 of the buffer.
  if (uname(&u) == 0) current.add(view(u.nodename).first(65));
  if (!current.size()) current.add('?');
  // Replaces the whole option set: under this name a given -f, -s or -F has no effect.
  if (applet_name[0] == 'd') opts.bits = decltype(opts)::bit<'d'>();

  // Several of these together print one form: -f wins over -s, -s over -d, and -d over -i.
  if (opts.any<'d', 'f', 'i', 's'>()) {
    struct hostent* h = xgethostbyname(current.c_str());
    const char* dot = strchr(h->h_name, '.');
    if (opts.has<'f'>()) {
      puts(h->h_name);
    } else if (opts.has<'s'>()) {
      // For "web.example.org" the dot is at offset 3, so "web" is printed; without a dot the whole
      // name is.
      int len = dot ? (int)(dot - h->h_name) : (int)strlen(h->h_name);
      printf("%.*s\n", len, h->h_name);
    } else if (opts.has<'d'>()) {
      // A resolved name without a dot prints nothing, not even an empty line.
      if (dot) puts(dot + 1);
    } else {
      for (char** a = h->h_addr_list; *a; a++) printf("%s ", inet_ntoa(*(struct in_addr*)*a));
      putchar('\n');
    }
  } else if (opts.has<'F'>()) {
    config_parser* parser = config_open(file, xfopen_read);
    char* word[1];
    // Each entry read sets the name again, so the last one stays.
    while (config_read(parser, word, config_min(1) | collapse_delimiters | trim_delimiters, "# \t"))
      set_hostname(word[0]);
    config_close(parser);
  } else if (argv[optind]) {
    set_hostname(argv[optind]);
  } else {
    puts(current.c_str());
  }
  return 0;
}
