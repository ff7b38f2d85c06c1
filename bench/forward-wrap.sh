#!/usr/bin/env bash
# The side-by-side kit's veltrad-wrap.sh with forwarding on: forward-wrap.sh PORT DIR
# Does what spool-wrap.sh does (the kit's wrapper: the built veltrad and veltrad_rp from
# $VELTRAD_BUILD in DIR/app, an ini with the port and the log folder DIR/logs, veltrad on the
# offscreen platform with its own runtime folder), and adds to the ini forwarding over
# $FORWARD_TRANSPORT (0 UDP, 1 TCP, 2 TLS; default 1) to 127.0.0.1:$FORWARD_PORT, where a
# collector the caller started listens.
# Loopback only.
set -eu
port=$1 dir=$2
forward_port=${FORWARD_PORT:?set FORWARD_PORT to the port of the collector on 127.0.0.1}
# The rest is spool-wrap.sh's, with forwarding as its extra ini lines.
EXTRA_INI="Forward=1
ForwardHost=127.0.0.1
ForwardPort=$forward_port
ForwardTransport=${FORWARD_TRANSPORT:-1}${EXTRA_INI:+
$EXTRA_INI}" exec "$(dirname "$(readlink -f "$0")")/spool-wrap.sh" "$port" "$dir"
