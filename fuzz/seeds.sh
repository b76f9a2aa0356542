#!/bin/sh
# Writes the seed corpora of the table, pttbasis and cmdline targets from
# the sample tables beside the repository (../shared/fixtures/mdx) and from
# examples/.  The committed corpora were made with it; run it again after
# adding samples.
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
        write("table", stem + "-change", pair(dbf, mdx, 1))
        write("table", stem + "-noindex", pair(dbf, b""))
PY
