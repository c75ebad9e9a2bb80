#!/bin/bash
# per-interpreter-heap.sh vmem.h
#
# Stock win32/vmem.h forwards every interpreter's allocations to the C
# runtime's malloc, i.e. to the one process heap and its lock: interpreters
# on many threads then take turns at that lock (measured under Wine: 4
# threads ran the hello script only 1.2x as fast as one). Without
# _USE_MSVCRT_MEM_ALLOC each interpreter's memory pool has a heap of its own
# (HeapCreate, unserialised: an interpreter is used by one thread at a time),
# released as a whole with the interpreter. _USE_LINKED_LIST only tracks
# blocks for the C runtime variant and goes with it.
set -euo pipefail
f=$1
sed -i -e 's|^#define _USE_MSVCRT_MEM_ALLOC$|/* per-interpreter heap: #define _USE_MSVCRT_MEM_ALLOC */|' \
       -e 's|^#define _USE_LINKED_LIST$|/* per-interpreter heap: #define _USE_LINKED_LIST */|' "$f"
[ "$(grep -c '^/\* per-interpreter heap: ' "$f")" -eq 2 ] || { echo "vmem.h: expected the two defines" >&2; exit 1; }
