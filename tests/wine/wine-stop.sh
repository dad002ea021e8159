#!/bin/bash
# Ends every wine process of the prefix in WINEPREFIX and waits until they are gone.
set -u
: "${WINEPREFIX:?WINEPREFIX must name the prefix to stop}"
timeout 20 wineserver -k >/dev/null 2>&1
timeout 20 wineserver -w >/dev/null 2>&1
exit 0
