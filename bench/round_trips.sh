#!/usr/bin/env bash
# The file-system calls of one `/L` run that add a caller: on a network file system each is a
# round trip to the server. The demo tree (scripts/demo_bbs.py), /A on node 1 and /A+ on node
# 2, a new caller appended to node 2's log, then `strace -f -y kestrel /L /H2` on node 2,
# counting the calls of the kinds stat (all variants), open, fcntl, access, directory read and
# readlink, all of them and those acting on the tree.  Usage: bench/round_trips.sh [BUILD_DIR]   (needs strace)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(realpath "${1:-build}")
command -v strace >/dev/null || { echo "round_trips: strace is not installed"; exit 2; }
TREE=$(mktemp -d /tmp/kestrel-round-trips.XXXXXX)
trap '[ -n "${KEEP_TREE:-}" ] || rm -rf "$TREE"' EXIT  # KEEP_TREE=1 keeps the tree and the traces
BBS="$TREE/bbs"
# Counts a trace's calls (strace -f -y) by kind or by call, all of them and those that act on
# a file or directory in the tree. A call counts by what it acts on: its descriptor's path, or
# the path it names resolved against the directory it is relative to. strace -y also prints
# the current directory (AT_FDCWD</...>) beside absolute paths such as the loader's libraries
# or /etc/localtime: that alone does not count.
#   python3 - TREE CWD TRACE kinds|calls <<<"$COUNTER"
COUNTER=$(cat <<'PY'
import collections, os, re, sys
tree, cwd, trace, mode = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
# "[pid] call(args" ; the first argument a descriptor with its path or a quoted path.
line_re = re.compile(r'^(?:\d+ +)?(\w+)\((.*)$')
fd_re = re.compile(r'(AT_FDCWD|-?\d+)<([^>]*)>')
str_re = re.compile(r'"((?:[^"\\]|\\.)*)"')
def inside(path):
    path = os.path.normpath(path)
    return path == tree or path.startswith(tree + "/")
KINDS = {"stat": "stat lstat fstat newfstatat statx fstatat64 stat64 lstat64 fstat64",
         "open": "open openat openat2 creat", "fcntl": "fcntl fcntl64",
         "access": "access faccessat faccessat2", "directory read": "getdents getdents64",
         "readlink": "readlink readlinkat"}
KIND_OF = {call: kind for kind, calls in KINDS.items() for call in calls.split()}
counts, every = collections.Counter(), collections.Counter()
for line in open(trace, errors="replace"):
    m = line_re.match(line)
    if not m or m.group(1) in ("exit_group", "exit"):
        continue
    call, args = m.group(1), m.group(2)
    targets = []
    # Pairs of (directory descriptor, name) as the *at calls take them, then lone names.
    rest = args
    while rest:
        f = fd_re.match(rest)
        q = str_re.match(rest)
        if f:
            base = f.group(2)
            after = rest[f.end():].lstrip(", ")
            qs = str_re.match(after)
            if qs:  # a name relative to the descriptor's directory ("" is the file itself)
                name = qs.group(1)
                targets.append(name if name.startswith("/") else os.path.join(base, name))
                after = after[qs.end():]
            else:
                targets.append(base)
            rest = after
        elif q:
            name = q.group(1)
            targets.append(name if name.startswith("/") else os.path.join(cwd, name))
            rest = rest[q.end():]
        else:
            break
        rest = rest.lstrip(", ")
        # Only the leading arguments name what the call acts on (renameat has two pairs).
        if call not in ("renameat", "renameat2", "rename", "linkat", "link", "symlinkat"):
            break
    key = KIND_OF.get(call) if mode == "kinds" else call
    if key is None:
        continue
    every[key] += 1
    if any(inside(t) for t in targets):
        counts[key] += 1
if mode == "kinds":
    print("%-15s %5s %5s" % ("kind", "all", "tree"))
    for kind in KINDS:
        if every[kind]:
            print("%-15s %5d %5d" % (kind, every[kind], counts[kind]))
    print("%-15s %5d %5d   (target: at most 40 reaching the tree)" % (
        "all", sum(every.values()), sum(counts.values())))
else:
    for call in sorted(counts):
        print("  %-12s %4d" % (call, counts[call]))
    print("  %-12s %4d" % ("all", sum(counts.values())))
PY
)
python3 scripts/demo_bbs.py "$BBS" >/dev/null
cd "$BBS/KESTREL"
export KESTREL_DRIVE_C="$BBS"
WCNODEID=1 "$BUILD/kestrel" /A >/dev/null
WCNODEID=2 "$BUILD/kestrel" /A+ >/dev/null
day=$(date +%m/%d/%y)
printf '23:58 ROUND TRIPPER [20] - Boston, MA at 9600 bps on %s\r\n23:58 ROUND TRIPPER logged off.  Time Logged: 1 with 20 left\r\n' \
  "$day" >>"$BBS/WC30/ACTIVITY.002"
KINDS='stat,lstat,fstat,newfstatat,statx,open,openat,openat2,creat,fcntl,access,faccessat,faccessat2,getdents64,readlink,readlinkat,statfs,pread64,pwrite64,read,write,fsync,fdatasync,close,rename,renameat,renameat2,unlinkat,ftruncate,fchmod,utimensat'
WCNODEID=2 strace -f -y -e trace="$KINDS" -o "$TREE/strace.first" "$BUILD/kestrel" /L /H2 >"$TREE/run.out"
grep -q "Adding ROUND TRIPPER" "$TREE/run.out" || { echo "round_trips: the run added no caller"; exit 1; }
# The same run again (another caller), every call written out with the paths of its
# descriptors: the calls that reach the BBS directory are the round trips on a shared folder
# (the loader's libraries, the time zone and /proc are on the machine itself).
printf '23:59 ROUND TRIPPER TWO [20] - Boston, MA at 9600 bps on %s\r\n23:59 ROUND TRIPPER TWO logged off.  Time Logged: 1 with 20 left\r\n' \
  "$day" >>"$BBS/WC30/ACTIVITY.002"
WCNODEID=2 strace -f -y -e trace="$KINDS" -o "$TREE/strace.full" "$BUILD/kestrel" /L /H2 >"$TREE/run2.out"
grep -q "Adding ROUND TRIPPER TWO" "$TREE/run2.out" || { echo "round_trips: the second run added no caller"; exit 1; }
# The first run's calls of the kinds that cost a round trip each, all of them and those that
# act on the tree.
python3 - "$BBS" "$BBS/KESTREL" "$TREE/strace.first" kinds <<<"$COUNTER"
# The second run's calls that act on the tree, by call.
echo "calls that reach the BBS directory (of any kind, a second /L run):"
python3 - "$BBS" "$BBS/KESTREL" "$TREE/strace.full" calls <<<"$COUNTER"
