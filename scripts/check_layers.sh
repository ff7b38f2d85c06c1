#!/usr/bin/env bash
# Fails when a file includes a header from a room its room may not use. A
# room is a folder and one CMake library; the table below says, for each,
# which other rooms its headers may come from, and it must agree with the
# target_link_libraries of the room's CMakeLists.txt. The build cannot tell:
# every library sees the whole tree from the project root, so an include
# that runs the wrong way would compile, link by chance, and blur the layers.
# Runs from the test command; tests/ and bench/ may include anything.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A may=(
  [platform]=""
  [platform/widgets]="platform"
  [common]="platform"
  [common/ring]="common platform"
  [common/spool]="common platform"
  [common/syslog]="common platform"
  [common/widgets]="common platform platform/widgets"
  [server/settings]="common platform"
  [server/logfiles]="server/settings common common/ring common/spool common/syslog platform"
  [server/view]="server/settings common common/ring common/syslog platform"
  [server/history]="server/view server/settings common common/ring common/syslog platform"
  [server/alerts]="server/view server/settings common common/ring common/syslog platform"
  [server/upkeep]="server/history server/view server/settings common common/syslog platform"
  [server/core]="server/settings server/logfiles server/view server/alerts server/upkeep common common/ring common/syslog platform"
  [server/forms]="server/settings server/logfiles server/view server/history server/alerts server/core common common/ring common/syslog
                  common/widgets platform platform/widgets"
  [server]="server/core server/forms server/settings common common/widgets platform platform/widgets"
  [receiver/tls]="common platform"
  [receiver/listen]="receiver/tls common common/syslog platform"
  [receiver/forward]="receiver/tls common common/syslog platform"
  [receiver/core]="receiver/listen receiver/forward receiver/tls common common/ring common/spool common/syslog platform"
  [receiver/forms]="receiver/core receiver/listen receiver/forward common common/syslog common/widgets platform
                    platform/widgets"
  [receiver]="receiver/core receiver/forms receiver/listen receiver/forward common common/syslog common/widgets platform platform/widgets"
  [sender/core]="common platform"
  [sender/forms]="sender/core common common/widgets platform platform/widgets"
  [sender]="sender/core sender/forms common common/widgets platform platform/widgets"
)

failed=0
while IFS= read -r file; do
  room=$(dirname "$file")
  if [ -z "${may[$room]+set}" ]; then
    echo "$file: its folder $room is no room of the table in $0" >&2
    failed=1
    continue
  fi
  while IFS= read -r header; do
    [ "$(dirname "$header")" = "$room" ] && continue
    case " $(echo ${may[$room]}) " in
      *" $(dirname "$header") "*) ;;
      *) echo "$file includes $header: $room may not use $(dirname "$header")" >&2; failed=1 ;;
    esac
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files -- '*.h' '*.cpp' ':!tests/' ':!bench/')
exit $failed
