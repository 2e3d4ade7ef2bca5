#!/usr/bin/env bash
# The demo lays out a sample BBS for today under build/demo/ and runs Kestrel on it. It needs the
# callers database, which is not built yet.
echo "The demo arrives with the callers database: until then Kestrel reads the configuration,"
echo "opens the node's activity log and ends, and no display file is written."
echo "Try: build/kestrel        (the usage screen)"
