#!/usr/bin/env bash
# Runs the benchmarks and prints their figures.
set -euo pipefail
echo "no benchmarks yet"
