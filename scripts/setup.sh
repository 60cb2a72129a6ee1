#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need, and brings
# luabind's Debian source package into third_party/luabind (ignored by git).
# Safe to run again: with everything present it only checks and returns.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config dpkg-dev clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libluajit-5.1-dev libprotobuf-dev protobuf-compiler
  libtinyxml-dev libpugixml-dev nlohmann-json3-dev libboost-dev
  libogg-dev libvorbis-dev libcurl4-openssl-dev
  libjpeg62-turbo-dev libpng-dev zlib1g-dev glslang-dev glslang-tools spirv-tools
  libfreetype-dev fonts-dejavu-core
  mesa-vulkan-drivers libvulkan-dev vulkan-tools
  libx11-dev libxrandr-dev libxtst-dev libxi-dev xvfb xauth x11-utils
  libopenal-dev libopenal1
  libsystemd-dev
)

sudo_cmd=()
if [ "$(id -u)" != 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# luabind: Debian's binary is built for Lua 5.2, so the build compiles the source
# against LuaJIT. The source package comes through a private apt state whose
# source entries are the machine's own package sources with Types set to deb-src.
luabind_dir="$top/third_party/luabind"
if [ ! -f "$luabind_dir/src/class.cpp" ]; then
  state="$top/third_party/.apt"
  rm -rf "$state"
  mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/sources.list.d" "$state/download"
  : >"$state/sources.list"
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$state/sources.list"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed 's/^Types:.*/Types: deb-src/' "$f" >"$state/sources.list.d/$(basename "$f")"
  done
  apt_opts=(-o "Dir::Etc::SourceList=$state/sources.list"
            -o "Dir::Etc::SourceParts=$state/sources.list.d"
            -o "Dir::State::Lists=$state/lists"
            -o "Dir::Cache=$state/cache"
            -o "Debug::NoLocking=1")
  echo "setup: fetching the luabind source package"
  apt-get "${apt_opts[@]}" update -qq
  (cd "$state/download" && apt-get "${apt_opts[@]}" source -qq luabind >/dev/null)
  src=$(find "$state/download" -mindepth 1 -maxdepth 1 -type d -name 'luabind*' | head -n 1)
  if [ -z "$src" ] || [ ! -f "$src/src/class.cpp" ]; then
    echo "setup: the luabind source package could not be unpacked" >&2
    exit 1
  fi
  rm -rf "$luabind_dir"
  mv "$src" "$luabind_dir"
  rm -rf "$state"
fi
echo "setup: all dependencies present"
