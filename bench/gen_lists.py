#!/usr/bin/env python3
"""Writes the benchmark inputs of lists.sh into a folder:

  NODELIST.001  1,000,000 node lines (about 2% Dutch) under zone, region and
                host lines, FTS-0005 layout, DOS line ends
  BBSL0297.LST  200,000 entries of the BBSLijst 02/97 layout, with remarks

usage: gen_lists.py FOLDER
"""
import os
import random
import sys

NODES = 1_000_000
BBSL_ENTRIES = 200_000


def nodelist(path):
    rng = random.Random(1997)
    countries = ["1", "44", "49", "46", "358", "61", "7", "33", "32", "39"]
    with open(path, "wb", buffering=1 << 20) as out:
        out.write(b";A FidoNet Nodelist for Friday, May 2, 1997 -- Day number 123 : 12345\r\n;\r\n")
        written = 0
        zone = 0
        net = 100
        while written < NODES:
            if written % 200_000 == 0:
                zone += 1
                out.write(b"Zone,%d,Zone_%d,Somewhere,Coordinator,%s-555-0100,9600,CM\r\n"
                          % (zone, zone, countries[zone % len(countries)].encode()))
            if written % 5_000 == 0:
                out.write(b"Region,%d,Region,Somewhere,Regional,44-20-5550000,9600,CM\r\n" % net)
            if written % 250 == 0:
                net += 1
                out.write(b"Host,%d,Net_%d,Some_City,Net_Host,49-30-%07d,9600,CM,XA\r\n"
                          % (net, net, net))
            if written % 50 == 10:
                out.write(b"Hub,%d,Hub,Some_City,Hub_Sysop,49-30-1234567,9600,CM\r\n" % written)
            number = written % 250 + 1
            dutch = rng.random() < 0.02
            if dutch:
                phone = b"31-%d-%07d" % (rng.choice([10, 20, 30, 70, 40, 50]), written)
            else:
                phone = b"%s-%d-%07d" % (rng.choice(countries).encode(), rng.randint(2, 999),
                                         written)
            keyword = b"Pvt" if number % 97 == 0 else b""
            out.write(b"%s,%d,Some_BBS_%d,Some_City,John_Sysop,%s,9600,CM,XA,V32B,V42B\r\n"
                      % (keyword, number, written, phone))
            written += 1


def bbsl0297(path):
    rng = random.Random(297)
    with open(path, "wb", buffering=1 << 20) as out:
        out.write(b"BBSLijst Nederland (02/97)\r\n\r\n")
        for i in range(BBSL_ENTRIES):
            area = rng.choice([b"010", b"020", b"030", b"070", b"0318", b"0455"])
            number = area + b"-" + b"%07d" % i if len(area) == 3 else area + b"-" + b"%06d" % i
            line = bytearray(b" " * 140)

            def put(column, text):
                line[column:column + len(text)] = text

            put(0, b"aV34+ V32bis V42bis")
            put(35, b"FSome BBS %d" % i)
            put(62, number)
            put(76, b"Some Sysop")
            put(97, b"2:280/%d" % (i % 1000))
            put(108, b"Fido, Internet e-mail")
            out.write(bytes(line).rstrip() + b"\r\n")
            if rng.random() < 0.3:
                out.write(b" " * 30 + b"\xc4> Een opmerking over deze BBS\r\n")


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    nodelist(os.path.join(folder, "NODELIST.001"))
    bbsl0297(os.path.join(folder, "BBSL0297.LST"))


if __name__ == "__main__":
    main()
