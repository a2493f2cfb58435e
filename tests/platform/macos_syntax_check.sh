#!/usr/bin/env bash
# Compiles the macOS adapters (platform/macos) for syntax on a machine without
# the macOS SDK: clang against GNUstep's AppKit and Foundation headers, with
# macos_stubs/ declaring what GNUstep lacks (CoreFoundation, Quartz events,
# Accessibility, keyboard layouts, AVFoundation's microphone permission, newer
# AppKit methods). Nothing is linked or run. Warnings count as errors, so a method that neither GNUstep
# nor the stubs declare fails the check.
#
# Usage: macos_syntax_check.sh <source root>
# Exits 77 (skipped) when clang++ or the GNUstep headers are missing.
set -euo pipefail
root=$1
stubs=$root/tests/platform/macos_stubs
gnustep=/usr/include/GNUstep

skip() {
  echo "skipped: $1"
  exit 77
}
command -v clang++ >/dev/null || skip "clang++ is not installed"
[[ -f $gnustep/AppKit/AppKit.h ]] || skip "the GNUstep AppKit headers are not installed (libgnustep-gui-dev)"
# GNUstep on Debian is built on GCC's Objective-C runtime, whose headers
# clang has to be pointed at.
objc_runtime=""
for gcc in gcc gcc-12 gcc-13 gcc-14; do
  command -v "$gcc" >/dev/null || continue
  candidate=$("$gcc" -print-file-name=include)
  if [[ -f $candidate/objc/objc.h ]]; then
    objc_runtime=$candidate
    break
  fi
done
[[ -n $objc_runtime ]] || skip "the GNU Objective-C runtime headers are not installed (libobjc-*-dev)"

# The real build uses automatic reference counting, which GNUstep's
# GCC-runtime headers can't be compiled with; the check compiles without it.
common=(-std=c++20 -fsyntax-only -fblocks -fexceptions -Wall -Wextra -Werror
        -I"$stubs" -I"$root" -I"$gnustep" -idirafter "$objc_runtime")
objcxx=(-x objective-c++ -fobjc-runtime=gcc -fobjc-exceptions
        -DGNUSTEP -DGNUSTEP_BASE_LIBRARY=1 -DGNU_GUI_LIBRARY=1 -DGNU_RUNTIME=1 -D_NATIVE_OBJC_EXCEPTIONS
        -include "$stubs/appkit_additions.h")

failed=0
checked=0
# Every Objective-C++ file, and the C++ files that include Apple headers (the
# others are built and tested on every platform already).
apple_headers='^#(include|import) <(AppKit|ApplicationServices|AVFoundation|Carbon|CoreFoundation|CoreGraphics|Foundation)/'
for file in "$root"/platform/macos/*.mm "$root"/platform/macos/*.cpp; do
  [[ $file == *.mm ]] || grep -qE "$apple_headers" "$file" || continue
  name=${file#"$root"/}
  if [[ $file == *.mm ]]; then flags=("${objcxx[@]}"); else flags=(-x c++); fi
  # A file that asks which SDK it is built with is checked as built with an
  # SDK before macOS 15.4 and with one from 15.4 on.
  sdks=("")
  grep -q __MAC_OS_X_VERSION_MAX_ALLOWED "$file" && sdks+=("-D__MAC_OS_X_VERSION_MAX_ALLOWED=150400")
  for sdk in "${sdks[@]}"; do
    if clang++ "${common[@]}" "${flags[@]}" ${sdk:+"$sdk"} "$file"; then
      echo "ok      $name${sdk:+ ($sdk)}"
    else
      echo "FAILED  $name${sdk:+ ($sdk)}"
      failed=1
    fi
  done
  checked=$((checked + 1))
done
((checked > 0)) || { echo "no macOS sources found under $root/platform/macos"; exit 1; }
exit $failed
