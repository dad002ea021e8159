# shellcheck shell=bash
# Byte helpers shared by the project's scripts; sourced, not run.

# be32 VALUE...: each value as four bytes, most significant first.
# shellcheck disable=SC2059 # the format is the escaped bytes themselves
be32() {
  local v
  for v in "$@"; do
    printf "\\x$(printf %02x $(((v >> 24) & 255)))\\x$(printf %02x $(((v >> 16) & 255)))"
    printf "\\x$(printf %02x $(((v >> 8) & 255)))\\x$(printf %02x $((v & 255)))"
  done
}

# be32_at FILE OFFSET: the big-endian 32-bit value at OFFSET of FILE; fails
# (status 1, nothing printed) when the file has no four bytes there.
be32_at() {
  local b
  read -r -a b < <(od -An -tu1 -j "$2" -N4 "$1" 2>/dev/null)
  [ "${#b[@]}" -eq 4 ] || return 1
  echo $(((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]))
}
