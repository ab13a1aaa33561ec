#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, when missing.
set -euo pipefail
# libopenblas0-serial becomes the BLAS behind CHOLMOD's supernodal factor,
# which is four to five times slower on the reference BLAS; the threaded
# libopenblas0-pthread takes its place where both are installed. openmpi-bin
# has the mpiexec that starts the multigrid solver program's ranks;
# openssh-server (with iproute2) lets the two-host test start ranks on a
# second host made in a network namespace, as mpiexec does on real machines.
packages=(
    build-essential cmake ninja-build pkg-config
    googletest libgtest-dev libgmock-dev
    libeigen3-dev libsuitesparse-dev libhypre-dev libopenblas0-serial libopenblas0-pthread
    openmpi-bin openssh-client openssh-server iproute2
    qt6-base-dev qt6-base-dev-tools libgl-dev
    clang libclang-rt-14-dev
    xvfb xauth fonts-liberation2
    gmsh libgmsh-dev libmetis-dev python3-meshio python3-vtk9 gnuplot-nox
)
# `setup.sh bench` adds what the benchmarks measure with and against.
if [ "${1:-}" = bench ]; then
    packages+=(hyperfine time gmsh python3 freefem++)
fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
