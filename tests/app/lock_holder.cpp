// Test helper: takes Orlavo's single-instance lock as the program does, says
// "locked" on stdout, then holds the lock until it is killed.
#include <unistd.h>

#include <cstdio>

#include "app/startup.h"
#include "settings/paths.h"

int main() {
  orlavo::fix_paths();
  orlavo::ensure_single_instance();
  std::puts("locked");
  std::fflush(stdout);
  for (;;) ::pause();
}
