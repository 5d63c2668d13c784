// Boots the run command's tree under a real kernel: the Debian kernel of
// the build's architecture (fetched by scripts/guest-kernel into
// build/guest, never installed) under qemu-system with software
// emulation, through scripts/qemu, with a virtio disk. The tree is what
// scripts/mkroot makes with the kernel's modules (rootfs/'s inittab, rcS
// and profile), plus the C library of a dynamic build and the test's
// files. The test answers the console's askfirst prompt and types into the
// console shell like a person at the serial console (boot_fixture.h's
// booted_system). Scripts of steps print "== LABEL", the step's output and
// "status N" for each step; steps_of() reads them back from the console.
#pragma once
#include <sys/stat.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include "tests/applets/boot_fixture.h"

struct guest_step {
  std::string label;
  std::vector<std::string> words;  // a program and its arguments, or @write FILE TEXT
};

// What each step printed and its status, by label.
struct step_result {
  std::string out;
  int status = -1;
};

namespace guest_detail {

inline std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline bool program_exists(const std::string& name) {
  return run_command({"bash", "-c", "command -v " + name}).status == 0;
}

inline std::string qemu_program() {
  std::string arch = TESSERA_GUEST_ARCH;
  return arch == "arm" ? "qemu-system-arm" : arch == "arm64" ? "qemu-system-aarch64" : "qemu-system-x86_64";
}

}  // namespace guest_detail

// A script of steps for sh: each prints "== LABEL" on a line of its own,
// its output, and "status N".
inline std::string steps_script(const std::vector<guest_step>& steps) {
  using guest_detail::quoted;
  std::string script;
  for (auto& s : steps) {
    const auto& w = s.words;
    std::string cmd;
    if (w[0] == "@write") {
      cmd = "echo " + quoted(w[2]) + " > " + quoted(w[1]);  // one write: one kernel log record
    } else {
      for (auto& word : w) cmd += (cmd.empty() ? "" : " ") + quoted(word);
    }
    script += "echo; echo " + quoted("== " + s.label) + "\n" + cmd + "\necho \"status $?\"\n";
  }
  return script;
}

// Why the guest cannot boot here, or "".
inline std::string guest_unavailable() {
#ifdef __SANITIZE_ADDRESS__
  return "the guest boots the release builds, not the sanitizers' one";
#endif
  for (const std::string& p : {guest_detail::qemu_program(), std::string("cpio"), std::string("mke2fs"),
                               std::string("dumpe2fs"), std::string("e2fsck"), std::string("modinfo"),
                               std::string("flock"), std::string("readelf")})
    if (!guest_detail::program_exists(p)) return "needs " + p + " (scripts/setup installs it)";
  return "";
}

// The unpacked kernel's folder, fetched once for all tests (under a lock:
// tests run side by side); "" and the reason in why when it cannot be had.
inline std::string guest_kernel(std::string& why) {
  std::string source = TESSERA_SOURCE_DIR, cache = source + "/build/guest";
  mkdir((source + "/build").c_str(), 0755);
  mkdir(cache.c_str(), 0755);
  run_result kernel = run_command(
      {"flock", "-w", "300", cache + "/.lock", source + "/scripts/guest-kernel", TESSERA_GUEST_ARCH, cache});
  if (kernel.status != 0) {
    why = "could not fetch the Debian kernel (scripts/guest-kernel): " + kernel.err;
    return "";
  }
  return kernel.out.substr(0, kernel.out.find('\n'));
}

// The run command's tree for the kernel, booted under qemu with DISK, an
// ext2 image of its own, as /dev/vda. add_files runs before the boot.
struct guest_system : booted_system {
  std::string disk;

  explicit guest_system(const std::string& kernel) : booted_system({"--kernel", kernel}) {
    host = false;
    disk = root + "/../disk.img";
    run_result made = run_command({"bash", "-c", R"SH(
set -e
T=$1 DISK=$2 SYSROOT=$3
# The C library of a dynamic build, where its loader looks.
interpreter=$(readelf -l "$T/bin/tessera" | sed -n 's/.*interpreter: \(.*\)]$/\1/p')
if [[ -n $interpreter ]]; then
  dirs=("$SYSROOT/lib" /lib/x86_64-linux-gnu /lib64)
  mkdir -p "$T/lib" "$T$(dirname "$interpreter")"
  cp -L "$(find -L "${dirs[@]}" -maxdepth 1 -name "${interpreter##*/}" 2>/dev/null | head -n 1)" "$T$interpreter"
  for lib in $(readelf -d "$T/bin/tessera" | sed -n 's/.*Shared library: \[\(.*\)\]$/\1/p'); do
    cp -L "$(find -L "${dirs[@]}" -maxdepth 1 -name "$lib" 2>/dev/null | head -n 1)" "$T/lib/"
  done
fi
truncate -s 8M "$DISK"
mke2fs -q -t ext2 -F "$DISK"
)SH",
                                   "make", root, disk, TESSERA_CROSS_SYSROOT});
    EXPECT_EQ(made.status, 0) << made.err;
    booter = {TESSERA_SOURCE_DIR "/scripts/qemu", "--arch", TESSERA_GUEST_ARCH, "--disk", disk};
  }

  // The console's askfirst prompt answered, up to the shell's prompt.
  bool login(double seconds = 240) {
    if (!expect("Please press Enter to activate this console.", seconds)) return false;
    type("\n");
    return expect("tessera# ", 60);
  }

  // Types a command line and waits for the shell's next prompt.
  bool command(const std::string& line, double seconds = 60) {
    type(line + "\n");
    return expect("tessera# ", seconds);
  }
};

// The steps' outputs, by label, from the console (without its "\r").
inline std::map<std::string, step_result> steps_of(const std::string& console) {
  std::map<std::string, step_result> steps;
  std::string log;
  for (char c : console)
    if (c != '\r') log += c;
  std::istringstream in(log);
  std::string line, label;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("== ", 0) == 0) {
      label = line.substr(3);
      steps[label] = {};
      inside = true;
    } else if (inside && line.rfind("status ", 0) == 0) {
      steps[label].status = std::stoi(line.substr(7));
      inside = false;
    } else if (inside) {
      steps[label].out += line + "\n";
    }
  }
  return steps;
}
