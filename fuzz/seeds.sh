#!/bin/sh
# Writes the seed corpora of the table, pttbasis and cmdline targets from
# the sample tables beside the repository (../shared/fixtures/mdx) and from
# examples/; with VALKR_BINARY naming the built program, also a table of our
# own.  The committed corpora were made with it; run it again after adding
# samples.
here=$(cd "$(dirname "$0")" && pwd)
shared=${VALKR_SHARED_DIR:-$here/../../shared}
/usr/bin/python3 - "$here" "$shared" <<'PY'
import os, struct, sys
here, shared = sys.argv[1], sys.argv[2]
fixtures = os.path.join(shared, "fixtures", "mdx")

def write(corpus, name, data):
    folder = os.path.join(here, "corpus", corpus)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)

# table: length word (flags in the high byte), table bytes, index bytes.
def pair(dbf, mdx, flags=0):
    return struct.pack("<I", len(dbf) | flags << 24) + dbf + mdx

pairs = [("jdbfdriver", "TEST.DBF", "TEST.MDX"), ("dbdemos", "holdings.dbf", "holdings.mdx"),
         ("dbdemos", "industry.dbf", "industry.mdx"), ("dbdemos", "master.dbf", "master.mdx"),
         ("tdbf", "TDBF_DEMO.DBF", "tdbf_demo.mdx"), ("tdbf", "disco.DBF", "disco.mdx"),
         ("xbase64", "PHONES.DBF", "PHONES.MDX")]
for folder, dbf_name, mdx_name in pairs:
    dbf = open(os.path.join(fixtures, folder, dbf_name), "rb").read()
    mdx = open(os.path.join(fixtures, folder, mdx_name), "rb").read()
    stem = dbf_name.split(".")[0].lower()
    write("table", stem + "-pair", pair(dbf, mdx))
    if len(dbf) < 20000:
        write("table", stem + "-as-bbs", pair(dbf, mdx, 2))
        write("table", stem + "-change", pair(dbf, mdx, 1))
        write("table", stem + "-noindex", pair(dbf, b""))

# table: a BBS.DBF/BBS.MDX pair of our own, made by the program from the
# sample lists, when VALKR_BINARY names the built program.
valkr = os.environ.get("VALKR_BINARY")
if valkr:
    import glob, shutil, subprocess, tempfile
    work = tempfile.mkdtemp(prefix="valkr-seeds-")
    lists = sorted(glob.glob(os.path.join(here, "..", "examples", "*.lst"))) + \
        sorted(glob.glob(os.path.join(here, "..", "examples", "nodelist.*")))
    for path in lists:
        shutil.copy(path, work)
    subprocess.run([valkr] + [os.path.basename(p) for p in lists], cwd=work, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    dbf = open(os.path.join(work, "BBS.DBF"), "rb").read()
    mdx = open(os.path.join(work, "BBS.MDX"), "rb").read()
    write("table", "bbs-pair", pair(dbf, mdx))
    write("table", "bbs-change", pair(dbf, mdx, 1))
    write("table", "bbs-noindex", pair(dbf, b""))
    write("table", "bbs-commands", pair(dbf, mdx, 2))
    write("table", "bbs-commands-noindex", pair(dbf, b"", 2))
    shutil.rmtree(work)

# pttbasis: rows of 17 little-endian 16-bit slots, key first.
def row(key, *members):
    slots = [key] + list(members) + [0] * (16 - len(members))
    return struct.pack("<17h", *slots)

write("pttbasis", "missing", b"-")
write("pttbasis", "empty", b"")
write("pttbasis", "short", row(10, 10, 15)[:33])
write("pttbasis", "one-row", row(10, 10, 15, 174, 180, 181, 186, 79))
write("pttbasis", "two-rows-and-piece", row(20, 20, 23) + row(172, 182, 252, 71, 79) + b"\x01\x02")
write("pttbasis", "binary-bytes", row(13, 13, 26, 0x0A0D) + row(26, 26, 13, 0x1A1A))
write("pttbasis", "same-key-twice", row(10, 10) + row(10, 15))
write("pttbasis", "sixteen-members", row(-1, *range(1, 17)) + row(32767, 1, 0, 3, 4))

# cmdline: the arguments, separated by NUL bytes.
command_lines = {
    "no-arguments": [], "help": ["/?"], "revision": ["/rev"], "help-and-revision": ["/REV", "/?", "/C"],
    "unknown": ["/X"], "too-short": ["/F"], "longer-words": ["/CLEAN", "/LIJST", "/FDX", "/REVISIE", "/ALL"],
    "both-scans": ["/C", "/FD", "/O", "/FO"], "purges": ["/D010197", "/B020297"],
    "short-purge-date": ["/D01"], "bad-purge-date": ["/Bxx99zz"], "no-purge-date": ["/d"],
    "area-codes": ["/N0", "/N", "/Nabc", "/N071", "/L"], "area-sign": ["/N -0172"],
    "area-wraps": ["/N65546"], "all-nodes": ["/allnl", "NODELIST.123"],
    "order": ["/L", "LIST.TXT", "/C"], "dash-is-a-file": ["-C"],
    "many-files": ["F%d.TXT" % i for i in range(21)], "empty-argument": ["", "/N10"],
    "cp437-letters": ["/\x89", "LIJST\x89.TXT"],
}
for name, arguments in command_lines.items():
    write("cmdline", name, b"\0".join(a.encode("latin-1") for a in arguments))
PY
