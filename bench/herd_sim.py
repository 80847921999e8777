#!/usr/bin/env python3
"""How hard the downloaders hit the download-information service when it
comes back after an outage: N programs ask it, it is down for OUTAGE
seconds, then answers every request. Prints the peak requests per second at
the service in the first minute after it is back, for the old rule (ask
again every second) and the new one (installer/info_query.cpp: 1 s, then
doubling up to 60 s, each wait a random share of half to all of that).

    bench/herd_sim.py [--programs N] [--outage S] [--spread S] [--seed K]

--spread: the programs' first requests fall at random within the first S
seconds of the outage (1: they all began in the same second).
Only the python3 standard library is used.
"""

import argparse
import random

FIRST_MS = 1000
LONGEST_MS = 60 * 1000


def new_rule_delay_ms(failures, share):
    """InfoRetryDelayMs of installer/info_query.cpp."""
    wait = FIRST_MS
    for _ in range(1, failures):
        if wait >= LONGEST_MS:
            break
        wait *= 2
    wait = min(wait, LONGEST_MS)
    return int(wait * (0.5 + 0.5 * share))


def old_rule_delay_ms(failures, share):
    return 1000


def first_request_after(start_ms, outage_ms, delay, rng):
    """The time of the program's first request at or after the service is
    back, asking at start_ms and then after each failed request."""
    t = start_ms
    failures = 0
    while t < outage_ms:
        failures += 1
        t += delay(failures, rng.random())
    return t


def peak(programs, outage_s, spread_s, delay, seed):
    rng = random.Random(seed)
    outage_ms = outage_s * 1000
    per_second = {}
    for _ in range(programs):
        start = rng.random() * spread_s * 1000
        t = first_request_after(start, outage_ms, delay, rng)
        second = int((t - outage_ms) // 1000)
        if second < 60:
            per_second[second] = per_second.get(second, 0) + 1
    top = max(per_second.values()) if per_second else 0
    at = max(per_second, key=per_second.get) if per_second else 0
    return top, at, sum(per_second.values())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--programs", type=int, default=100000)
    parser.add_argument("--outage", type=int, default=600, help="seconds the service is down")
    parser.add_argument("--spread", type=float, default=1.0,
                        help="seconds over which the programs' first requests fall")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    n = args.programs
    target = n / 30.0
    print("%d programs, a %d s outage, first requests within %.0f s" % (n, args.outage, args.spread))
    for name, delay in (("every second (old rule)", old_rule_delay_ms),
                        ("backoff with jitter (new rule)", new_rule_delay_ms)):
        top, at, asked = peak(n, args.outage, args.spread, delay, args.seed)
        print("%-32s peak %7d requests/s (second %2d after the return), %.3f N/s, %d asked in the first minute"
              % (name, top, at, top / n, asked))
    print("target: at most N/30 = %.0f requests/s with the new rule" % target)


if __name__ == "__main__":
    main()
