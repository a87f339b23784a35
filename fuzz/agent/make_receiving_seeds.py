#!/usr/bin/env python3
"""Writes the seeds of agent-receiving into fuzz/corpus/agent-receiving.

Each seed spells, in the byte code receiving_fuzzer.cpp reads, a short story
of the room worth starting from: the applications' documents arriving from
their holders, then participants writing under their own actors, the agent's
name or the agent's very actor, from the wrong route, with broken bytes. Run
it from anywhere.
"""

import pathlib

OUT = pathlib.Path(__file__).resolve().parent.parent / "corpus" / "agent-receiving"

WP, PHOTOS, CHAT = 0, 1, 2
WRITER, HOSTILE, FIXTURE, NAME, AGENTS = 0, 1, 2, 3, 4
SNAPSHOT, CHANGES, BROKEN, RAW, UNKNOWN = 0, 1, 2, 3, 4
ROOM, S_WRITER, S_HOSTILE = 0, 1, 2


def event(app, actor, edits, form, sender, route, form_bytes=b""):
    out = bytes([app, actor, len(edits)])
    for e in edits:
        out += e
    return out + bytes([form]) + form_bytes + bytes([sender, route])


def put_text(key, text):
    return bytes([key, 1, len(text)]) + text.encode()


def chat_user(vadade, agent_flag, value):
    # kind 3: which user, whether the flag (else the name), then the value.
    if agent_flag:
        return bytes([0, 3, vadade, 1, value])
    return bytes([0, 3, vadade, 0, 1])  # the name: the agent's


ARRIVE = {app: event(app, FIXTURE, [], SNAPSHOT, ROOM, app) for app in (WP, PHOTOS, CHAT)}

SEEDS = {
    "document-then-an-edit": ARRIVE[WP] + event(WP, WRITER, [put_text(4, "hello")], CHANGES, S_WRITER, WP),
    "the-agents-actor-copied": ARRIVE[WP] + ARRIVE[CHAT]
    + event(CHAT, AGENTS, [put_text(3, "forged")], CHANGES, S_HOSTILE, CHAT)
    + event(WP, AGENTS, [put_text(1, "forged")], CHANGES, S_WRITER, WP),
    "the-agents-name": ARRIVE[WP] + event(WP, NAME, [put_text(3, "x")], CHANGES, S_HOSTILE, WP),
    "chat-user-taken-over": ARRIVE[WP] + ARRIVE[CHAT]
    + event(CHAT, HOSTILE, [chat_user(1, True, 0), chat_user(0, True, 1), chat_user(0, False, 0)], SNAPSHOT,
            ROOM, CHAT),
    "from-the-wrong-route": ARRIVE[WP] + ARRIVE[PHOTOS]
    + event(PHOTOS, HOSTILE, [put_text(4, "decoy")], CHANGES, S_HOSTILE, WP)
    + event(PHOTOS, WRITER, [put_text(4, "decoy")], SNAPSHOT, S_WRITER, PHOTOS),
    "broken-and-raw": ARRIVE[WP]
    + event(WP, WRITER, [put_text(4, "a")], BROKEN, S_WRITER, WP, bytes([7, 0, 1, 0xff]))
    + event(WP, WRITER, [], RAW, S_WRITER, WP, bytes([4]) + b"\x85o\x4a\x83" + bytes([1]))
    + event(WP, WRITER, [], UNKNOWN, S_WRITER, WP, bytes([5])),
}


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    for name, data in SEEDS.items():
        (OUT / name).write_bytes(data)


if __name__ == "__main__":
    main()
