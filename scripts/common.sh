# Shared by the set-up commands: makes sure the Debian packages the build needs are there.
# As root it installs what is missing with apt-get; otherwise it prints the one apt-get line
# to run and stops.

# What building and playing need (scripts/play.sh, the release preset).
retrace_packages_play=(
  build-essential    # the C++ compiler and make
  cmake              # the build
  ninja-build        # the presets' generator
  pkg-config         # finds libsoxr
  libsdl2-dev        # the window, the sound device and the keys
  libsoxr-dev        # resampling the sound card's output to 48 kHz
  libpng-dev         # PNG frames and screenshots
  libcli11-dev       # the command line
  nlohmann-json3-dev # the asset export's manifest
  ffmpeg             # at run time: video export, and the render when there is no display
)
# What the package command needs on top (scripts/package.sh): CPack's dependency scan.
retrace_packages_package=(
  "${retrace_packages_play[@]}"
  dpkg-dev           # dpkg-shlibdeps finds the package's dependencies
  file               # CPack tells the programs among the package's files by it
)
# What the tests need on top (scripts/test.sh, the debug and sanitizer presets).
retrace_packages_test=(
  "${retrace_packages_play[@]}"
  libgtest-dev       # the unit tests
  python3            # the data generators' --check tests and the docs test
  man-db             # the manual pages render without a warning (man --warnings)
  desktop-file-utils # desktop-file-validate on the desktop entry
  appstream          # appstreamcli validate on the metainfo
)

# What the bench preset needs on top of the test set (the benchmarks in bench/).
retrace_packages_bench=(
  "${retrace_packages_test[@]}"
  libbenchmark-dev   # Google Benchmark
  libopenmpt-dev     # the music benchmark's yardstick
  libxmp-dev         # the music benchmark's other yardstick, on the show's soundtrack
)

retrace_require_packages() {
  local missing=()
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "retrace: installing ${missing[*]}"
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
    return $?
  fi
  echo "retrace: missing Debian packages; install them with:"
  echo "  sudo apt-get install -y ${missing[*]}"
  exit 1
}

retrace_top() { cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd; }
