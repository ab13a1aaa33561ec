#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, when missing.
# It never removes a package: a missing package that apt could only install by
# removing one that is installed (python3-vtk9 and python3-paraview exclude
# each other) is left out with a word, and the rest is installed. The tests
# that need it use what is there instead, or say why they are skipped.
#
# Usage: setup.sh [bench] [--dry-run]
#   bench      adds what the benchmarks measure with and against
#   --dry-run  only says what it would install and leave out (apt-get -s);
#              installs nothing and does not update the package lists
# SETUP_PACKAGES, when set, replaces the list of packages (blank-separated).
# Exit status: 0 done (also when a conflicting package was left out), 1 the
# installation failed, 2 a bad command line.
set -euo pipefail

# libopenblas0-serial becomes the BLAS behind CHOLMOD's supernodal factor,
# which is four to five times slower on the reference BLAS; the threaded
# libopenblas0-pthread takes its place where both are installed. openmpi-bin
# has the mpiexec that starts the multigrid solver program's ranks;
# openssh-server (with iproute2) lets the two-host test start ranks on a
# second host made in a network namespace, as mpiexec does on real machines.
# locales has the locale sources the picture test builds a decimal-comma
# locale from.
packages=(
    build-essential cmake ninja-build pkg-config
    googletest libgtest-dev libgmock-dev
    libeigen3-dev libsuitesparse-dev libhypre-dev libopenblas0-serial libopenblas0-pthread
    openmpi-bin openssh-client openssh-server iproute2
    qt6-base-dev qt6-base-dev-tools libgl-dev
    clang libclang-rt-14-dev
    xvfb xauth fonts-liberation2
    gmsh libgmsh-dev libmetis-dev python3-meshio python3-vtk9 gnuplot-nox locales
)
bench=0 dry=0
for argument in "$@"; do
    case $argument in
    bench) bench=1 ;;
    --dry-run) dry=1 ;;
    *)
        echo "usage: $0 [bench] [--dry-run]" >&2
        exit 2
        ;;
    esac
done
if ((bench)); then
    packages+=(hyperfine time gmsh python3 freefem++)
fi
if [ -n "${SETUP_PACKAGES+set}" ]; then
    read -r -a packages <<<"$SETUP_PACKAGES"
fi

# What a package left out means for the project, by package.
declare -A without=(
    [python3-vtk9]="the VTK client tests use the VTK that is installed (python3-paraview's own, or pvpython), or say why they are skipped"
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((!${#missing[@]})); then
    ((!dry)) || echo "setup: every package is installed"
    exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
apt_install=(env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends --no-remove)

# The installed packages that installing these would remove ("Remv NAME ..."
# lines of apt's simulation), one a line; the simulation's errors (a package
# apt does not know) on standard error.
removed_by() {
    LC_ALL=C apt-get install -s --no-install-recommends "$@" | awk '$1 == "Remv" { print $2 }'
}

if ((!dry)); then
    $sudo apt-get update -qq
fi
if ! removals=$(removed_by "${missing[@]}"); then
    echo "setup: apt cannot install ${missing[*]}" >&2
    exit 1
fi
install=("${missing[@]}")
if [ -n "$removals" ]; then
    # One by one, to find which of them would take something away.
    install=()
    for p in "${missing[@]}"; do
        if ! taken=$(removed_by "$p"); then
            echo "setup: apt cannot install $p" >&2
            exit 1
        fi
        if [ -z "$taken" ]; then
            install+=("$p")
            continue
        fi
        taken=$(echo $taken)
        echo "setup: not installing $p: it conflicts with the installed ${taken// /, }, which apt would remove." >&2
        [ -z "${without[$p]:-}" ] || echo "setup: without $p ${without[$p]}." >&2
    done
fi
if ((!${#install[@]})); then
    ((!dry)) || echo "setup: would install nothing"
    exit 0
fi
if ((dry)); then
    echo "setup: would install ${install[*]}"
    exit 0
fi
echo "setup: installing ${install[*]}"
if ! $sudo "${apt_install[@]}" "${install[@]}"; then
    echo "setup: installing ${install[*]} failed; nothing installed was removed" >&2
    exit 1
fi
