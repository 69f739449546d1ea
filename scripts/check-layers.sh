#!/usr/bin/env bash
# Fails when a file of a lower library includes a header of a library above
# it: the layers the build links are kept by the code too.  Tests and fuzz
# targets may reach anything they link.
# Usage: check-layers.sh SOURCE_DIR
set -uo pipefail
cd "$1" || exit 1
status=0
# lower folders | headers they may not include
rules=(
  "libhearth libwirecall libtagtree libbuslink libmgmtbus libmsgbus simhw|sbtd/ rigsh/ libtoolrpc/ bridgewd/ tools/"
  "sbtd/core sbtd/csl sbtd/traps sbtd/auth sbtd/interlocks sbtd/firmware sbtd/chassis sbtd/ports sbtd/slots|sbtd/startup/ sbtd/xmlsrv/ sbtd/map/"
  # the service modules build on the remote-managed ones, never the other way
  "sbtd/slots/rm|sbtd/slots/vkr/"
)
for rule in "${rules[@]}"; do
  lower=${rule%%|*}
  upper=${rule#*|}
  pattern=$(printf '%s\n' $upper | sed 's|^|#include "|' | paste -sd'|')
  # shellcheck disable=SC2086
  hits=$(grep -rnE "$pattern" $lower --include='*.cpp' --include='*.h' | grep -v -E '/(tests|fuzz)/')
  if [ -n "$hits" ]; then
    status=1
    echo "Included from below ($upper):"
    echo "$hits" | sed 's/^/  /'
  fi
done
[ $status -eq 0 ] && echo "no file includes a header of a library above its own"
exit $status
