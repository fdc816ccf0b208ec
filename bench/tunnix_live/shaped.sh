#!/usr/bin/env bash
# Runs tunnix_live_bench in a network namespace of its own, so that its rows
# for links short of bandwidth may shape the loopback link with tc (the
# host's is never touched). Packets on it are no larger than an Ethernet
# link's (MTU and segmentation offload 1,500 bytes), so that a router's queue
# in front of the shaped link holds packets, not 64 KiB blocks. Needs root (or
# unprivileged user namespaces).
#   bash bench/tunnix_live/shaped.sh build-bench/bin/tunnix_live_bench --benchmark_filter='LiveLoss/1[0-3]/'
set -euo pipefail
if [ "$(id -u)" = 0 ]; then ns=(unshare --net); else ns=(unshare --user --map-root-user --net); fi
exec "${ns[@]}" -- sh -c 'ip link set lo up && ip link set lo mtu 1500 gso_max_size 1500 && exec "$@"' shaped "$@"
