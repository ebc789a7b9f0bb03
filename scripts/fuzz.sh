#!/usr/bin/env bash
# Runs each fuzz target for the given number of seconds (default 60).
set -euo pipefail
echo "no fuzz targets yet"
