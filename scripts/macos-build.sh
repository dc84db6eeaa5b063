#!/usr/bin/env bash
# Builds the macOS application in one go: installs what it needs with
# Homebrew, configures, builds the bundle, runs the unit and Qt tests, puts Qt
# into the bundle with macdeployqt and makes a disk image of it.
#
#   scripts/macos-build.sh [--skip-tests] [--server PATH] [--build-dir DIR] [--dry-run]
#
#   --skip-tests     build and package without building or running the tests
#   --server PATH    ship this tarnwick executable in the bundle's Resources
#   --build-dir DIR  where to build (default: build-macos)
#   --dry-run        print the commands instead of running them (works anywhere)
#
# Environment: JOBS (parallel jobs, default: all cores), TARNWICK_WERROR
# (ON/OFF, default OFF), CODESIGN_IDENTITY (default "-": an ad-hoc signature),
# MACOSX_DEPLOYMENT_TARGET (passed on to CMake when set).
#
# Result: <build dir>/Tarnwick-<version>.dmg holding Tarnwick.app.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '6,11p' "$0" | sed 's/^# \{0,1\}//' >&2; }

skip_tests=0
dry_run=0
server=""
build="build-macos"
while [ "$#" -gt 0 ]; do
  case "$1" in
    --skip-tests) skip_tests=1 ;;
    --dry-run) dry_run=1 ;;
    --server)
      [ "$#" -ge 2 ] || { usage; exit 2; }
      server=$2
      shift
      ;;
    --build-dir)
      [ "$#" -ge 2 ] || { usage; exit 2; }
      build=$2
      shift
      ;;
    -h | --help) usage; exit 0 ;;
    *) echo "unknown option: $1" >&2; usage; exit 2 ;;
  esac
  shift
done

if [ "$dry_run" -eq 0 ] && [ "$(uname -s)" != Darwin ]; then
  echo "macos-build.sh builds on macOS only (try --dry-run to see its steps)" >&2
  exit 2
fi

# Runs a command, or only shows it with --dry-run.
run() {
  if [ "$dry_run" -eq 1 ]; then
    printf '+'
    printf ' %q' "$@"
    printf '\n'
  else
    "$@"
  fi
}

# A formula's installation prefix (icu4c is keg-only: not on the default paths).
prefix_of() {
  if [ "$dry_run" -eq 1 ]; then
    echo "<brew --prefix $1>"
  else
    brew --prefix "$1"
  fi
}

cores() { sysctl -n hw.ncpu 2>/dev/null || getconf _NPROCESSORS_ONLN; }
jobs=${JOBS:-$(cores)}
version=$(sed -n 's/^project(TarnwickApp VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "no project version in CMakeLists.txt" >&2; exit 1; }

echo "==== dependencies"
run brew install --quiet cmake ninja pkgconf qt tomlplusplus nlohmann-json icu4c googletest

echo "==== configure"
configure=(cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
  "-DCMAKE_PREFIX_PATH=$(prefix_of qt);$(prefix_of icu4c)"
  "-DICU_ROOT=$(prefix_of icu4c)"
  "-DTARNWICK_WERROR=${TARNWICK_WERROR:-OFF}")
if [ "$skip_tests" -eq 1 ]; then
  configure+=(-DTARNWICK_BUILD_TESTS=OFF)
else
  configure+=(-DTARNWICK_BUILD_TESTS=ON)
fi
if [ -n "$server" ]; then configure+=("-DTARNWICK_BUNDLED_SERVER=$server"); fi
if [ -n "${MACOSX_DEPLOYMENT_TARGET:-}" ]; then
  configure+=("-DCMAKE_OSX_DEPLOYMENT_TARGET=$MACOSX_DEPLOYMENT_TARGET")
fi
run "${configure[@]}"

echo "==== build"
run cmake --build "$build" -j "$jobs" --target TarnwickApp fake_tarnwick

if [ "$skip_tests" -eq 0 ]; then
  echo "==== tests"
  run cmake --build "$build" -j "$jobs" --target tarnwick_unit_tests tarnwick_qt_tests
  run ctest --test-dir "$build" -j "$jobs" --output-on-failure
fi

echo "==== bundle"
stage="$build/dmg"
app="$stage/Tarnwick.app"
run rm -rf "$stage"
run cmake --install "$build" --prefix "$stage"
# Qt's frameworks and plugins (WebEngine's helper process among them) into the bundle.
run "$(prefix_of qt)/bin/macdeployqt" "$app" -verbose=1
# macdeployqt leaves Qt's translations out; the shell looks for them in
# Resources/translations (the engine's own page texts travel inside its
# framework, which macdeployqt copies whole).
run mkdir -p "$app/Contents/Resources/translations"
for catalogue in qtbase qtwebengine; do
  run cp "$(prefix_of qt)/share/qt/translations/${catalogue}_zh_CN.qm" \
    "$app/Contents/Resources/translations/"
done
# macdeployqt rewrote the binaries: sign again (ad hoc unless told otherwise).
run codesign --force --deep --sign "${CODESIGN_IDENTITY:--}" "$app"

echo "==== disk image"
dmg="$build/Tarnwick-$version.dmg"
run ln -s /Applications "$stage/Applications"
run hdiutil create -volname Tarnwick -srcfolder "$stage" -ov -format UDZO "$dmg"
echo "==== done: $dmg"
