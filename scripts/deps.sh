# Installs the Debian packages DaxRen needs, when any is missing. Sourced by run.sh and test.sh.
# Two sets: what building and running DaxRen needs (run.sh; with the virtual display when there
# is no display), and what the tests, benchmarks and checks need besides (test.sh).
DAXREN_RUN_PACKAGES=(build-essential cmake ninja-build pkg-config qt6-base-dev libxkbcommon-dev libxcb1-dev
  libjpeg62-turbo-dev libexif-dev libdeflate-dev liblcms2-dev zlib1g-dev fonts-dejavu-core fonts-liberation2)
DAXREN_DISPLAY_PACKAGES=(xvfb xauth openbox x11-utils)
DAXREN_TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev xdotool xclip x11-xserver-utils imagemagick desktop-file-utils appstream
  dbus at-spi2-core python3-gi gir1.2-atspi-2.0 libjpeg-turbo-progs libimage-exiftool-perl clang libclang-rt-14-dev
  clang-format clang-tidy lintian man-db libvips-tools gifsicle colord-data libgs-common
  fuse3 libfuse3-dev exfat-fuse exfatprogs fusefat dosfstools ntfs-3g btrfs-progs xfsprogs)

# Whether every package named is installed.
daxren_have_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || return 1
  done
}

# daxren_install_deps [run|display|all]: run (what building and running needs), display (that
# and the virtual display), all (everything, the default). Quiet: one line saying what is
# installed, and apt's own output only when it fails.
daxren_install_deps() {
  local set=${1:-all} wanted=("${DAXREN_RUN_PACKAGES[@]}") missing=() p
  case $set in
    run) ;;
    display) wanted+=("${DAXREN_DISPLAY_PACKAGES[@]}") ;;
    all) wanted+=("${DAXREN_DISPLAY_PACKAGES[@]}" "${DAXREN_TEST_PACKAGES[@]}") ;;
    *) echo "daxren_install_deps: run, display or all, not $set" >&2; return 2 ;;
  esac
  for p in "${wanted[@]}"; do daxren_have_packages "$p" || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing ${#missing[@]} Debian packages (and what they need): ${missing[*]}"
  local sudo=() log
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  log=$(mktemp)
  if ! { "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"; } \
    >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "apt-get could not install the packages above" >&2
    return 1
  fi
  rm -f "$log"
}

# Configures build/ and builds it: everything, or the targets named with --target (run.sh
# builds only what it runs); other arguments go to CMake (test.sh adds -DDAXREN_WERROR=ON).
# DAXREN_JOBS sets the number of parallel compiles (2).
daxren_build() {
  local targets=() options=()
  while [ $# -gt 0 ]; do
    if [ "$1" = --target ] && [ $# -gt 1 ]; then
      targets+=(--target "$2")
      shift 2
    else
      options+=("$1")
      shift
    fi
  done
  # Only notices and warnings: the list of what CMake found is no news to a newcomer.
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo --log-level=NOTICE "${options[@]}"
  cmake --build build -j"${DAXREN_JOBS:-2}" "${targets[@]}"
}
