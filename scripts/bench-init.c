// The least init for the boot benchmark: process 1 that prints a line on
// the console the kernel opened for it and powers the machine off. What a
// boot to Tessera's console prompt is measured against, on the same kernel
// and initramfs.
#include <sys/reboot.h>
#include <unistd.h>

int main(void) {
  static const char line[] = "bench-init: up\n";
  write(1, line, sizeof line - 1);
  reboot(RB_POWER_OFF);
  return 0;
}
