#!/usr/bin/env bash
# Builds the Debian package from the build tree and checks it as apt would see
# it: the files it installs, the desktop entry, and that its Depends names every
# Debian package whose libraries the packaged programs load, plus the programs
# and data they use at run time.
#
# check_deb_package.sh CPACK_CONFIG SCRATCH_DIR SOURCE_DICTIONARY [PROGRAM ...]
# PROGRAM: the built executables that the package must carry.
set -euo pipefail

cpack_config=$1 scratch=$2 source_dictionary=$3
shift 3
programs=("$@")

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Used at run time without being linked: the encoder and clipboard programs,
# OpenCC's tables, Qt's X11 plugin and its translations, the sound theme of
# the cues, the CA certificates for HTTPS.
RUN_TIME_NEEDS=(ffmpeg xclip libopencc-data qt6-qpa-plugins qt6-translations-l10n sound-theme-freedesktop
                ca-certificates)

# The dictionary must already sit beside each program in the build tree.
for program in "${programs[@]}"; do
  beside=$(dirname "$program")/tw_dictionary.json
  cmp -s "$source_dictionary" "$beside" || fail "$beside is missing or differs from the shipped dictionary"
done

rm -rf "$scratch"
mkdir -p "$scratch"
cpack --config "$cpack_config" -B "$scratch" >"$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log" >&2
  echo "FAIL: cpack did not build the package" >&2
  exit 1
}
shopt -s nullglob
debs=("$scratch"/orlavo_*.deb)
if ((${#debs[@]} != 1)); then
  echo "FAIL: expected one orlavo_*.deb in $scratch, found ${#debs[@]}" >&2
  exit 1
fi
deb=${debs[0]}
echo "built $(basename "$deb")"

[[ $(dpkg-deb -f "$deb" Package) == orlavo ]] || fail "package name is not orlavo"
[[ $(basename "$deb") == orlavo_$(dpkg-deb -f "$deb" Version)_$(dpkg-deb -f "$deb" Architecture).deb ]] ||
  fail "file name $(basename "$deb") does not follow name_version_arch.deb"

# Depends as bare package names: versions and alternatives dropped.
mapfile -t depends < <(dpkg-deb -f "$deb" Depends | tr ',|' '\n\n' | sed -E 's/\(.*\)//; s/:any//; s/^ +//; s/ +$//' | grep -v '^$')
declares() {
  local name
  for name in "${depends[@]}"; do [[ $name == "$1" ]] && return 0; done
  return 1
}

# Every declared package must exist under that name; on the build machine the
# build dependencies have installed each of them.
for name in "${depends[@]}"; do
  dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed" ||
    fail "Depends names $name, which is no installed Debian package here"
done
for name in "${RUN_TIME_NEEDS[@]}"; do
  declares "$name" || fail "Depends lacks $name"
done

contents=$(dpkg-deb -c "$deb")
expect_file() {  # path mode-pattern
  grep -qE "^$2 .* \./$1\$" <<<"$contents" || fail "package lacks ./$1 (mode $2)"
}
for program in "${programs[@]}"; do
  expect_file "usr/bin/$(basename "$program")" '-rwxr-xr-x'
done
expect_file usr/bin/tw_dictionary.json '-rw-r--r--'
expect_file usr/share/applications/app.orlavo.Orlavo.desktop '-rw-r--r--'
expect_file usr/share/icons/hicolor/scalable/apps/orlavo.svg '-rw-r--r--'

root=$scratch/root
dpkg-deb -x "$deb" "$root"
cmp -s "$source_dictionary" "$root/usr/bin/tw_dictionary.json" || fail "packaged tw_dictionary.json differs from the source"

entry=$root/usr/share/applications/app.orlavo.Orlavo.desktop
if [[ -f $entry ]]; then
  desktop-file-validate "$entry" || fail "desktop entry does not validate"
  for line in 'Name=Orlavo' 'Exec=orlavo' 'Icon=orlavo' 'NoDisplay=false' 'Categories=Utility;Accessibility;'; do
    grep -qxF "$line" "$entry" || fail "desktop entry lacks $line"
  done
  # A Chinese character in UTF-8 starts with a byte from E4 to E9.
  LC_ALL=C grep -qE $'^Comment=.*[\xe4-\xe9]' "$entry" || fail "desktop entry's Comment is not Chinese"
fi
icon=$root/usr/share/icons/hicolor/scalable/apps/orlavo.svg
[[ -f $icon ]] && { grep -q '<svg' "$icon" || fail "icon is no SVG"; }

# The Debian package that owns a library file; usrmerge means dpkg may know it
# under /lib or /usr/lib, by its link name or by the file it points to.
owner_of() {
  local path candidates=() candidate
  for path in "$1" "$(readlink -f "$1")"; do
    candidates+=("$path" "${path#/usr}" "/usr${path}")
  done
  for candidate in "${candidates[@]}"; do
    dpkg -S "$candidate" 2>/dev/null | head -n1 | cut -d: -f1 && return 0
  done
  return 1
}

for program in "${programs[@]}"; do
  packaged=$root/usr/bin/$(basename "$program")
  [[ -x $packaged ]] || continue
  mapfile -t needed < <(readelf -d "$packaged" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p')
  ((${#needed[@]})) || fail "$(basename "$program") lists no shared libraries"
  for library in "${needed[@]}"; do
    # ldd names the dynamic loader by its path alone, without "=>".
    path=$(ldd "$packaged" | awk -v lib="$library" '$1 == lib && $2 == "=>" { print $3 }
                                                    $1 ~ "/" lib "$" { print $1 }')
    if [[ -z $path || $path == "not" ]]; then
      fail "$(basename "$program") needs $library, which does not resolve here"
      continue
    fi
    owner=$(owner_of "$path") || { fail "no Debian package owns $path ($library)"; continue; }
    declares "$owner" || fail "$(basename "$program") loads $library from $owner, which Depends lacks"
  done
done

if ((failures)); then
  echo "$failures check(s) failed for $(basename "$deb")" >&2
  exit 1
fi
echo "package checks passed: ${#depends[@]} dependencies, $(wc -l <<<"$contents") entries"
