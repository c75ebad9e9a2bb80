#!/bin/bash
# Generates Perl's Unicode property tables (lib/unicore) with the host perl.
set -euo pipefail
cd "$SRC/lib/unicore"
perl mktables -P ../../pod -makelist -p
