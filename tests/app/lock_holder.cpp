// Test helper: takes Orlavo's single-instance lock as the program does, says
// "locked" on stdout, then holds the lock until it is killed.
#include <unistd.h>

#include <cstdio>

#include "app/startup.h"
#include "platform/native_desktop.h"
#include "settings/paths.h"

int main() {
  orlavo::fix_paths(orlavo::native_lock_folder());
  if (orlavo::take_single_instance_lock().outcome != orlavo::InstanceLock::Outcome::held) return 1;
  std::puts("locked");
  std::fflush(stdout);
  for (;;) ::pause();
}
