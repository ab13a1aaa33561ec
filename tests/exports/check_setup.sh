#!/usr/bin/env bash
# scripts/setup.sh against a package state of its own: fake dpkg-query,
# apt-get and sudo on PATH keep a list of the packages that are not installed
# and act as apt does: an installation that needs a conflicting package gone
# removes it, unless --no-remove is given, which makes apt refuse instead.
# Nothing on this machine is installed or removed. Then, where the real apt
# knows python3-paraview and python3-vtk9 is installed, a dry run of the real
# apt for python3-paraview, which conflicts with it.
#
# Usage: check_setup.sh SOURCE-FOLDER WORK-FOLDER
set -uo pipefail
source_dir=$1 work=$2
setup="$source_dir/scripts/setup.sh"
rm -rf "$work"
mkdir -p "$work/bin"
failures=0

# The fake state: $state/absent lists the packages not installed, one a line;
# $state/conflicts holds "PACKAGE INSTALLED-ONE-IT-REMOVES" lines; $state/unknown
# the packages apt does not know; $state/log every apt-get command line.
cat >"$work/bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
package=${!#}
grep -qxF -- "$package" "$FAKE_STATE/absent" && exit 1
printf 'install ok installed'
EOF
cat >"$work/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "$*" >>"$FAKE_STATE/log"
simulate=0 noremove=0 install=0 names=()
for a in "$@"; do
    case $a in
    -s) simulate=1 ;;
    --no-remove) noremove=1 ;;
    install) install=1 ;;
    update | -* ) ;;
    *) names+=("$a") ;;
    esac
done
((install)) || exit 0
removes=()
for n in "${names[@]}"; do
    if grep -qxF -- "$n" "$FAKE_STATE/unknown"; then
        echo "E: Unable to locate package $n" >&2
        exit 100
    fi
    while read -r wanted gone; do
        [ "$wanted" = "$n" ] && ! grep -qxF -- "$gone" "$FAKE_STATE/absent" && removes+=("$gone")
    done <"$FAKE_STATE/conflicts"
done
if ((simulate)); then
    for r in "${removes[@]}"; do echo "Remv $r [1.0]"; done
    for n in "${names[@]}"; do echo "Inst $n (1.0 Debian:12 [amd64])"; done
    exit 0
fi
if ((${#removes[@]})) && ((noremove)); then
    echo "E: Packages need to be removed but remove is disabled." >&2
    exit 100
fi
for r in "${removes[@]}"; do echo "$r" >>"$FAKE_STATE/absent"; done
for n in "${names[@]}"; do
    grep -vxF -- "$n" "$FAKE_STATE/absent" >"$FAKE_STATE/absent.new"
    mv "$FAKE_STATE/absent.new" "$FAKE_STATE/absent"
done
EOF
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*

check() {  # NAME CONDITION-STATUS DETAIL
    if [ "$2" -eq 0 ]; then
        echo "ok   $1"
    else
        echo "FAIL $1: $3"
        failures=$((failures + 1))
    fi
}

# One case: NAME, the packages not installed, the conflicts ("a b;c d"), the
# unknown packages, then setup.sh's arguments. Leaves the state in $state and
# the outcome in $status, $out, $err.
run_case() {
    local name=$1 absent=$2 conflicts=$3 unknown=$4
    shift 4
    state="$work/$name"
    mkdir -p "$state"
    tr ' ' '\n' <<<"$absent" | sed '/^$/d' >"$state/absent"
    tr ';' '\n' <<<"$conflicts" | sed '/^$/d' >"$state/conflicts"
    tr ' ' '\n' <<<"$unknown" | sed '/^$/d' >"$state/unknown"
    : >"$state/log"
    FAKE_STATE=$state PATH="$work/bin:$PATH" bash "$setup" "$@" >"$state/out" 2>"$state/err"
    status=$?
    out=$(cat "$state/out") err=$(cat "$state/err")
}
installed() { ! grep -qxF -- "$1" "$state/absent"; }
installs_without_no_remove() { grep "install" "$state/log" | grep -v -- " -s " | grep -qv -- "--no-remove"; }

# ParaView's Python is installed, python3-vtk9 and gnuplot-nox are missing.
run_case conflict "python3-vtk9 gnuplot-nox" "python3-vtk9 python3-paraview" ""
check "a conflict: status 0" $((status != 0)) "status $status, $err"
check "a conflict: the installed python3-paraview stays" "$(installed python3-paraview; echo $?)" "$(cat "$state/log")"
check "a conflict: the rest is installed" "$(installed gnuplot-nox; echo $?)" "$(cat "$state/log")"
check "a conflict: the conflicting python3-vtk9 is left out" "$(! installed python3-vtk9; echo $?)" "$(cat "$state/log")"
check "a conflict: every installation forbids removals" "$(! installs_without_no_remove; echo $?)" "$(cat "$state/log")"
[[ $err == *"not installing python3-vtk9"*"python3-paraview"* && $err == *"VTK"* ]]
check "a conflict: it names both packages and what the tests do" $? "stderr: $err"

# Nothing missing: apt is not asked at all.
run_case complete "" "python3-vtk9 python3-paraview" ""
check "nothing missing: status 0, apt not run" $((status != 0 || $(wc -l <"$state/log"))) "status $status, $(cat "$state/log")"

# Missing packages without a conflict: all of them, with removals forbidden.
run_case plain "gnuplot-nox xvfb" "" ""
check "missing packages: installed" "$(installed gnuplot-nox && installed xvfb; echo $?)" "status $status, $err"
check "missing packages: the lists updated first" "$(head -1 "$state/log" | grep -q update; echo $?)" "$(cat "$state/log")"
check "missing packages: removals forbidden" "$(! installs_without_no_remove; echo $?)" "$(cat "$state/log")"

# The benchmark packages come with "bench".
run_case bench "hyperfine" "" "" bench
check "bench: its packages are installed" "$(installed hyperfine; echo $?)" "status $status, $err"

# A package apt does not know: a failure, with a word, and nothing installed.
run_case unknown "gnuplot-nox xvfb" "" "xvfb"
[ "$status" -eq 1 ] && [[ $err == *"cannot install"* ]] && ! installed gnuplot-nox
check "a package apt does not know: status 1 and a word" $? "status $status, $err"

# A dry run says what it would do and does nothing, not even the update.
run_case dry "python3-vtk9 gnuplot-nox" "python3-vtk9 python3-paraview" "" --dry-run
[ "$status" -eq 0 ] && [[ $out == "setup: would install gnuplot-nox" ]] && [[ $err == *"not installing python3-vtk9"* ]] &&
    ! installed gnuplot-nox && ! grep -q update "$state/log" && ! grep -v -- " -s " "$state/log" | grep -q install
check "a dry run only says what it would do" $? "status $status, out: $out, err: $err, $(cat "$state/log")"

run_case dry-complete "" "" "" --dry-run
[ "$status" -eq 0 ] && [ "$out" = "setup: every package is installed" ] && [ ! -s "$state/log" ]
check "a dry run with nothing missing says so" $? "status $status, out: $out, $(cat "$state/log")"

run_case usage "" "" "" --now
check "a bad argument: status 2" $((status != 2)) "status $status"

# The real apt, simulated only: python3-paraview against this machine's
# python3-vtk9.
if command -v apt-cache >/dev/null && dpkg-query -W -f='${Status}' python3-vtk9 2>/dev/null | grep -q "install ok installed" &&
    ! dpkg-query -W -f='${Status}' python3-paraview 2>/dev/null | grep -q "install ok installed" &&
    apt-cache show python3-paraview >/dev/null 2>&1; then
    real_out=$(SETUP_PACKAGES="python3-paraview" bash "$setup" --dry-run 2>&1)
    real_status=$?
    if [ "$real_status" -ne 0 ] && [[ $real_out == *"lock"* ]]; then
        echo "skipped the real apt's dry run: apt is busy elsewhere ($real_out)"
    else
        [ "$real_status" -eq 0 ] && [[ $real_out == *"not installing python3-paraview: it conflicts with the installed python3-vtk9"* ]] &&
            [[ $real_out == *"would install nothing"* ]]
        check "the real apt: python3-paraview is left out, python3-vtk9 kept" $? "status $real_status: $real_out"
    fi
else
    echo "skipped the real apt's dry run: it needs python3-vtk9 installed, python3-paraview not, and apt knowing it"
fi

if ((failures)); then
    echo "$failures failed"
    exit 1
fi
