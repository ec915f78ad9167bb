#!/usr/bin/env python3
"""Deterministic data for the scale section of the benchmark (python3 stdlib only).

usage: scale_gen.py [OUTDIR]       (default $XDG_CACHE_HOME/velmarin-bench/data, ~/.cache/...)

Writes, each only when missing (same seed -> byte-identical files):
  orders_3e6.csv   an order export of 3,000,000 rows, CRLF line ends, as spreadsheets write them:
                   order_id,customer,product,category,qty,unit_price,ordered,city,status,comment
                   (customer C00001..C20000; comment quoted when it holds a comma or a quote)
  customers.csv    customer,name,region,segment: the 20,000 customers of the orders, once each
  keys_2e6.csv     id,v,k,kt: 2,000,000 rows; v an int 0..99,999; k an int key with 1,000,000
                   distinct values (each twice, in shuffled order); kt the text form of k's key
  bands_1e4.csv    band,lo,hi: 10,000 overlapping price bands (lo < hi, both 2 decimals)
  inlist_1000.txt, inlist_5000.txt   1,000 and 5,000 distinct ints of v's range, comma-separated
The fact and dim files come from gen.py.
"""
import os
import random
import sys

SEED = 20261215
CITIES = ["Lisbon", "Porto", "Riga", "Milan", "Lyon", "Ghent", "Bergen", "Tartu", "Cork", "Brno",
          "Graz", "Split", "Turku", "Aarhus", "Bilbao", "Utrecht"]
REGIONS = ["north", "south", "east", "west", "central", "islands"]
SEGMENTS = ["retail", "wholesale", "online", "partner"]
CATEGORIES = ["garden", "kitchen", "tools", "toys", "books", "office", "sport", "music", "bath", "pets",
              "lighting", "textile"]
STATUS = ["shipped", "delivered", "open", "returned", "cancelled"]
WORDS = ("left at door call first fragile gift wrap second floor no bell back entrance weekend only "
         "invoice to office customer asked twice damaged box replaced").split()


def quoted(text):
    if any(c in text for c in ',"\r\n'):
        return '"' + text.replace('"', '""') + '"'
    return text


def write_orders(path, n):
    rng = random.Random(SEED)
    products = [f"P{i:05d}" for i in range(1, 4001)]
    with open(path, "w", newline="") as f:
        f.write("order_id,customer,product,category,qty,unit_price,ordered,city,status,comment\r\n")
        out = []
        for i in range(1, n + 1):
            cust = 1 + int(rng.random() ** 1.3 * 20000)
            if cust > 20000:
                cust = 20000
            prod = rng.randrange(len(products))
            day = rng.randrange(3653)
            y, rest = 2015 + day // 366, day % 366
            m, d = 1 + rest // 31 % 12, 1 + rest % 28
            r = rng.random()
            if r < 0.55:
                comment = ""
            elif r < 0.85:
                comment = " ".join(rng.choice(WORDS) for _ in range(2 + rng.randrange(4)))
            elif r < 0.95:
                comment = rng.choice(WORDS) + ", " + rng.choice(WORDS)
            else:
                comment = 'marked "' + rng.choice(WORDS) + '"'
            out.append(f"{i},C{cust:05d},{products[prod]},{CATEGORIES[prod % len(CATEGORIES)]},"
                       f"{1 + rng.randrange(20)},{rng.randrange(100, 50000) / 100:.2f},"
                       f"{y:04d}-{m:02d}-{d:02d},{rng.choice(CITIES)},{rng.choice(STATUS)},{quoted(comment)}\r\n")
            if len(out) == 100000:
                f.write("".join(out))
                out = []
        f.write("".join(out))


def write_customers(path):
    rng = random.Random(SEED + 1)
    with open(path, "w", newline="") as f:
        f.write("customer,name,region,segment\n")
        for c in range(1, 20001):
            f.write(f"C{c:05d},Customer {c},{rng.choice(REGIONS)},{rng.choice(SEGMENTS)}\n")


def write_keys(path, n):
    rng = random.Random(SEED + 2)
    groups = n // 2
    order = list(range(groups)) * 2
    rng.shuffle(order)
    with open(path, "w", newline="") as f:
        f.write("id,v,k,kt\n")
        out = []
        for i, k in enumerate(order, 1):
            key = (k * 2654435761) % 4294967296
            out.append(f"{i},{rng.randrange(100000)},{key},u{key:08x}\n")
            if len(out) == 100000:
                f.write("".join(out))
                out = []
        f.write("".join(out))


def write_bands(path, n):
    rng = random.Random(SEED + 3)
    with open(path, "w", newline="") as f:
        f.write("band,lo,hi\n")
        for b in range(1, n + 1):
            lo = rng.randrange(0, 10000000)
            width = rng.randrange(1, 1000000)
            f.write(f"{b},{lo / 100:.2f},{(lo + width) / 100:.2f}\n")


def write_inlist(path, count):
    rng = random.Random(SEED + 4 + count)
    with open(path, "w") as f:
        f.write(",".join(str(v) for v in rng.sample(range(100000), count)))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache")), "velmarin-bench", "data")
    os.makedirs(out, exist_ok=True)
    jobs = [
        ("orders_3e6.csv", lambda p: write_orders(p, 3000000)),
        ("customers.csv", write_customers),
        ("keys_2e6.csv", lambda p: write_keys(p, 2000000)),
        ("bands_1e4.csv", lambda p: write_bands(p, 10000)),
        ("inlist_1000.txt", lambda p: write_inlist(p, 1000)),
        ("inlist_5000.txt", lambda p: write_inlist(p, 5000)),
    ]
    for name, make in jobs:
        path = os.path.join(out, name)
        if os.path.exists(path):
            continue
        make(path + ".tmp")
        os.replace(path + ".tmp", path)
        print(f"wrote {path} ({os.path.getsize(path)} bytes)")


if __name__ == "__main__":
    main()
