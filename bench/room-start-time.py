#!/usr/bin/env python3
"""Times vesk-room's start with a photo fixture: from starting the process to
its "vesk-room listening" line, the fixture built and printed and the socket
open. Prints the best and the median of the runs in milliseconds.

Usage: bench/room-start-time.py VESK_ROOM FIXTURE [RUNS]
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

WORKSPACE = "67e55044-10b1-426f-9247-bb680e5fe0c8"


def one_start(room, fixture, socket):
    start = time.monotonic()
    proc = subprocess.Popen([room, "--socket", socket, "--peer-document", f"photos={fixture}",
                             "--workspace", WORKSPACE], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        for line in proc.stdout:
            if line.startswith(b"vesk-room listening"):
                return (time.monotonic() - start) * 1000.0
        sys.exit("vesk-room ended before listening: " + proc.stderr.read().decode(errors="replace"))
    finally:
        proc.terminate()
        proc.wait()


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit("usage: room-start-time.py VESK_ROOM FIXTURE [RUNS]")
    runs = int(sys.argv[3]) if len(sys.argv) == 4 else 3
    with tempfile.TemporaryDirectory() as tmp:
        socket = os.path.join(tmp, "room.sock")
        times = [one_start(sys.argv[1], sys.argv[2], socket) for _ in range(runs)]
    print(f"{os.path.basename(sys.argv[2])}: best {min(times):.0f} ms, median {statistics.median(times):.0f} ms "
          f"over {runs} run(s), load {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
