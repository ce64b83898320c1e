# Installs the Debian packages DaxRen needs to build, test and run, when any is missing.
# Sourced by run.sh and test.sh.
DAXREN_PACKAGES=(build-essential cmake ninja-build pkg-config qt6-base-dev libxkbcommon-dev libxcb1-dev libjpeg62-turbo-dev libexif-dev zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev
  fonts-dejavu-core fonts-liberation2 xvfb xauth openbox x11-utils xdotool xclip imagemagick desktop-file-utils appstream
  dbus at-spi2-core python3-gi gir1.2-atspi-2.0 libjpeg-turbo-progs libimage-exiftool-perl clang libclang-rt-14-dev clang-format clang-tidy lintian man-db libvips-tools
  fuse3 libfuse3-dev exfat-fuse exfatprogs fusefat dosfstools ntfs-3g btrfs-progs xfsprogs)

daxren_install_deps() {
  local missing=()
  for p in "${DAXREN_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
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
