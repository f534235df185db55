#!/usr/bin/env bash
# CI stage: the Debian packages. Builds them from a copy of the source tree with
# `dpkg-buildpackage -us -uc -b` (debian/), runs lintian on each, checks that libkivo1 pulls in
# no Qt, unpacks them into a scratch root and runs from the unpacked files: kivo --version and
# kivo encode, the gateway's systemd unit (systemd-analyze verify) and system user, the
# Wireshark extcap program, consumers through find_package(kivo) and
# pkg-config, man -l on every page, the bash completion, the demo's --help and --version
# offscreen, the Python package's import, library and pytest plugin, and the planted-library
# check.
# Artifacts: build/deb/ (the .deb files, lintian output, the scratch roots, the python3 stubs).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh base demo package

out=$PWD/build/deb
rm -rf "$out"
mkdir -p "$out/src"
# The committed and new files of the working tree, without build trees: dpkg-buildpackage puts
# its results beside the source directory, so they land in build/deb.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$out/src"
else
  tar -c --exclude=./build --exclude='./build-*' . | tar -x -C "$out/src"
fi
# The build must not depend on which python3 comes first on PATH: debian/rules names Debian's
# interpreters. A pyenv- or venv-like python3 that fails (as one without the build module does)
# comes first here, under every name such a shim directory has.
shims=$out/shims
mkdir -p "$shims"
for py in python python3 /usr/bin/python3.*; do
  case "$py" in *-config) continue ;; esac
  printf '#!/bin/sh\necho "%s: a stub first on PATH, not Debian'"'"'s interpreter" >&2\nexit 1\n' \
    "${py##*/}" >"$shims/${py##*/}"
  chmod +x "$shims/${py##*/}"
done
(cd "$out/src" && PATH=$shims:/usr/sbin:/usr/bin:/sbin:/bin \
  dpkg-buildpackage -us -uc -b -j8 >"$out/build.log" 2>&1) || {
  tail -n 40 "$out/build.log" >&2
  echo "test-package: dpkg-buildpackage failed; the whole log is $out/build.log" >&2
  exit 1
}
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
status=0
fail() { echo "test-package: $*" >&2; status=1; }

debs=()
for p in libkivo1 libkivo-dev kivo-tools kivo-demo python3-kivo; do
  a=$arch
  [ "$p" != python3-kivo ] || a=all
  deb=$out/${p}_${version}_${a}.deb
  [ -f "$deb" ] || { fail "$p was not built"; continue; }
  debs+=("$deb")
  echo "== $p: $(dpkg-deb -f "$deb" Depends)"
done
[ $status -eq 0 ] || exit 1

# lintian: no errors and no warnings (informational tags are listed, not fatal).
for deb in "${debs[@]}"; do
  report=$out/lintian-$(basename "$deb" .deb).txt
  if ! lintian --fail-on error,warning --info "$deb" >"$report" 2>&1; then
    cat "$report" >&2
    fail "lintian: $(basename "$deb")"
  else
    grep -v 'running with root privileges' "$report" | sed "s/^/  lintian: /" || true
  fi
done

# The library alone must not bring the window toolkit along.
if dpkg-deb -f "$out/libkivo1_${version}_${arch}.deb" Depends | grep -qi qt; then
  fail "libkivo1 depends on Qt: $(dpkg-deb -f "$out/libkivo1_${version}_${arch}.deb" Depends)"
fi

# The unpacked packages: the programs in a root without libkivo-dev, as a user who only runs
# them has it (no libkivo.so link there), the consumers in one with it. Programs built for /usr
# carry no RUNPATH, so the scratch root's library directory is named to the loader as the
# system's would be.
root=$out/root
devroot=$out/devroot
for p in libkivo1 kivo-tools kivo-demo; do dpkg-deb -x "$out/${p}_${version}_${arch}.deb" "$root"; done
dpkg-deb -x "$out/python3-kivo_${version}_all.deb" "$root"
for p in libkivo1 libkivo-dev; do dpkg-deb -x "$out/${p}_${version}_${arch}.deb" "$devroot"; done
libdir=$root/usr/lib/$multiarch
export LD_LIBRARY_PATH=$libdir
export QT_QPA_PLATFORM=offscreen
kivo=$root/usr/bin/kivo
work=$out/work
mkdir -p "$work" "$work/runtime"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime
cd "$work"

"$kivo" --version || fail "kivo --version failed"
encoded=$("$kivo" encode --to 4 0) || fail "kivo encode failed"
[ "$encoded" = "54 51 41 04 01 00 48 BA" ] || fail "kivo encode --to 4 0 printed '$encoded'"

extcap=$root/usr/lib/$multiarch/wireshark/extcap/kivo-extcap
interfaces=$("$extcap" --extcap-interfaces) || fail "kivo-extcap --extcap-interfaces failed"
grep -q '^extcap {' <<<"$interfaces" || fail "kivo-extcap --extcap-interfaces printed '$interfaces'"

for demo in kivo_demo_com1 kivo_demo_com2; do
  "$root/usr/bin/$demo" --help >"$work/$demo.help" || fail "$demo --help failed"
  grep -q -- --device "$work/$demo.help" || fail "$demo --help does not show --device"
  # Loads the library at run time: here without libkivo-dev's libkivo.so link.
  "$root/usr/bin/$demo" --version || fail "$demo --version failed"
done

for page in "$root"/usr/share/man/man1/*.1.gz; do
  MANWIDTH=80 man -l "$page" >/dev/null 2>"$work/man.err" || fail "man -l $page failed"
  [ ! -s "$work/man.err" ] || fail "man -l $page: $(cat "$work/man.err")"
done
for page in kivo kivo_demo_com1 kivo_demo_com2; do
  [ -f "$root/usr/share/man/man1/$page.1.gz" ] || fail "no manual page $page(1)"
done

# The gateway's service: the template unit verified by systemd itself (a copy whose ExecStart
# names the unpacked program; no man lookup, the page is not installed here), any complaint a
# failure; its system user from sysusers.d, a member of dialout.
unit=$root/lib/systemd/system/kivo-gateway@.service
[ -f "$unit" ] || unit=$root/usr/lib/systemd/system/kivo-gateway@.service
if [ ! -f "$unit" ]; then
  fail "kivo-tools ships no kivo-gateway@.service"
else
  mkdir -p "$work/unit"
  sed "s|/usr/bin/kivo|$kivo|" "$unit" >"$work/unit/kivo-gateway@.service"
  if ! systemd-analyze verify --man=no "$work/unit/kivo-gateway@.service" >"$work/unit.log" 2>&1 ||
    [ -s "$work/unit.log" ]; then
    fail "systemd-analyze verify kivo-gateway@.service: $(cat "$work/unit.log")"
  fi
  for want in '^Type=notify' '^WatchdogSec=' '^User=kivo' '^SupplementaryGroups=dialout' \
    '^LoadCredential=gateway.conf:/etc/kivo/%i.conf' '^ProtectSystem=strict' \
    '^NoNewPrivileges=yes' '^Restart=on-failure'; do
    grep -q "$want" "$unit" || fail "kivo-gateway@.service lacks $want"
  done
fi
sysusers=$root/usr/lib/sysusers.d/kivo-tools.conf
grep -q '^u kivo ' "$sysusers" 2>/dev/null || fail "no kivo system user in $sysusers"
grep -q '^m kivo dialout' "$sysusers" 2>/dev/null || fail "the kivo user is not put in dialout"

python3 "$OLDPWD/completion/test_completion.py" \
  "$root/usr/share/bash-completion/completions/kivo" "$kivo" || fail "bash completion"

# python3-kivo: it loads the unpacked libkivo1 by its soname, and pytest finds its plugin.
pydeps=$(dpkg-deb -f "$out/python3-kivo_${version}_all.deb" Depends)
for dep in libkivo1 python3-serial; do
  grep -q "$dep" <<<"$pydeps" || fail "python3-kivo does not depend on $dep: $pydeps"
done
site=$root/usr/lib/python3/dist-packages
py=/usr/bin/python3
loaded=$(PYTHONPATH=$site "$py" -c 'import kivo; print(kivo.load().path)') ||
  fail "python3-kivo: kivo.load() failed"
case "$loaded" in
  "$libdir"/*) ;;
  *) fail "python3-kivo loaded '$loaded', not the unpacked libkivo1" ;;
esac
encoded=$(PYTHONPATH=$site "$py" -c 'import kivo; print(kivo.encode(to=4, data=b"\0").hex(" "))') ||
  fail "python3-kivo: kivo.encode failed"
[ "$encoded" = "54 51 41 04 01 00 48 ba" ] || fail "python3-kivo: kivo.encode gave '$encoded'"
pytest_help=$(PYTHONPATH=$site "$py" -m pytest -p no:cacheprovider --help) ||
  fail "python3-kivo: pytest --help failed"
grep -q -- --kivo-bin <<<"$pytest_help" || fail "python3-kivo: pytest does not load its plugin"

# Consumers of libkivo-dev: CMake's find_package and pkg-config.
consumer=$OLDPWD/kivo/tests/consumer
root=$devroot
libdir=$root/usr/lib/$multiarch
export LD_LIBRARY_PATH=$libdir
cmake -S "$consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null &&
  cmake --build "$work/consumer" >/dev/null && "$work/consumer/consumer" ||
  fail "find_package(kivo) consumer"
flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs kivo)
case "$flags" in
  *"-I$root/usr/"*"-L$root/usr/"* | *"-L$root/usr/"*"-I$root/usr/"*) ;;
  *) fail "pkg-config gives '$flags' for the unpacked libkivo-dev" ;;
esac
# shellcheck disable=SC2086 # the flags are words
cc "$consumer/main.c" $flags -o "$work/consumer-pc" && "$work/consumer-pc" ||
  fail "pkg-config consumer"

# The unpacked programs, and the build tree the packages were made from.
python3 "$OLDPWD/tests/install/planted_libraries.py" --library-path "$out/root/usr/lib/$multiarch" \
  "$out/root" "$out"/src/obj-* || fail "planted libraries"

[ $status -eq 0 ] && echo "test-package: packages ok: ${debs[*]##*/}"
exit $status
