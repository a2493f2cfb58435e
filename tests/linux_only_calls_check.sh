#!/usr/bin/env bash
# Fails when code that every system builds calls a function only Linux has:
# such a call breaks the macOS build, which no Linux machine compiles. The
# Linux-only adapters and their tests are left out, and so is any file named
# for its system (…_linux.cpp), which the build picks for that system only.
#
# Usage: linux_only_calls_check.sh <source root>
set -euo pipefail
root=$1
cd "$root"

linux_only='pipe2|accept4|dup3|epoll_[a-z_]+|signalfd|timerfd_[a-z_]+|eventfd|inotify_[a-z_]+|pidfd_[a-z_]+|memfd_create|prctl|getrandom|sendfile|splice|gettid|sched_[gs]etaffinity|posix_fadvise|fallocate|mremap|secure_getenv|syscall'
per_system_folders=(platform/linux platform/x11 platform/wayland platform/portal platform/qt platform/macos
                    tests/e2e tests/platform tests/support/desktop_session.cpp)

excluded=()
for folder in "${per_system_folders[@]}"; do excluded+=(-not -path "./$folder" -not -path "./$folder/*"); done

found=0
while IFS= read -r -d '' file; do
  # Calls, not members of the same name (object.splice(…)), and not comments.
  if hits=$(sed -e 's://.*$::' "$file" | grep -nE "(^|[^.>_[:alnum:]])(::)?($linux_only)[[:space:]]*\(" ); then
    while IFS= read -r hit; do
      echo "${file#./}:$hit"
    done <<<"$hits"
    found=1
  fi
done < <(find . \( -path ./build -o -path './build-*' -o -path ./.git \) -prune -o -type f \
              \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.mm' \) \
              -not -name '*_linux.*' "${excluded[@]}" -print0)

if ((found)); then
  echo "These calls exist only on Linux: move each into a file built for Linux alone (…_linux.cpp beside a"
  echo "portable one for the other systems) or use the POSIX call."
  exit 1
fi
echo "no Linux-only calls in the code every system builds"
