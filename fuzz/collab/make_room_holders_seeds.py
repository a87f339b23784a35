#!/usr/bin/env python3
"""Writes the seeds of room-holders into fuzz/corpus/room-holders.

Each seed spells, in the byte code held_document_fuzzer.cpp reads, a few
participants writing to a held document: in turn, under another's actor or
the holder's, after changes never sent, with broken bytes. Run it from
anywhere.
"""

import pathlib

OUT = pathlib.Path(__file__).resolve().parent.parent / "corpus" / "room-holders"

WRITER, HOSTILE, VADADE = 0, 1, 2
OWN, OTHERS, HOLDERS = 0, 1, 2
SNAPSHOT, CHANGES, BROKEN = 0, 1, 2
LOOK, SEND = 0, 1


def look(p):
    return bytes([LOOK, p])


def send(p, form, actor=OWN, edits=1, actor_byte=b"", form_bytes=b""):
    out = bytes([SEND, p, actor]) + actor_byte + bytes([edits])
    for k in range(edits):
        out += bytes([3, 1, 3]) + b"hi" + bytes([48 + k])  # "forged": a text
    return out + bytes([form]) + form_bytes


SEEDS = {
    "in-turn": send(WRITER, CHANGES) + look(HOSTILE) + send(HOSTILE, CHANGES) + send(VADADE, SNAPSHOT),
    "under-anothers-actor": send(WRITER, CHANGES) + look(HOSTILE)
    + send(HOSTILE, CHANGES, OTHERS, actor_byte=bytes([WRITER])),
    "under-the-holders-actor": send(HOSTILE, CHANGES, HOLDERS),
    "after-changes-never-sent": bytes([SEND, WRITER, OWN, 1, 0, 0, 5, 1]) + bytes([SEND, WRITER, OWN, 0, 0])
    + send(WRITER, CHANGES),
    "broken": send(WRITER, BROKEN, form_bytes=bytes([9, 0, 1, 0x80])) + send(WRITER, CHANGES),
}


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    for name, data in SEEDS.items():
        (OUT / name).write_bytes(data)


if __name__ == "__main__":
    main()
