#!/usr/bin/env python3
"""Writes the sample list files of this folder, one per list layout.

Every entry is placed at the columns its layout prescribes, so that the
files are exact; run it again after changing an entry:  python3 make_examples.py
The BBSes and their sysops are invented.  Several telephone numbers occur in
more than one list, so importing them all shows the merge into one record.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
ARROW = "\xc4"  # the horizontal line of code page 437, written as one byte


def place(*fields, width=0):
    """A line with each (column, text) at its 0-based column, blanks between."""
    line = []
    for column, text in fields:
        if len(line) < column:
            line.extend(" " * (column - len(line)))
        line[column:column + len(text)] = list(text)
    if len(line) < width:
        line.extend(" " * (width - len(line)))
    return "".join(line).rstrip() if width == 0 else "".join(line)


def write(name, lines, ending="\r\n", tail=""):
    data = "".join(line + ending for line in lines) + tail
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(data.encode("latin-1"))


def right(text, width):
    return text.rjust(width)


# --- BBSLijst -------------------------------------------------------------

def bbsl_first(modem, code, name, area, subscriber, sysop, node):
    # telephone 37-49 with the "-" at column 42: area code right-aligned before it
    return place((0, modem[:9]), (10, code + name[:25]), (37, right(area, 5) + "-" + subscriber),
                 (51, sysop[:20]), (72, node))


def bbsl_0694(mark, modem, code, name, area, subscriber, sysop):
    return place((0, mark + modem[:11]), (13, code + name[:25]),
                 (40, right(area, 5) + "-" + subscriber), (54, sysop))


def bbsl_0395(mark, modem, code, name, area, subscriber, sysop, node):
    return place((0, mark + modem[:27]), (29, code + name[:25]),
                 (56, right(area, 5) + "-" + subscriber), (70, sysop[:20]), (91, node))


def bbsl_0196(mark, modem, code, name, number, sysop, node):
    return place((0, mark + modem[:27]), (29, code + name[:25]), (56, number), (70, sysop[:20]),
                 (91, node))


def bbsl_0196_remark(text):
    return place((24, ARROW + "> " + text))


def bbsl_0297(mark, modem, code, name, number, sysop, node, kind):
    return place((0, mark + modem[:33]), (35, code + name[:25]), (62, number), (76, sysop[:20]),
                 (97, node[:11]), (108, kind))


def bbsl_0297_remark(text):
    return place((30, ARROW + "> " + text))


write("bbslijst.lst", [
    "                      BBSLijst Nederland - de lijst van Nederlandse BBS'n",
    ";Modem    C Naam                          Telefoon     Sysop                Node",
    ";-------- - ------------------------- ------------ -------------------- --------",
    bbsl_first("14k4", "F", "De Blauwe Kater", "010", "4567890", "Jan Katerman", "2:280/1"),
    bbsl_first("2400", "M", "Polderlicht", "0455", "12345", "Anna Veenstra", ""),
    ";" + bbsl_first("9600", "F", "Uitgeschakeld", "020", "9999999", "Niemand", "")[1:],
    bbsl_first("28k8", "F", "Molenwiek Data", "030", "2345678", "Kees Molenaar",
               "2:281/512.12345678"),
    "Einde van de lijst.",
])

write("bbsl0694.lst", [
    "BBSLijst Nederland, uitgave 06/94",
    "",
    " Modem      C Naam                      Telefoon      Sysop",
    bbsl_0694("a", "V32bis", "F", "De Blauwe Kater", "010", "4567890", "Jan Katerman"),
    bbsl_0694(".", "V22", "A", "Tulpenveld Online", "070", "3456789", "Els de Tuinder"),
    "x" + bbsl_0694("a", "V32", "F", "Geen markering", "020", "1111111", "Weg")[1:],
    bbsl_0694("a", "HST", "M", "Het Grachtenhuis", "020", "6234567", "Bram Grachtman"),
])

write("bbsl0395.lst", [
    "BBSLijst Nederland, uitgave 03/95",
    " Modem                      C Naam                      Telefoon      Sysop"
    "                Node",
    bbsl_0395("a", "V32bis V42bis", "F", "De Blauwe Kater", "010", "4567890", "Jan Katerman",
              "2:280/1"),
    bbsl_0395("a", "V34", "X", "Voorbeeldregel", "010", "1234567", "Legenda", ""),
    bbsl_0395(".", "V32", "M", "Polderlicht", "0455", "12345", "Anna Veenstra", "2:283/7"),
    bbsl_0395("a", "ZyX 19k2", "F", "Duinpan BBS", "023", "5678901", "Wim Zandvoort",
              "2:280/300.1 en 2:280/301"),
])

write("bbsl0196.lst", [
    "BBSLijst Nederland (nieuw 01/96)",
    " Modem                      C Naam                      Telefoon      Sysop"
    "                Node",
    bbsl_0196_remark("opmerking voor de eerste BBS: hoort nergens bij"),
    bbsl_0196("a", "V34 V32bis", "F", "De Blauwe Kater", "010-4567890", "Jan Katerman",
              "2:280/1"),
    bbsl_0196_remark("Open van 23:00 tot 07:00"),
    bbsl_0196_remark("Grote bestandsgebieden"),
    bbsl_0196(".", "V32", "X", "Voorbeeldregel", "010-1234567", "Legenda", ""),
    bbsl_0196_remark("derde opmerking, na een overgeslagen regel"),
    bbsl_0196_remark("vierde opmerking: valt weg"),
    bbsl_0196("a", "V34", "M", "Kanaalzicht", "0570-654321", "Gert Kanaal", "2:283/40"),
    bbsl_0196_remark("Alleen voor leden"),
    " " + bbsl_0196_remark("kolom 0 niet blank: geen opmerking")[1:].replace(" ", "x", 1),
])

write("bbsl0297.lst", [
    "BBSLijst Nederland (02/97)",
    " Modem                            C Naam                      Telefoon      Sysop"
    "                Node        Soort",
    bbsl_0297("a", "V34+ V32bis V42bis", "F", "De Blauwe Kater", "010-4567890",
              "Jan Katerman", "2:280/1", "Fido, Internet e-mail"),
    bbsl_0297_remark("Nieuw: ISDN-lijn"),
    bbsl_0297(".", "ISDN X.75", "M", "Het Grachtenhuis", "020-6234567", "Bram Grachtman",
              "2:281/100", "Multi-line, spellen"),
    bbsl_0297_remark("Drie lijnen"),
    bbsl_0297_remark("Gratis toegang"),
    bbsl_0297_remark("Amiga-bestanden"),
    bbsl_0297_remark("vierde opmerking: valt weg"),
    bbsl_0297("a", "V34", "X", "Voorbeeldregel", "010-1234567", "Legenda", "", ""),
    bbsl_0297("a", "V34", "F", "Heidebloem", "0318-543210", "Marja Heide", "2:283/222",
              "Fido"),
], tail="\x1a")

# --- NNBLijst -------------------------------------------------------------

def nnbl_132(name, lines, number, modem, times, kind, specials, sysop, checked):
    return place((0, name[:30]), (31, right(lines, 2)), (34, number), (50, modem[:9]),
                 (60, times[:5]), (66, kind[:14]), (81, specials[:12]), (94, sysop[:27]),
                 (122, checked))


def nnbl_80(name, number, modem, times, sysop):
    return place((0, name[:30]), (31, number), (45, modem[:9]), (55, times[:5]), (61, sysop))


def nnbl_132_nieuw(name, lines, number, modem, times, kind, specials, sysop, cdrom):
    return place((0, name[:30]), (31, right(lines, 2)), (34, number), (50, modem[:9]),
                 (60, times[:5]), (66, kind[:14]), (81, specials[:12]), (94, sysop[:23]),
                 (118, cdrom))


write("nnbl132.lst", [
    "NNBLijst - Nederlandse BBS Lijst, 132 kolommen",
    "Naam                           Ln Telefoon        Modem     Tijd  Soort          "
    "Specials     Sysop                       Gecontroleerd",
    "-" * 130,
    nnbl_132("De Blauwe Kater", "2", "010-4567890", "V32b", "24u", "Fido", "Files",
             "Jan Katerman", "15/03/95"),
    nnbl_132("Tulpenveld Online", "1", "070-3456789", "V34", "22-08", "PCBoard", "Spellen",
             "Els de Tuinder", "01*12*94"),
    nnbl_132("Zonder datumteken", "1", "071-1212121", "V34", "24u", "Maximus", "",
             "Iemand", "01-12-94"),
    nnbl_132("Dijkgraaf Data", "4", "0513-987654", "V32", "24u", "RemoteAccess", "CD-ROM",
             "Hein Dijkstra", "28/02/96"),
])

write("nnbl80.lst", [
    "NNBLijst - 80 kolommen",
    "Naam                           Telefoon      Modem     Tijd  Sysop",
    "-" * 79,
    nnbl_80("De Blauwe Kater", "010-4567890", "V32b", "24u",
            "Jan Katerman, met een heel lange naam erachter"),
    nnbl_80("Geen nul vooraan", "10-4567890", "V32b", "24u", "Weg"),
    nnbl_80("Dijkgraaf Data", "0513-987654", "V32", "24u", "Hein Dijkstra"),
    nnbl_80("Zeebries BBS", "0118-415263", "V34", "20-08", "Lotte Zeeman"),
])

write("nnbl132n.lst", [
    "NNBLijst - 132 kolommen (nieuw 06/94)",
    "Naam                           Ln Telefoon        Modem     Tijd  Soort          "
    "Specials     Sysop                   CD-ROM",
    nnbl_132_nieuw("Het Grachtenhuis", "3", "020-6234567", "HST", "24u", "Wildcat",
                   "Multi-line", "Bram Grachtman", "2 x CD-ROM, Simtel en Garbo"),
    nnbl_132_nieuw("Zeebries BBS", "1", "0118-415263", "V34", "20-08", "Maximus", "",
                   "Lotte Zeeman", ""),
    "Einde",
    nnbl_132_nieuw("Kanaalzicht", "2", "0570-654321", "V34", "24u", "RemoteAccess", "Fido",
                   "Gert Kanaal met een lange achternaam", "Nee"),
])

# --- ABN and Amiga --------------------------------------------------------

def abn_entry(name, kind, code, number, modem, times):
    return place((0, name[:27]), (28, kind), (30, code + number), (47, modem[:12]),
                 (60, times))


def abn_more(label, remark):
    return place((0, label[:27]), (28, remark))


write("abn.lst", [
    "ABN BBS-lijst",
    "Naam                        S C Telefoon        Modem        Openingstijden",
    "",
    abn_entry("De Blauwe Kater", "F", "A", "010 - 4567890", "V32bis", "24 uur per dag"),
    abn_more("Fido: 2:280/1", "Grote bestandsgebieden"),
    abn_more("", "Nederlandstalig"),
    "",
    abn_entry("Polderlicht", "M", "B", "0455-12345", "V22bis", "22:00-07:00"),
    "",
    abn_entry("Hanzestad BBS", "F", "A", "038 - 4433221", "V34", "24 uur"),
    abn_more("Geen node hier", "Eerste opmerking"),
    abn_more("", "Tweede opmerking"),
    " " * 40,  # a line of blanks is a remark, not the end of the block
    abn_more("", "Vierde opmerking"),
    abn_entry("Na vijf regels", "F", "A", "038 -4433222", "V32", "24 uur"),
    "",
    abn_entry("Einde bestand", "F", "C", "0513-987654", "V32", "24 uur"),
    abn_more("Node: 2:283/500", "Laatste blok, zonder lege regel erna"),
])

def amiga_first(name, area, subscriber, sysop, modem):
    return place((0, name[:25]), (25, area.ljust(5) + " - " + subscriber), (44, sysop[:20]),
                 (65, modem[:12]))


def amiga_0196(name, number, lines, sysop, modem):
    return place((0, name[:25]), (26, number), (38, lines[:5]), (44, sysop[:20]),
                 (65, modem[:13]))


write("amiga.lst", [
    "Amiga BBS Lijst Nederland",
    "Naam                     Telefoon          Sysop                Modem",
    "=" * 77,
    amiga_first("Amiga Haven", "010", "4567890", "Jan Katerman", "V32bis"),
    amiga_first("Kickstart BBS", "0455", "12345", "Anna Veenstra", "V22bis"),
    amiga_first("Zonder streep", "020", "7777777", "Weg", "V32").replace(" - ", "   ", 1),
    amiga_first("Workbench Wonderland", "0570", "123456", "Tom Bench", "V34"),
])

write("amig0196.lst", [
    "Amiga BBS Lijst Nederland (nieuw 01/96)",
    "Naam                      Telefoon    Lijn  Sysop                Modem",
    amiga_0196("Amiga Haven", "010-4567890", "2", "Jan Katerman", "V34 V32bis"),
    amiga_0196("Workbench Wonderland", "0570-123456", "1", "Tom Bench", "V34"),
    amiga_0196("Verkeerd nummer", "0101234567", "1", "Weg", "V32"),
    amiga_0196("Guru Meditation", "0345-678901", "3", "Ria Guru", "ISDN"),
], ending="\n")

# --- FidoNet nodelist -----------------------------------------------------

write("nodelist.123", [
    ";A FidoNet Nodelist for Friday, May 2, 1997 -- Day number 123 : 12345",
    ";",
    ";S Invented sample nodelist: every system in it is made up.",
    ";",
    "Zone,2,Europe_Zone,Somewhere,Zone_Coordinator,31-10-4000000,9600,CM,XA,V32B",
    "Region,28,Netherlands,Amsterdam,Regio_Coordinator,31-20-5551234,9600,CM,XA",
    "Host,280,Net_Rotterdam,Rotterdam,Net_Host,31-10-4123456,9600,CM,XA",
    ",1,De_Blauwe_Kater,Rotterdam,Jan_Katerman,31-10-4567890,9600,CM,XA,V32B,V42B",
    "Hub,100,Hub_Rotterdam,Rotterdam,Hub_Man,31-10-4555555,9600,CM",
    ",2,Onvolledige_regel,Rotterdam",
    "Pvt,3,Prive_Knooppunt,Schiedam,Piet_Prive,-Unpublished-,300,",
    "Hold,4,Even_Weg,Vlaardingen,Ria_Rust,31-10-4343434,2400,",
    "Down,5,Buiten_Dienst,Delft,Dirk_Down,31-15-2222222,2400,",
    "Host,281,Net_Amsterdam,Amsterdam,Amsterdam_Host,31-20-6000000,9600,CM",
    ",100,Het_Grachtenhuis,Amsterdam,Bram_Grachtman,31-20-6234567,9600,CM,HST,V32B",
    ",512,Molenwiek_Data,Utrecht,Kees_Molenaar,31-30-2345678,9600,XA,V34",
    "Region,24,Germany,Berlin,Regional_Coordinator,49-30-1234567,9600,CM",
    "Host,2401,Berlin_Net,Berlin,Net_Host_Berlin,49-30-7654321,9600,CM",
    ",1,Spree_Mailbox,Berlin,Hans_Spreewald,49-30-1111111,9600,CM,V34",
    ",2,Grenzland,Kleve,Grenz_Gaenger,31-24-3999999,9600,CM",
    "Zone,1,North_America,Anywhere,Zone_1_Coordinator,1-555-555-0100,9600,CM",
    ",10,Maple_Leaf,Toronto,Moose_Sysop,1-416-555-0199,9600,CM",
], tail="\x1a")
