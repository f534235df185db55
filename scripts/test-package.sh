#!/usr/bin/env bash
# Builds the release preset, packs it as a .deb and checks the package holds the library, its
# header and CMake/pkg-config files, the tool and the demo programs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh base demo
cmake --preset release -DKIVO_BUILD_TESTS=OFF >/dev/null
cmake --build --preset release -j "$(nproc)"
(cd build/release && cpack -G DEB >/dev/null)
deb=$(ls build/release/kivo_*.deb | head -n 1)
contents=$(dpkg-deb -c "$deb")
status=0
for path in ./usr/include/kivo/kivo.h ./usr/lib/libkivo.so.1.0.0 \
            ./usr/lib/cmake/kivo/kivoConfig.cmake \
            ./usr/lib/pkgconfig/kivo.pc; do
  grep -q " $path\$" <<<"$contents" || { echo "package lacks $path" >&2; status=1; }
done
for program in kivo kivo_demo_com1 kivo_demo_com2; do
  grep -q "/bin/$program\$" <<<"$contents" || { echo "package lacks bin/$program" >&2; status=1; }
done
dpkg-deb -f "$deb" Depends
[ $status -eq 0 ] && echo "package ok: $deb"
exit $status
