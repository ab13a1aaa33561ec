#!/usr/bin/env bash
# Ranks of the multigrid solve on a second host, as on a cluster: two hosts
# of their own names, each a network namespace with its own host name
# (and, for the second, its own process table, so that its ranks cannot read
# the package's memory and get their rows by MPI), joined by a virtual
# cable; an ssh server on the second; Open MPI's own launcher reaching it
# through VELTREX_HOSTFILE. The test (MultigridProcessTest.RanksOnASecondHost)
# runs on the first host and compares the answer with one machine's.
#
# Traffic goes only to the two addresses of the namespaces made here; the
# namespaces, the processes in them and the keys are removed however the
# test ends. Skips (exit 77) with the reason where the machine does not
# allow it: not root, no network namespaces, no sshd (scripts/setup.sh
# installs openssh-server).
#
# Usage: tests/veltrex/two_hosts.sh VELTREX_TESTS
set -uo pipefail
tests=${1:?usage: two_hosts.sh VELTREX_TESTS}
skip() {
    echo "SKIPPED: $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
command -v ip > /dev/null || skip "no ip command (iproute2)"
command -v unshare > /dev/null || skip "no unshare command"
command -v ssh > /dev/null || skip "no ssh client (openssh-client)"
command -v ssh-keygen > /dev/null || skip "no ssh-keygen (openssh-client)"
[ -x /usr/sbin/sshd ] || skip "no ssh server /usr/sbin/sshd (openssh-server)"

tag=vx$$
first=${tag}a
second=${tag}b
work=$(mktemp -d)
made=()
cleanup() {
    for ns in "${made[@]}"; do
        for pid in $(ip netns pids "$ns" 2> /dev/null); do kill -KILL "$pid" 2> /dev/null; done
    done
    # Until they are gone, for at most 3 s.
    for _ in $(seq 30); do
        left=""
        for ns in "${made[@]}"; do left+=$(ip netns pids "$ns" 2> /dev/null); done
        [ -z "$left" ] && break
        sleep 0.1
    done
    for ns in "${made[@]}"; do ip netns del "$ns" 2> /dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

ip netns add "$first" 2> "$work/netns.err" || skip "network namespaces are not allowed here: $(cat "$work/netns.err")"
made+=("$first")
ip netns add "$second" || skip "a second network namespace is not allowed here"
made+=("$second")
ip link add "${tag}0" type veth peer name "${tag}1" || skip "no virtual network cable (veth) here"
ip link set "${tag}0" netns "$first" && ip link set "${tag}1" netns "$second" || {
    ip link del "${tag}0" 2> /dev/null
    skip "the cable cannot be moved into the namespaces"
}
here=10.213.0.1
there=10.213.0.2
set -e
ip -n "$first" addr add "$here/24" dev "${tag}0"
ip -n "$second" addr add "$there/24" dev "${tag}1"
for ns in "$first" "$second"; do
    ip -n "$ns" link set lo up
done
ip -n "$first" link set "${tag}0" up
ip -n "$second" link set "${tag}1" up

# The second host's ssh server: keys of this run only, root by key alone,
# listening on the second namespace's address alone.
ssh-keygen -q -t ed25519 -N '' -f "$work/key"
ssh-keygen -q -t ed25519 -N '' -f "$work/hostkey"
cp "$work/key.pub" "$work/authorized_keys"
chmod 600 "$work/authorized_keys"
cat > "$work/sshd_config" << EOF
ListenAddress $there
Port 22
HostKey $work/hostkey
AuthorizedKeysFile $work/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile $work/sshd.pid
EOF
mkdir -p /run/sshd
set +e
ip netns exec "$second" unshare --uts --pid --fork --mount-proc \
    sh -c "hostname veltrex-second-$$; exec /usr/sbin/sshd -D -e -f '$work/sshd_config'" \
    2> "$work/sshd.log" &
disown
agent="ssh -i $work/key -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -o ConnectTimeout=5"
name=""
for _ in $(seq 50); do
    name=$(ip netns exec "$first" $agent "root@$there" hostname 2> /dev/null) && break
    sleep 0.1
done
[ -n "$name" ] || skip "the ssh server of the second host did not answer: $(head -c 400 "$work/sshd.log")"
echo "second host: $name at $there"

printf '%s slots=1\n%s slots=2\n' "$here" "$there" > "$work/hosts"
# Which programs run on the second host while the test runs: its ranks must
# be among them.
while :; do
    for pid in $(ip netns pids "$second" 2> /dev/null); do
        cat "/proc/$pid/comm" 2> /dev/null
    done >> "$work/seen"
    sleep 0.1
done &
watcher=$!
ip netns exec "$first" unshare --uts sh -c "hostname veltrex-first-$$;
    echo \"first host: \$(hostname) at $here\";
    exec env VELTREX_TWO_HOSTS='$work/hosts' OMPI_MCA_plm_rsh_agent='$agent' \
        '$tests' --gtest_filter='MultigridProcessTest.RanksOnASecondHost*'"
status=$?
kill "$watcher" 2> /dev/null
wait "$watcher" 2> /dev/null
echo "programs seen on the second host: $(sort -u "$work/seen" | tr '\n' ' ')"
if [ "$status" -eq 0 ] && ! grep -qx veltrex_solver "$work/seen"; then
    echo "FAILED: no rank of the solver ran on the second host"
    status=1
fi
[ "$status" -eq 0 ] || echo "the ssh server said: $(head -c 600 "$work/sshd.log")"
exit "$status"
