#!/usr/bin/env bash
# Runs the example. Until the example basin's control file can be run by this
# build, this runs tavro without arguments, which shows the banner and the
# usage text and ends with exit code 2.
cd "$(dirname "$0")"
../build/bin/tavro
code=$?
echo "tavro exit code: $code (2 = usage shown)"
[ "$code" -eq 2 ]
