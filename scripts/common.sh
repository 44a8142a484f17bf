# Shared by the set-up commands: makes sure the Debian packages the build needs are there.
# As root it installs what is missing with apt-get; otherwise it prints the one apt-get line
# to run and stops.

retrace_packages_build=(build-essential cmake ninja-build pkg-config python3
  libsdl2-dev libsoxr-dev libpng-dev libcli11-dev nlohmann-json3-dev
  libgtest-dev libbenchmark-dev libopenmpt-dev)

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
