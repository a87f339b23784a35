#!/usr/bin/env python3
"""Writes a vesk-room chat fixture of C channels and M messages (the format of
docs/samples/team-chat.json) to standard output.

Usage: bench/make-chat-fixture.py CHANNELS MESSAGES > chat.json

One workspace "Team", twelve people and the agent's own user "Vadade"; the
first channel is "general", the others "channel-1" and on, and one in ten is
a voice channel. The messages go round the text channels, each from one of
the people, a second apart; one in five replies to the last message of its
channel that is not a reply. The fixture is written action by action, so a
million messages take no more memory to write than ten, and the same C and M
always give the same bytes.
"""

import json
import sys

PEOPLE = ["Ann", "Bo", "Cai", "Dee", "Eli", "Fay", "Gus", "Hal", "Ivy", "Jo", "Kit", "Lu"]
WORDS = ["the", "plan", "for", "today", "looks", "good", "we", "ship", "after", "lunch", "review", "notes",
         "meeting", "moved", "to", "three", "thanks", "all", "draft", "is", "ready"]


def text_of(i):
    n = 4 + i % 9
    return " ".join(WORDS[(i * 7 + k * 3) % len(WORDS)] for k in range(n)).capitalize()


def main():
    if len(sys.argv) != 3 or not all(a.isdigit() for a in sys.argv[1:]) or int(sys.argv[1]) < 1:
        sys.exit("usage: make-chat-fixture.py CHANNELS MESSAGES (at least one channel)")
    channels, messages = int(sys.argv[1]), int(sys.argv[2])
    out = sys.stdout
    dump = lambda v: json.dumps(v, separators=(",", ":"))
    users = [{"id": f"u_{p.lower()}", "name": p, "initials": p[0]} for p in PEOPLE]
    users.append({"id": "u_vadade", "name": "Vadade", "initials": "V", "agent": True})
    out.write('{"workspaces":[{"id":"w_team","name":"Team","glyph":"T"}],\n')
    out.write('"users":' + dump(users) + ',\n"actions":[\n')
    first = True

    def action(a):
        nonlocal first
        out.write(("" if first else ",\n") + dump(a))
        first = False

    text_channels = []
    for c in range(channels):
        voice = c % 10 == 9
        cid = f"{'v' if voice else 'c'}_{c}"
        name = "general" if c == 0 else f"channel-{c}"
        action({"CreateChannel": {"workspace": "w_team", "category": "", "id": cid, "name": name,
                                  "kind": "Voice" if voice else "Text"}})
        if not voice:
            text_channels.append(cid)
    rounds = len(text_channels)
    last_top = {}
    for i in range(messages):
        channel = text_channels[i % rounds]
        parent = last_top.get(channel) if i % 5 == 4 else None
        if parent is None:
            last_top[channel] = f"m_{i}"
        action({"SendMessage": {"channel": channel, "id": f"m_{i}", "author": users[i % len(PEOPLE)]["id"],
                                "ts": 1700000000 + i, "text": text_of(i), "parent": parent, "attachment": None}})
    out.write("\n]}\n")


if __name__ == "__main__":
    main()
