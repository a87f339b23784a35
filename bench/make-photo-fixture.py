#!/usr/bin/env python3
"""Writes a vesk-room photo fixture of N photographs (the format of
docs/samples/holiday-photos.json) to standard output.

Usage: bench/make-photo-fixture.py N > photos.json

Every photograph is imported with a folder, a person, two tags and a capture
time; every tenth is then marked favourite, every seventh gets a place, every
hundredth new metadata, and one album in fifty holds up to 200 of them, so the
fixture exercises the actions a kept library is built from, not imports alone.
The same N always gives the same bytes.
"""

import hashlib
import json
import sys


def content_id(i):
    return hashlib.sha256(f"photo {i}".encode()).hexdigest()


def photo_id(i):
    return "photos.photo:" + content_id(i)


def capture_time(i):
    return f"{2018 + i // 365 % 8}-{i // 30 % 12 + 1:02d}-{i % 28 + 1:02d}T12:{i % 60:02d}:00Z"


def main():
    if len(sys.argv) != 2 or not sys.argv[1].isdigit():
        sys.exit("usage: make-photo-fixture.py N")
    n = int(sys.argv[1])
    actions = []
    for i in range(n):
        name = f"IMG_{i:06d}.jpg"
        actions.append({"ImportPhoto": {"photo": {
            "id": photo_id(i),
            "image": {"path": name, "name": name, "width": 4000, "height": 3000, "content": content_id(i)},
            "folder": f"Folder {i % 40}",
            "people": [f"Person {i % 30}"],
            "tags": [f"tag{i % 50}", f"tag{(i + 7) % 50}"],
            "captured_at": capture_time(i)}}})
    for i in range(0, n, 10):
        actions.append({"SetFavorite": {"photo_id": photo_id(i), "favorite": True}})
    for i in range(3, n, 7):
        actions.append({"SetPhotoLocation": {"photo_id": photo_id(i), "location": {
            "latitude": 47.0 + (i % 60) * 0.01, "longitude": 8.0 + (i % 60) * 0.01, "label": f"Place {i % 60}"}}})
    for i in range(5, n, 100):
        actions.append({"SetMetadata": {"photo_id": photo_id(i), "folder": "Edited", "people": ["Ann"],
                                        "tags": ["edited"], "captured_at": capture_time(i + 1)}})
    for a in range(max(1, n // 1000)):
        album = f"photos.album:a{a}"
        actions.append({"CreateAlbum": {"id": album, "name": f"Album {a}"}})
        members = [photo_id(i) for i in range(a, n, max(1, n // 1000))][:200]
        actions.append({"SetAlbumMembership": {"album_id": album, "photo_ids": members}})
    json.dump({"actions": actions}, sys.stdout, separators=(",", ":"))
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
