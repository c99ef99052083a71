#!/bin/bash
# Runs the SIP server's cost benchmarks one after the other on a build folder
# and prints their summary lines with the machine's load: CPU per digest
# registration and per OPTIONS against kamailio, CPU per call against a sipp
# UAS, the UDP ingest and delivery and the G.711 media streams against raw
# socket loops, a phone's times under a one-source flood and, with --soak,
# the 10-minute re-registration soak. Every ratio is taken within one run of
# its bench.
#
#   scripts/bench-sip-cost.sh [--build DIR] [--cores LIST] [--soak]
set -euo pipefail
build=build
cores=""
soak=0
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --soak) soak=1; shift ;;
    *) echo "usage: $0 [--build DIR] [--cores LIST] [--soak]" >&2; exit 2 ;;
    esac
done
pin=()
[ -n "$cores" ] && pin=(taskset -c "$cores")
run() {
    local name=$1
    shift
    echo "== $name (load $(cut -d' ' -f1-3 /proc/loadavg))"
    "${pin[@]}" "$build/bench/$name" "$@" | grep -E "ratio|summary|quor |kamailio |sipp_uas |unloaded|loaded|facade|register-soak|call-media|raw-epoll|ceiling"
}
run bench_registrar
run bench_server_options
run bench_call_load --ceiling
run bench_sip_udp_ingest
run bench_udp_delivery
run bench_call_media
run bench_sip_flood
if [ "$soak" = 1 ]; then
    run bench_registrar_soak
fi
