#!/bin/sh
# Installs what the fuzz targets need when it is missing: clang and its
# runtime libraries (libFuzzer and the sanitizers).  As root with apt-get;
# otherwise it names the packages to install.
probe=$(mktemp -d /tmp/valkr-fuzz-probe.XXXXXX) || exit 1
trap 'rm -rf "$probe"' EXIT
links_fuzzer() {
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
    >"$probe/probe.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1
}
command -v clang++ >/dev/null 2>&1 && links_fuzzer && exit 0
missing="clang libclang-rt-14-dev"
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "Installing: $missing"
  DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null &&
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null || {
    echo "apt-get install $missing failed" >&2; exit 1; }
  links_fuzzer || { echo "clang++ still cannot link a libFuzzer target" >&2; exit 1; }
else
  echo "Please install these Debian packages: $missing" >&2
  exit 1
fi
