#!/usr/bin/env bash
# Makes the packages from the three builds and checks them (ctest's
# "package" test).
#
#   run.sh NATIVE_BUILD WIN_BUILD WIN64_BUILD OUT
set -euo pipefail
here=$(dirname "$0")
"$here/../../tools/package.sh" "$1" "$2" "$3" "$4"
exec "$here/package_test.sh" "$4" "$1" "$3/wineprefix-unit" "$2/tests/wine/vantrel_driver.exe"
