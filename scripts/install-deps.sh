#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian 12 machine (as root).
# Does nothing when everything is there already.
#
# Where the kernel cannot execute i386 code, 32-bit Wine runs under qemu
# user-mode emulation: qemu-user of bookworm-backports (bookworm's 7.2 takes
# a minute per Wine process) registered for i386 ELF files with binfmt_misc.
set -uo pipefail

fail() { echo "install-deps: $*" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive
APT="apt-get -o DPkg::Lock::Timeout=1200"
updated=
apt_update() { [ -n "$updated" ] || { $APT update -q >/dev/null || fail "apt-get update failed"; updated=1; }; }

need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for pkg in cmake ninja-build g++ clang clang-tidy-14 clang-format-14 libclang-rt-14-dev libgtest-dev libgmock-dev googletest \
           libbenchmark-dev g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 \
           libxml2-utils nlohmann-json3-dev python3 make wine64 wine64-tools file binutils \
           zlib1g-dev libz-mingw-w64-dev chromium; do
  have "$pkg" || need+=("$pkg")
done
# Node.js and npm for the viewer tests (tests/viewer): Debian's, unless a
# node and npm are there already (another distribution's nodejs brings its
# own npm, which Debian's npm package would conflict with).
command -v node >/dev/null || need+=(nodejs)
command -v npm >/dev/null || need+=(npm)
install_needed() {
  if [ ${#need[@]} -gt 0 ]; then
    echo "installing: ${need[*]}"
    apt_update
    $APT install -y -q --no-install-recommends "${need[@]}" || fail "installing ${need[*]} failed"
  fi
  need=()
}
install_needed

# Can this machine execute i386 code without help? A static i386 ELF that
# exits with 42 answers (built with the binutils installed above).
native_i386() {
  local dir rc
  dir=$(mktemp -d) || return 1
  printf '\t.globl _start\n_start: movl $1,%%eax\n\tmovl $42,%%ebx\n\tint $0x80\n' > "$dir/t.S"
  as --32 -o "$dir/t.o" "$dir/t.S" 2>/dev/null && ld -m elf_i386 -o "$dir/t" "$dir/t.o" 2>/dev/null || { rm -rf "$dir"; return 2; }
  "$dir/t" 2>/dev/null; rc=$?
  rm -rf "$dir"
  [ $rc = 42 ]
}

qemu_interp=/usr/libexec/qemu-binfmt/i386-binfmt-P
binfmt=/proc/sys/fs/binfmt_misc
entry=$binfmt/qemu-i386

qemu_is_backports() {
  local v
  v=$(dpkg-query -W -f='${Version}' qemu-user 2>/dev/null) || return 1
  # 1:10.x and later; bookworm's own is 1:7.2
  [ -n "$v" ] && dpkg --compare-versions "$v" ge 1:8
}

if [ -e "$entry" ] && grep -qx enabled "$entry" && grep -qx "interpreter $qemu_interp" "$entry" && qemu_is_backports; then
  :   # emulation already set up
elif native_i386; then
  :   # the kernel runs i386 code itself
else
  echo "this kernel does not execute i386 code: setting up qemu user-mode emulation"
  if ! qemu_is_backports; then
    if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
      uri=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null)
      [ -n "$uri" ] || uri=$(awk '$1=="deb" && $3=="bookworm"{print $2; exit}' /etc/apt/sources.list 2>/dev/null)
      [ -n "$uri" ] || fail "no Debian mirror found in the apt sources to add bookworm-backports"
      printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$uri" > /etc/apt/sources.list.d/bookworm-backports.sources || fail "cannot write the bookworm-backports source"
      updated=
    fi
    apt_update
    $APT install -y -q --no-install-recommends -t bookworm-backports qemu-user \
      || fail "installing qemu-user from bookworm-backports failed"
  fi
  [ -x "$qemu_interp" ] || fail "$qemu_interp is missing after installing qemu-user"
  if [ ! -e "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt" || fail "cannot mount binfmt_misc on $binfmt"
  fi
  magic='\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  # A stale entry (another interpreter) goes first.
  if [ -e "$entry" ] && ! grep -qx "interpreter $qemu_interp" "$entry"; then
    echo -1 > "$entry" || fail "cannot remove the old binfmt_misc entry $entry"
  fi
  # O: open the binary for the interpreter; P: keep argv[0]; F: open the
  # interpreter now, so the entry works in every mount namespace.
  if [ ! -e "$entry" ]; then
    printf '%s' ":qemu-i386:M::$magic:$mask:$qemu_interp:OPF" > "$binfmt/register" \
      || fail "cannot register i386 ELF with binfmt_misc"
  elif ! grep -qx enabled "$entry"; then
    echo 1 > "$entry" || fail "cannot enable the binfmt_misc entry $entry"
  fi
  mkdir -p /etc/binfmt.d && printf '%s\n' ":qemu-i386:M::$magic:$mask:$qemu_interp:OPF" > /etc/binfmt.d/qemu-i386.conf
  native_i386 || fail "i386 ELF still does not run after registering qemu-i386"
fi

# The 32-bit Wine packages last: their install scripts run i386 programs,
# which needs the emulator registered above.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386 || fail "dpkg --add-architecture i386 failed"
  updated=
fi
have wine || need+=(wine)
have wine32:i386 || need+=(wine32:i386)
have libwine:i386 || need+=(libwine:i386)
install_needed
exit 0
