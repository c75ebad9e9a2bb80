#!/bin/bash
# exec-through-host.sh win32.c
#
# In stock win32.c the string forms of exec and system call the C runtime
# directly (win32_execvp / win32_spawnvp), bypassing the host's process
# table: an embedded interpreter's exec would replace the whole host process.
# Between Perl_do_aspawn and Perl_do_spawn( this sends those calls through
# PerlProc_execvp / PerlProc_spawnvp, so a host can refuse or run them.
# The call inside win32_execvp itself is outside that range and stays.
set -euo pipefail
f=$1
before=$(grep -c 'PerlProc_execvp(argv\[0\]\|PerlProc_spawnvp(' "$f" || true)
sed -i -e '/^Perl_do_aspawn/,/^Perl_do_spawn(/{
s/status = win32_execvp(argv\[0\]/status = PerlProc_execvp(argv[0]/
s/status = win32_spawnvp(/status = PerlProc_spawnvp(/
}' "$f"
after=$(grep -c 'PerlProc_execvp(argv\[0\]\|PerlProc_spawnvp(' "$f")
changed=$((after - before))
[ "$changed" -eq 6 ] || { echo "expected 6 call sites in $f, changed $changed" >&2; exit 1; }
