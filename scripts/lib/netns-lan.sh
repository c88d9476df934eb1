# shellcheck shell=bash
# shellcheck disable=SC2034  # the LAN_ variables are read by the script that sources this
# Sourced by benchmark.sh: a LAN of its own in network namespaces, for timing the scanner with
# the system's real ping, arp, TCP and resolver. Needs root (ip netns, nft).
#
#   lan_up NAME BENCH_DIR    builds the LAN and sets LAN_SCANNER to the scanner's namespace
#   lan_down NAME            ends the devices' listeners and removes every namespace and file
#                            that lan_up made (also after a partial lan_up; safe to call twice)
#
# Layout: NAME-sw holds only a bridge; NAME-scan (the scanner, LAN_NET.1) and one namespace per
# device (NAME-hOCTET) hang on it by veth pairs. Addresses are in 198.18.0.0/15, the range set
# aside for benchmarks, so no real network can be meant. No namespace has a default route or a
# link to any other namespace than the bridge's, so nothing sent inside can leave the LAN.
#
# The 24 devices: 12 drop every TCP packet in their own nftables input chain (phones and
# firewalled PCs do so), 9 listen on their ports and refuse the others, 3 refuse every port. All
# answer ping. The scanner's resolver reads its own hosts file (names for 4 devices) and asks a
# name server on the namespace's own loopback, where none runs: a name that is not in the file
# fails at once, as on a home router that answers NXDOMAIN.
LAN_NET=198.18.20
LAN_LOCAL_IP=$LAN_NET.1
LAN_DEVICES=24
LAN_WITH_PORTS=9
LAN_PIDS=()
# The system's tools, whatever the caller put first on PATH (benchmark.sh puts the simulators).
LAN_PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
# octet, hardware address, ports ("drop": drops TCP; "-": refuses every port), host name or "-"
LAN_HOSTS=(
    "10 14:cc:20:00:00:10 80,443 router"
    "11 f0:99:bf:00:00:11 drop -"
    "12 d8:eb:46:00:00:12 554,80 -"
    "13 94:63:d1:00:00:13 drop -"
    "14 00:1e:0b:00:00:14 9100,631,80 printer-office"
    "15 3c:5a:b4:00:00:15 drop -"
    "16 dc:a6:32:00:00:16 22 -"
    "17 02:16:3e:00:00:17 drop -"
    "18 02:16:3e:00:00:18 5000,443,22 nas"
    "19 a4:83:e7:00:00:19 drop -"
    "20 b8:3e:59:00:00:20 8080 -"
    "21 cc:07:ab:00:00:21 drop -"
    "22 02:16:3e:00:00:22 32400,22 media-server"
    "23 02:16:3e:00:00:23 drop -"
    "24 00:04:20:00:00:24 - -"
    "25 02:16:3e:00:00:25 drop -"
    "26 fc:a1:83:00:00:26 - -"
    "27 02:16:3e:00:00:27 drop -"
    "28 02:16:3e:00:00:28 3389 -"
    "29 02:16:3e:00:00:29 drop -"
    "30 18:b4:30:00:00:30 - -"
    "31 02:16:3e:00:00:31 drop -"
    "32 00:62:6e:00:00:32 554 -"
    "33 02:16:3e:00:00:33 drop -"
)

# lan_attach SWITCH NS PORT ADDRESS MAC: a veth pair from the bridge into NS.
lan_attach() {
    local sw=$1 ns=$2 port=$3 address=$4 mac=$5
    ip -n "$sw" link add "$port" type veth peer name eth0 netns "$ns"
    ip -n "$sw" link set "$port" master br0 up
    ip -n "$ns" link set lo up
    ip -n "$ns" link set eth0 address "$mac"
    ip -n "$ns" addr add "$address/24" dev eth0
    ip -n "$ns" link set eth0 up
}

lan_up() {
    local name=$1 bench=$2
    local sw=$name-sw scan=$name-scan
    LAN_SCANNER=$scan
    ip netns add "$sw"
    ip -n "$sw" link set lo up
    ip -n "$sw" link add br0 type bridge
    ip -n "$sw" link set br0 up
    ip netns add "$scan"
    lan_attach "$sw" "$scan" scan "$LAN_LOCAL_IP" 02:16:3e:00:00:01
    # ip netns exec mounts these over /etc/hosts and /etc/resolv.conf for the scanner only.
    mkdir -p "/etc/netns/$scan"
    printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' > "/etc/netns/$scan/resolv.conf"
    printf '127.0.0.1 localhost\n' > "/etc/netns/$scan/hosts"

    local line octet mac ports host ns first
    for line in "${LAN_HOSTS[@]}"; do
        read -r octet mac ports host <<< "$line"
        ns=$name-h$octet
        ip netns add "$ns"
        lan_attach "$sw" "$ns" "p$octet" "$LAN_NET.$octet" "$mac"
        [ "$host" != - ] && printf '%s %s\n' "$LAN_NET.$octet" "$host" >> "/etc/netns/$scan/hosts"
        case "$ports" in
            drop)
                ip netns exec "$ns" nft -f - << 'NFT'
table inet bench {
    chain input {
        type filter hook input priority 0; policy accept;
        meta l4proto tcp drop
    }
}
NFT
                ;;
            -) ;;
            *)
                # shellcheck disable=SC2086  # one argument per port
                ip netns exec "$ns" "$bench/bench_scan_lan" listen ${ports//,/ } &
                LAN_PIDS+=($!)
                first=${ports%%,*}
                for _ in $(seq 1 50); do
                    [ -n "$(ip netns exec "$ns" ss -Hltn "sport = :$first")" ] && break
                    sleep 0.1
                done
                ;;
        esac
    done
    # The bridge forwards once its ports are up; wait until the last device answers.
    for _ in $(seq 1 20); do
        ip netns exec "$scan" env PATH="$LAN_PATH" ping -c 1 -W 1 -q "$LAN_NET.${octet}" \
            > /dev/null 2>&1 && return 0
        sleep 0.2
    done
    echo "The namespace LAN did not come up" >&2
    return 1
}

lan_down() {
    local name=$1 ns p
    for p in "${LAN_PIDS[@]}"; do kill -TERM "$p" 2> /dev/null || true; done
    for p in "${LAN_PIDS[@]}"; do wait "$p" 2> /dev/null || true; done
    LAN_PIDS=()
    for ns in $(ip netns list | awk '{print $1}' | grep "^$name-"); do
        ip netns del "$ns"
    done
    rm -rf "/etc/netns/$name-scan"
}
