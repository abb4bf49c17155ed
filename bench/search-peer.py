#!/usr/bin/python3
"""The peer side of bench/run-search: ingests a Maildir with `notmuch new`,
asks notmuch the same kinds of query as the mail search (each query opens the
database, as every search call opens the index), and prints the peer's
figures beside ours, read from a JSON file, with the ratios ours / peer.

Usage: search-peer.py MAILDIR OURS_JSON
"""
import json
import os
import shutil
import subprocess
import sys
import time

import notmuch2

# The peer's query for each kind ours runs; kinds missing here (substrings,
# the LIKE path) are ours alone. Dates are UTC (TZ is set by the caller).
PEER_QUERIES = {
    "rare_keyword": "zephyrquartz",
    "common_keyword": "meeting",
    "two_keywords": "project and budget",
    "sender_filter": "from:carol",
    "browse": "*",
    "date_window": "date:2024-03-01..2024-03-31",
}
LIMIT = 20
RUNS, WARMUP = 60, 5


def percentiles(samples):
    samples = sorted(samples)
    at = lambda p: samples[min(len(samples) - 1, int(p * len(samples)))]
    return {"p50_ms": at(0.50), "p95_ms": at(0.95)}


def ask(maildir, query):
    """One search as a caller would make it: open, take the newest 20 with
    the fields a hit shows, close."""
    db = notmuch2.Database(maildir, mode=notmuch2.Database.MODE.READ_ONLY,
                           config=notmuch2.Database.CONFIG.EMPTY)
    try:
        hits = 0
        for msg in db.messages(query, sort=notmuch2.Database.SORT.NEWEST_FIRST):
            (msg.messageid, msg.header("subject"), msg.header("from"), msg.date,
             msg.threadid)
            hits += 1
            if hits == LIMIT:
                break
        return hits
    finally:
        db.close()


def main():
    maildir, ours_path = sys.argv[1], sys.argv[2]
    with open(ours_path) as f:
        ours = json.load(f)
    config = os.path.join(os.path.dirname(os.path.abspath(maildir)), "notmuch-config")
    with open(config, "w") as f:
        f.write("[database]\npath=%s\n[new]\ntags=inbox;\n[maildir]\n"
                "synchronize_flags=false\n[search]\nexclude_tags=\n" % os.path.abspath(maildir))
    env = dict(os.environ, NOTMUCH_CONFIG=config)
    # A database left by an earlier run would turn the ingest into a rescan.
    shutil.rmtree(os.path.join(maildir, ".notmuch"), ignore_errors=True)
    start = time.perf_counter()
    subprocess.run(["notmuch", "new", "--quiet"], env=env, check=True)
    ingest = time.perf_counter() - start

    peer = {}
    for kind, query in PEER_QUERIES.items():
        times, hits = [], 0
        for r in range(RUNS + WARMUP):
            start = time.perf_counter()
            hits = ask(maildir, query)
            t = (time.perf_counter() - start) * 1000
            if r >= WARMUP:
                times.append(t)
        peer[kind] = dict(query=query, hits=hits, **percentiles(times))

    rows = {}
    for kind, figures in ours["searches"].items():
        row = {"ours": figures["search"], "ours_hits": figures["hits"],
               "floor": figures["floor"],
               "floor_on_a_new_connection": figures.get("floor_on_a_new_connection"),
               "ours_to_floor_p50": round(figures["ratio_p50"], 2),
               "ours_to_floor_p95": round(figures["ratio_p95"], 2)}
        if kind in peer:
            p = peer[kind]
            row["notmuch"] = {"query": p["query"], "p50_ms": p["p50_ms"], "p95_ms": p["p95_ms"]}
            row["notmuch_hits"] = p["hits"]
            row["ours_to_notmuch_p50"] = round(figures["search"]["p50_ms"] / p["p50_ms"], 2)
            row["ours_to_notmuch_p95"] = round(figures["search"]["p95_ms"] / p["p95_ms"], 2)
        rows[kind] = row
    out = {
        "mails": ours["mails"],
        "ingest": {"ours_seconds": round(ours["ingest_seconds"], 2),
                   "notmuch_new_seconds": round(ingest, 2),
                   "ours_to_notmuch": round(ours["ingest_seconds"] / ingest, 2)},
        "writes": ours["writes"],
        "write_ratio_last_to_first": round(ours["write_ratio_last_to_first"], 2),
        "index_bytes": ours["index_bytes"],
        "searches": rows,
    }
    print(json.dumps(out, indent=2))


if __name__ == "__main__":
    main()
