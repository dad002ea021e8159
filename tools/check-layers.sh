#!/usr/bin/env bash
# The layering rules the compiler cannot see:
# - no include climbs out of its folder ("../"): a layer names another only
#   through the folder the build exposes to it ("core/...", "disc/...");
# - cli/ holds no system call: it includes the standard library, CLI11 and
#   nlohmann-json only, and reaches the system through the platform layer.
# Prints each offending line; exits 1 when there is one.
set -u
cd "$(dirname "$0")/.."
status=0
climbing=$(grep -rn --include='*.cpp' --include='*.h' '#include[[:space:]]*"\.\./' \
  core disc platform framework ui cli tests fuzz bench 2>/dev/null)
if [ -n "$climbing" ]; then
  printf 'An include climbs out of its folder:\n%s\n' "$climbing"
  status=1
fi
# <name> without an extension is the C++ standard library; CLI/ and
# nlohmann/ are the two libraries the command line uses.
system=$(grep -rn --include='*.cpp' --include='*.h' '#include[[:space:]]*<' cli |
  grep -vE '#include[[:space:]]*<([a-z_]+|CLI/[A-Za-z/]+\.hpp|nlohmann/[a-z_]+\.hpp)>')
if [ -n "$system" ]; then
  printf 'cli/ includes a system header (the platform layer makes the system calls):\n%s\n' "$system"
  status=1
fi
exit $status
