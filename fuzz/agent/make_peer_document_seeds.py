#!/usr/bin/env python3
"""Writes the seeds of qdoc-peer-document into fuzz/corpus/qdoc-peer-document.

Each seed spells, in the byte code peer_document_fuzzer.cpp reads, a peer's
document worth starting from: the dictionaries are read from that source, so
the seeds follow it when its dictionaries change. Run it from anywhere. Other
files in that folder are inputs that once found a fault, kept as they were.
"""

import pathlib
import re
import struct

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = (HERE / "peer_document_fuzzer.cpp").read_text()
OUT = HERE.parent / "corpus" / "qdoc-peer-document"


def dictionary(name):
    body = re.search(r"constexpr std::string_view " + name + r"\[\] = \{(.*?)\};", SOURCE, re.S).group(1)
    words = []
    for lit in re.findall(r'"((?:[^"\\]|\\.)*)"', body):
        words.append(lit.encode("latin-1").decode("unicode_escape").encode("latin-1"))
    return words


KEYS = dictionary("kKeys")
TEXTS = dictionary("kTexts")
MARKS = dictionary("kMarkNames")
MAP, LIST, TEXT = 0, 1, 2


def b(s):
    return s.encode() if isinstance(s, str) else s


class Seed:
    def __init__(self, start, caret=-1, targets=(), spans=(), selection=False, caret_offset=0, region=0):
        self.out = bytearray()
        self.pool = ["root"]
        # The view, read first.
        self.byte(caret + 1)
        self.byte(len(targets))
        for t in targets:
            self.byte(t + 1)
        self.byte(len(spans))
        for at, lo, hi in spans:
            self.byte(at + 1)
            self.byte(lo)
            self.byte(hi)
        self.byte(1 if selection else 0)
        self.byte(caret_offset)
        self.byte(region)
        # 0: qdoc::model::create, 1: a bare marker and body, 2: nothing.
        self.byte(start)
        if start == 0:
            self.pool += ["body", "header", "footer", "comments", "comment_replies", "changes", "notes",
                          "bookmarks", "styles", "style_tombstones", "meta", "blobs"]
        elif start == 1:
            self.pool += ["body"]

    def byte(self, v):
        assert 0 <= v < 256
        self.out.append(v)

    def u64(self, v):
        self.out += struct.pack("<Q", v & (2**64 - 1))

    def str(self, s, limit):
        s = b(s)
        assert len(s) <= limit, s
        self.byte(len(s))
        self.out += s

    def key(self, k):
        k = b(k)
        if k in KEYS:
            self.byte(1)
            self.byte(KEYS.index(k))
        else:
            self.byte(0)
            self.str(k, 24)

    def text(self, t):
        t = b(t)
        if t in TEXTS:
            self.byte(1)
            self.byte(TEXTS.index(t))
        else:
            self.byte(0)
            self.str(t, 64)

    def number(self, v):
        self.byte(7)
        self.u64(v)

    # Scalars: ("null",), ("bool", x), ("int", v), ("uint", v), ("float", k of kDoubles),
    # ("counter", v), ("time", v), ("bytes", s), ("str", t).
    def scalar(self, v):
        kind = v[0]
        if kind == "null":
            self.byte(0)
        elif kind == "bool":
            self.byte(1)
            self.byte(1 if v[1] else 0)
        elif kind == "int":
            self.byte(2)
            self.number(v[1])
        elif kind == "uint":
            self.byte(4)
            self.byte(0)
            self.u64(v[1])
        elif kind == "float":
            self.byte(5)
            self.byte(v[1])
        elif kind == "counter":
            self.byte(6)
            self.number(v[1])
        elif kind == "time":
            self.byte(7)
            self.number(v[1])
        elif kind == "bytes":
            self.byte(8)
            self.str(v[1], 24)
        else:
            self.byte(9)
            self.text(v[1])

    def pick(self, name):
        self.byte(self.pool.index(name))

    def step(self, kind):
        self.byte(3)  # not a fork, switch or merge
        self.byte(kind)

    def put(self, obj, key, value):
        self.step(0)
        self.pick(obj)
        self.key(key)
        self.scalar(value)

    def put_object(self, obj, key, type_, name):
        self.step(2)
        self.pick(obj)
        self.key(key)
        self.byte(type_)
        self.pool.append(name)

    def insert(self, lst, at, value):
        self.step(4)
        self.pick(lst)
        self.byte(at)
        self.scalar(value)

    def splice(self, txt, at, delete, ins):
        self.step(6)
        self.pick(txt)
        self.byte(at)
        self.byte(delete)
        self.text(ins)

    def mark(self, txt, start, end, name, value, expand=0):
        self.step(8)
        self.pick(txt)
        self.byte(start)
        self.byte(end)
        self.byte(MARKS.index(b(name)))
        self.byte(expand)
        self.byte(1)  # set, not unmark
        self.scalar(value)

    def delete_key(self, obj, key):
        self.step(9)
        self.pick(obj)
        self.key(key)

    # A block map `id` in `region` with "order", "kind", "text" and "attrs";
    # its objects join the pool as id, id.text and id.attrs.
    def block(self, region, id, order, kind, text, attrs=()):
        self.step(11)
        self.pick(region)
        self.key(id)
        self.str(order, 16)
        self.text(kind)
        self.text(text)
        self.byte(len(attrs))
        for k, v in attrs:
            self.key(k)
            self.scalar(v)
        self.pool += [id, id + ".text", id + ".attrs"]

    def commit(self, message=None, time=0):
        self.step(12)
        if message is None:
            self.byte(2)
        elif message == "genesis":
            self.byte(0)
        else:
            self.byte(1)
            self.text(message)
        self.number(time)

    def fork(self):
        self.byte(0)

    def switch(self):
        self.byte(1)

    def merge(self):
        self.byte(2)


def instruction():
    # Bullets above an instruction, a heading over them: what the recipes read.
    s = Seed(0, caret=3, targets=[3], spans=[(1, 0, 5)], caret_offset=4)
    s.block("body", "b1", "\x10", "heading", "Title", [("level", ("int", 1))])
    s.block("body", "b2", "\x20", "list_item", "alpha - beta - gamma")
    s.block("body", "b3", "\x30", "list_item", "k: v")
    s.block("body", "t1", "\x38", "paragraph", "")
    s.block("body", "n1", "\x40", "paragraph", "Vadade: turn the bullets into a table")
    s.commit("Title")
    return s


def review():
    # A comment whose reply list names the comment itself and a reply that
    # names itself as its comment, a tracked change, a note, a bookmark far
    # past its block, styles of the wrong kinds.
    s = Seed(0, caret=0, spans=[(0, 0, 5)], selection=True)
    s.block("body", "b1", "\x10", "paragraph", "Sales grew in every region")
    s.mark("b1.text", 0, 5, "comment", ("str", "c1"))
    s.mark("b1.text", 6, 10, "change", ("str", "t1"))
    s.put_object("comments", "c1", MAP, "c1")
    s.put("c1", "author", ("str", "Vadade"))
    s.put("c1", "anchor_block", ("str", "b1"))
    s.put_object("c1", "blocks", MAP, "c1.blocks")
    s.block("c1.blocks", "b2", "\x01", "paragraph", "Which quarter?")
    s.put_object("comment_replies", "c1", LIST, "c1.replies")
    s.insert("c1.replies", 0, ("str", "r1"))
    s.insert("c1.replies", 1, ("str", "c1"))
    s.put_object("comment_replies", "r1", MAP, "r1")
    s.put("r1", "comment", ("str", "r1"))
    s.put_object("r1", "blocks", MAP, "r1.blocks")
    s.block("r1.blocks", "b3", "\x01", "paragraph", "The third.")
    s.put_object("changes", "t1", MAP, "t1")
    s.put("t1", "kind", ("str", "deletion"))
    s.put("t1", "block", ("str", "b1"))
    s.put_object("notes", "n1", MAP, "n1")
    s.put("n1", "marker", ("int", -1))
    s.put_object("bookmarks", "b1", MAP, "bm")
    s.put("bm", "block", ("str", "b1"))
    s.put("bm", "offset", ("uint", 2**64 - 1))
    s.put_object("styles", "heading1", MAP, "h1")
    s.put("h1", "bold", ("str", "yes"))
    s.put("h1", "size", ("float", 0))  # NaN
    s.put("style_tombstones", "body", ("bool", True))
    s.commit("review")
    return s


def wrong_kinds():
    # A bare marker and body where nothing has the kind the schema says.
    s = Seed(1, caret=0)
    s.put_object("body", "b1", MAP, "b1")
    s.put("b1", "order", ("str", "10"))  # text, not bytes: not a block
    s.put_object("body", "b2", MAP, "b2")
    s.put("b2", "order", ("bytes", "\x20"))
    s.put("b2", "text", ("str", "Vadade: hello"))  # a scalar, not a text object
    s.put("b2", "kind", ("int", 7))
    s.put_object("b2", "attrs", LIST, "b2.attrs")
    s.put_object("body", "b3", LIST, "b3")
    s.put_object("root", "header", TEXT, "header")
    s.splice("header", 0, 0, "not a map")
    s.put_object("root", "comments", LIST, "comments")
    s.put_object("root", "styles", MAP, "styles")
    s.put("styles", "body", ("counter", 3))
    s.put_object("root", "meta", MAP, "meta")
    s.put("meta", "page_margin_top", ("time", -(2**63)))
    s.put("root", "blobs", ("null",))
    return s


def other_apps():
    # A rich-text document that also carries the chat's and the photo
    # editor's claim keys, with kinds those claims do not expect.
    s = Seed(0)
    s.put("root", "seeded", ("str", "yes"))
    s.put_object("root", "photos_edits", LIST, "pe")
    s.put("root", "edits", ("null",))
    s.block("body", "b1", "\x10", "paragraph", "Vadade:")
    s.commit()
    s.put("root", "seeded", ("bool", True))
    return s


def concurrent():
    # Two replicas making the same style, the same block id and the same
    # comment map concurrently, then merged: every reader sees conflicts.
    s = Seed(0, caret=0, targets=[0, 1])
    s.block("body", "b1", "\x10", "paragraph", "Vadade: add a heading")
    s.commit()
    s.fork()
    s.put_object("styles", "body", MAP, "s-a")
    s.put("s-a", "font", ("str", "serif"))
    s.block("body", "b2", "\x20", "paragraph", "from a")
    s.put_object("comments", "c1", MAP, "c1-a")
    s.switch()
    s.put_object("styles", "body", MAP, "s-b")
    s.put("s-b", "size", ("int", 2**63 - 1))
    s.block("body", "b2", "\x20", "heading", "from b")
    s.put_object("comments", "c1", MAP, "c1-b")
    s.put("c1-b", "deleted", ("bool", True))
    s.put("style_tombstones", "body", ("bool", True))
    s.merge()
    s.splice("b1.text", 0, 3, "VADADE:  ")
    return s


def tables_and_images():
    # Cells with missing, negative, huge and repeated positions; an image
    # whose blob is in the document and one whose blob is not.
    s = Seed(0, caret=2, targets=[4])
    s.block("body", "b1", "\x10", "cell", "a", [("table", ("str", "t1")), ("row", ("int", 0)), ("col", ("int", 0))])
    s.block("body", "b2", "\x11", "cell", "b", [("table", ("str", "t1")), ("row", ("int", -(2**63))),
                                                 ("col", ("uint", 2**64 - 1))])
    s.block("body", "b3", "\x12", "cell", "c", [("table", ("str", "t1")), ("row", ("int", 0)), ("col", ("int", 0))])
    s.block("body", "c1", "\x13", "cell", "d", [("table", ("int", 1)), ("row", ("float", 1))])
    s.block("body", "c2", "\x20", "image", "",
            [("blob", ("str", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")),
             ("width", ("int", -1)), ("height", ("int", 2**63 - 1))])
    s.block("body", "r1", "\x21", "image", "", [("blob", ("str", "b1"))])
    s.put("blobs", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", ("bytes", ""))
    s.block("body", "n1", "\x30", "paragraph", "Vadade: turn the bullets into a table")
    s.commit()
    return s


def marks_and_regions():
    # Header and footer blocks, a page-number field, an unsafe link, and the
    # agent's own reply whose prefix carries its "author" mark.
    s = Seed(0, caret=1, spans=[(0, 0, 200)], region=2)
    s.block("header", "b1", "\x10", "paragraph", "Report")
    s.block("footer", "b2", "\x10", "paragraph", "Page \ufffc")
    s.mark("b2.text", 5, 6, "field", ("str", "page-number"))
    s.block("body", "b3", "\x10", "paragraph", "Vadade: done, see the table")
    s.mark("b3.text", 0, 7, "author", ("str", "Vadade"), expand=2)
    s.block("body", "c1", "\x20", "paragraph", "  vadade: make it bold ")
    s.mark("c1.text", 0, 9, "link", ("str", "javascript:alert(1)"))
    s.mark("c1.text", 2, 4, "bold", ("bool", True), expand=3)
    s.commit("genesis")
    s.delete_key("footer", "b2")
    return s


def empty_order_keys():
    # Blocks that tie on empty and equal order keys, in a body made bare.
    s = Seed(1, caret=6, targets=[5, 6])
    for name in ["b3", "b1", "b2"]:
        s.block("body", name, "", "paragraph", name)
    s.block("body", "c1", "\x00", "list_item", "x")
    s.block("body", "c2", "\x00", "list_item", "y")
    s.block("body", "n1", b"\xff" * 16, "paragraph", "Vadade: sort")
    return s


SEEDS = {
    "instruction-bullets": instruction,
    "review-cycles": review,
    "wrong-kinds": wrong_kinds,
    "other-apps": other_apps,
    "concurrent-merge": concurrent,
    "tables-images": tables_and_images,
    "marks-regions": marks_and_regions,
    "tied-orders": empty_order_keys,
}

if __name__ == "__main__":
    OUT.mkdir(parents=True, exist_ok=True)
    for name, make in SEEDS.items():
        (OUT / name).write_bytes(bytes(make().out))
