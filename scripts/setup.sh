# Sourced by run.sh and test.sh: installs the Debian packages the build and tests need
# (only those missing) and configures and builds the project in build/ (and the sanitizer
# builds in build-asan/ and build-tsan/).

splicor_packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev nlohmann-json3-dev libcli11-dev
  libavformat-dev libavcodec-dev libavutil-dev
  ffmpeg mkvtoolnix xvfb xdotool xclip imagemagick hyperfine time
  fonts-wine fonts-liberation
  qt6-svg-dev librsvg2-bin desktop-file-utils appstream man-db groff-base dpkg-dev file
  mencoder mplayer gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-plugins-base-apps strace dosfstools
  fusefat handbrake-cli xfsprogs btrfs-progs
)

# The fuzz targets (bench/fuzz.sh) build with clang and its libFuzzer runtime.
splicor_fuzz_packages=(clang libclang-rt-14-dev)

ensure_packages() {  # the packages to ensure, by default splicor_packages
  local wanted=("$@")
  [ ${#wanted[@]} -eq 0 ] && wanted=("${splicor_packages[@]}")
  local missing=()
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get -o DPkg::Lock::Timeout=300 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=300 install -y -qq \
    --no-install-recommends "${missing[@]}"
}

# CI's builds treat warnings as errors.
splicor_werror="-DSPLICOR_WERROR=$([ "${CI:-}" = true ] && echo ON || echo OFF)"

build_project() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$splicor_werror" >/dev/null
  cmake --build build
}

# The sanitizer builds of ./test.sh --sanitize: build-asan/ (AddressSanitizer with
# UndefinedBehaviorSanitizer, the whole suite) and build-tsan/ (ThreadSanitizer, the tests
# that run jobs on their thread). Both at -O1 so that they stay fast enough for CI.
sanitize_flags_asan="-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all"
sanitize_flags_tsan="-O1 -g -fno-omit-frame-pointer -fsanitize=thread"
tsan_targets=(splicor_tests FormMainTest FileInputTest ResultDisplayTest SettingsFileTest)
# The tests labelled tsan: core tests whose job runs on its own thread, and the window tests
# (not the soak, not the real-display checks).
tsan_label=tsan

configure_sanitized() {  # dir compile-flags link-flags
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize -DCMAKE_CXX_FLAGS_SANITIZE="$2" "$splicor_werror" \
    -DCMAKE_EXE_LINKER_FLAGS_SANITIZE="$3" -DSPLICOR_BENCH=OFF >/dev/null
}

build_sanitized() {
  configure_sanitized build-asan "$sanitize_flags_asan" "-fsanitize=address,undefined"
  cmake --build build-asan
  configure_sanitized build-tsan "$sanitize_flags_tsan" "-fsanitize=thread"
  cmake --build build-tsan --target "${tsan_targets[@]}" splicor-cli
}
