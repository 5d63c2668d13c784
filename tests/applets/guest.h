// Boots a Debian kernel (fetched by scripts/guest-kernel into build/guest,
// never installed) under qemu-system-x86_64 with software emulation, with
// an initramfs made of the Tessera install tree, the kernel's own modules
// and a list of steps; returns the serial log.
//
// When the build has init, sh and poweroff, the guest's /init is
// Tessera's init, whose inittab runs the steps as a script in Tessera's
// sh, ended by poweroff (a pause is the one step a small static runner,
// tests/guest/init_runner.cpp, does for it). A build with init and
// poweroff but no sh has its init run the steps through that runner,
// which ends with poweroff; without init the runner is /init itself.
// Each step prints "== LABEL", its output and "status N".
#pragma once
#include <sys/stat.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include "tests/applets/harness.h"

struct guest_step {
  std::string label;
  std::vector<std::string> words;  // a program and its arguments, or @sleep MS, @cat FILE, @write FILE TEXT
};

struct guest_boot {
  std::string log;     // the serial console, "\r\n" made "\n"
  int status = -1;     // qemu's exit status
  std::string init;     // what ran the steps: "init and sh", "init and the runner" or "the runner"
  std::string skipped;  // why the guest cannot run here ("" when it ran)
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

inline bool build_has_applets(std::initializer_list<const char*> names) {
  std::ifstream links(std::string(TESSERA_BUILD_DIR) + "/generated/applet_links.txt");
  std::string all((std::istreambuf_iterator<char>(links)), std::istreambuf_iterator<char>());
  for (const char* name : names)
    if (all.find(std::string("/") + name + "\n") == std::string::npos) return false;
  return true;
}

inline std::string shell_line(const guest_step& s) {
  const auto& w = s.words;
  std::string cmd;
  if (w[0] == "@sleep") cmd = "/runner @sleep " + w[1];
  else if (w[0] == "@cat") cmd = "while read -r l; do echo \"$l\"; done < " + quoted(w[1]);
  else if (w[0] == "@write") cmd = "echo " + quoted(w[2]) + " > " + quoted(w[1]);
  else
    for (auto& word : w) cmd += (cmd.empty() ? "" : " ") + quoted(word);
  return "echo; echo " + quoted("== " + s.label) + "\n" + cmd + "\necho \"status $?\"\n";
}

}  // namespace guest_detail

// Why the guest cannot boot here, or "".
inline std::string guest_unavailable() {
#ifdef __SANITIZE_ADDRESS__
  return "the guest boots in the host suite only, not under the sanitizers";
#endif
  if (!emulator_prefix().empty()) return "the guest boots in the host suite only (x86-64 kernel)";
  if (!running_as_root()) return "building the guest's initramfs needs root (device nodes)";
  for (const char* p : {"qemu-system-x86_64", "cpio", "gzip", "mke2fs", "g++", "flock"})
    if (!guest_detail::program_exists(p)) return std::string("needs ") + p + " (scripts/setup installs it)";
  return "";
}

inline guest_boot boot_guest(const std::vector<guest_step>& steps) {
  using namespace guest_detail;
  guest_boot boot;
  boot.skipped = guest_unavailable();
  if (!boot.skipped.empty()) return boot;
  std::string source = TESSERA_SOURCE_DIR, cache = source + "/build/guest";
  mkdir((source + "/build").c_str(), 0755);
  mkdir(cache.c_str(), 0755);
  run_result kernel = run_command({"flock", "-w", "300", cache + "/.lock", source + "/scripts/guest-kernel", cache});
  if (kernel.status != 0) {
    boot.skipped = "could not fetch the Debian kernel (scripts/guest-kernel): " + kernel.err;
    return boot;
  }
  std::string kernel_dir = kernel.out.substr(0, kernel.out.find('\n'));

  std::string work = make_temp_dir(), tree = work + "/tree";
  bool with_init = build_has_applets({"init", "poweroff"});
  bool with_sh = with_init && build_has_applets({"sh"});
  boot.init = with_sh ? "init and sh" : with_init ? "init and the runner" : "the runner";
  std::string script;
  for (auto& s : steps) script += shell_line(s);
  std::string steps_file;
  for (auto& s : steps) {
    steps_file += s.label;
    for (auto& w : s.words) steps_file += "\t" + w;
    steps_file += "\n";
  }
  std::ofstream(work + "/test.sh") << script << "poweroff\n";
  std::ofstream(work + "/steps") << steps_file;

  // The tree: the install, the C library it needs, the modules, an ext2
  // image, the folders and the console, and /init.
  std::string make_tree = R"SH(
set -e
W=$1 K=$2 SRC=$3 BUILD=$4 CMAKE=$5 MODE=$6
T=$W/tree
"$CMAKE" --install "$BUILD" --prefix "$T" >/dev/null
for lib in $(ldd "$T/bin/tessera" | grep -o '/[^ ]*'); do
  mkdir -p "$T$(dirname "$lib")"; cp -L "$lib" "$T$lib"
done
mkdir -p "$T/modules" "$T/dev" "$T/proc" "$T/sys" "$T/mnt" "$T/tmp" "$T/etc"
for m in watchdog softdog loop dummy; do
  cp "$(find "$K/lib/modules" -name "$m.ko" | head -n 1)" "$T/modules/"
done
echo "not an ELF object" > "$T/modules/not-elf.ko"
truncate -s 1M "$T/img"; mke2fs -q -t ext2 -F "$T/img" >/dev/null 2>&1
mknod "$T/dev/console" c 5 1
case $MODE in
"init and sh")
  ln -s bin/tessera "$T/init"
  g++ -static -O1 -o "$T/runner" "$SRC/tests/guest/init_runner.cpp"
  cp "$W/test.sh" "$T/test.sh"
  echo "::sysinit:/bin/sh /test.sh" > "$T/etc/inittab" ;;
"init and the runner")
  ln -s bin/tessera "$T/init"
  g++ -static -O1 -o "$T/runner" "$SRC/tests/guest/init_runner.cpp"
  cp "$W/steps" "$T/steps"
  echo "::sysinit:/runner" > "$T/etc/inittab" ;;
*)
  g++ -static -O1 -o "$T/init" "$SRC/tests/guest/init_runner.cpp"
  cp "$W/steps" "$T/steps" ;;
esac
(cd "$T" && find . | cpio -o -H newc --quiet | gzip -1) > "$W/initrd.gz"
ls "$K"/boot/vmlinuz-* | head -n 1
)SH";
  std::ofstream(work + "/make-tree.sh") << make_tree;
  run_result made = run_command({"bash", work + "/make-tree.sh", work, kernel_dir, source, TESSERA_BUILD_DIR,
                                 CMAKE_COMMAND, boot.init});
  if (made.status != 0) {
    boot.skipped.clear();
    boot.log = "making the initramfs failed: " + made.err;
    return boot;
  }
  std::string vmlinuz = made.out.substr(0, made.out.find('\n'));
  run_result r = run_command({"qemu-system-x86_64", "-accel", "tcg", "-m", "256", "-nographic", "-no-reboot",
                              "-nodefaults", "-serial", "stdio", "-kernel", vmlinuz, "-initrd",
                              work + "/initrd.gz", "-append", "console=ttyS0 quiet panic=-1"});
  boot.status = r.status;
  for (char c : r.out)
    if (c != '\r') boot.log += c;
  return boot;
}

// The steps' outputs, by label, from the log.
inline std::map<std::string, step_result> steps_of(const std::string& log) {
  std::map<std::string, step_result> steps;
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
