#!/usr/bin/env bash
# The kit as users get it, used alone. `install` installs the build into a new prefix
# (cmake --install); `deb` builds the Debian package and installs it with dpkg into a scratch
# root whose package database holds only the host's copies of the packages it depends on.
# Then, with the source and build trees hidden (a private mount namespace), the installed
# ravelpod names its own stub, packs, lists and unpacks a copy of the installed demo, and
# starts, checks and packs a script for the demo's files.
# Usage: kit_test.sh install|deb BUILD_DIR SOURCE_DIR
set -euo pipefail
mode=$1 build=$2 source=$3
work=$(mktemp -d /tmp/ravelpod-kit-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

case $mode in
  install)
    prefix=$work/prefix
    "${CMAKE:-cmake}" --install "$build" --prefix "$prefix" --strip >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
    ;;
  deb)
    "${CPACK:-cpack}" --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" || { cat "$work/cpack.log"; fail cpack; }
    deb=$(ls "$work"/cpack/ravelpod_*.deb)
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    for p in libc6 libstdc++6; do
      [[ ",$depends" == *", $p "* || ",$depends" == *",$p "* ]] || fail "Depends lacks $p: $depends"
    done
    root=$work/root
    admin=$root/var/lib/dpkg
    mkdir -p "$admin/info" "$admin/updates"
    : >"$admin/status"
    # Without the packages it depends on, dpkg refuses it; with the host's, it installs.
    if dpkg --root="$root" --force-not-root --log=/dev/null -i "$deb" >"$work/dpkg.log" 2>&1; then
      fail "dpkg installed the package without its dependencies"
    fi
    grep -q "dependency problems" "$work/dpkg.log" || { cat "$work/dpkg.log"; fail "dpkg refused it for another reason"; }
    dpkg --root="$root" --force-not-root --log=/dev/null --purge ravelpod >/dev/null 2>&1
    arch=$(dpkg --print-architecture)
    for p in $(echo "$depends" | tr ',|' '\n\n' | sed 's/(.*)//; s/ //g' | sort -u); do
      { dpkg-query -s "$p:$arch" || dpkg-query -s "$p"; } >>"$admin/status" 2>/dev/null ||
        fail "dependency $p is not installed on this machine"
      echo >>"$admin/status"
      touch "$admin/info/$p.list" "$admin/info/$p:$arch.list"
    done
    dpkg --root="$root" --force-not-root --log=/dev/null -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
    dpkg --root="$root" -s ravelpod | grep -q '^Status: install ok installed' || fail "not installed"
    prefix=$root/usr
    ;;
  *) fail "unknown mode $mode" ;;
esac

# The installed tree, exactly.
expected="bin/ravelpod
share/doc/ravelpod/README.md
share/man/man1/ravelpod.1.gz
share/ravelpod/RavelUninstall.exe
share/ravelpod/examples/demo/RavelDemo.exe
share/ravelpod/examples/demo/ReadMe.txt
share/ravelpod/examples/demo/ravdemo.dll
share/ravelpod/examples/demo/setup.ini
share/ravelpod/stub.exe"
actual=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "installed tree differs:"$'\n'"$(diff <(echo "$expected") <(echo "$actual"))"
cmp "$prefix/share/ravelpod/stub.exe" "$build/share/ravelpod/stub.exe"
cmp "$prefix/share/ravelpod/RavelUninstall.exe" "$build/share/ravelpod/RavelUninstall.exe"
[ -x "$prefix/bin/ravelpod" ] || fail "bin/ravelpod is not executable"
warnings=$(gzip -dc "$prefix/share/man/man1/ravelpod.1.gz" | groff -man -ww -z -Tutf8 2>&1) || fail "groff"
[ -z "$warnings" ] || fail "the man page has warnings: $warnings"
gzip -dc "$prefix/share/man/man1/ravelpod.1.gz" | grep -q '^\.TH RAVELPOD 1' || fail "no man page title"

# Runs with nothing of the source or build tree in reach.
use_kit() {
  set -euo pipefail
  local prefix=$1 work=$2 build=$3 source=$4
  for d in "$build" "$source"; do
    if [ -d "$d" ]; then mount -t tmpfs hidden "$d"; fi
  done
  [ ! -e "$source/CMakeLists.txt" ] && [ ! -e "$build/CMakeCache.txt" ] || { echo "FAIL: trees not hidden" >&2; exit 1; }
  cd "$work"
  local r=$prefix/bin/ravelpod share
  share=$(realpath "$prefix/share/ravelpod")
  "$r" --version | tee version.txt
  grep -qx "stub: $share/stub.exe" version.txt || { echo "FAIL: --version names another stub" >&2; exit 1; }
  grep -qx "uninstaller: $share/RavelUninstall.exe" version.txt || { echo "FAIL: --version names another uninstaller" >&2; exit 1; }
  cp -r "$prefix/share/ravelpod/examples/demo" app
  "$r" pack app/setup.ini -o app-setup.exe 2>pack.err || { cat pack.err >&2; echo "FAIL: pack" >&2; exit 1; }
  cat pack.err
  grep -q "^ravelpod: note: setup.ini: \[Gen\] Uninstall \"RavelUninstall.exe\": none in app, so the kit's $share/RavelUninstall.exe is packed" pack.err ||
    { echo "FAIL: pack did not say that it took the kit's uninstaller" >&2; exit 1; }
  "$r" list app-setup.exe | tee list.txt
  for row in "script *setup.ini" "uninstaller *RavelUninstall.exe" "Sys 0 *ravdemo.dll" "File 0 *RavelDemo.exe" "File 1 *ReadMe.txt"; do
    grep -q "$row" list.txt || { echo "FAIL: list lacks $row" >&2; exit 1; }
  done
  "$r" unpack app-setup.exe unpacked
  for f in setup.ini RavelDemo.exe ReadMe.txt ravdemo.dll; do cmp "app/$f" "unpacked/$f"; done
  cmp "$share/RavelUninstall.exe" unpacked/RavelUninstall.exe
  # A script started for the same files packs as it is.
  mkdir mine && cp app/RavelDemo.exe app/ravdemo.dll app/ReadMe.txt mine/
  "$r" init mine --name "Mine" && "$r" check -q mine/setup.ini && "$r" pack -q mine/setup.ini -o mine-setup.exe
  "$r" list --json mine-setup.exe >mine.json
  grep -q '"ok": true' mine.json && grep -q '"name": "RavelDemo.exe"' mine.json ||
    { cat mine.json >&2; echo "FAIL: the installer of the started script" >&2; exit 1; }
}
export -f use_kit
unshare --mount --map-root-user bash -c 'use_kit "$@"' use_kit "$prefix" "$work" "$build" "$source" ||
  fail "the installed kit alone"
echo "kit $mode: ok"
