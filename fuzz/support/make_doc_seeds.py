#!/usr/bin/env python3
"""Writes the seeds of photos-library and chat-document into fuzz/corpus.

Each seed spells, in the byte code of fuzz/support/doc_script.hpp and
doc_checks.hpp, a peer's document worth starting from and a script of
actions to carry out on it: the sample fixtures of docs/samples (their
actions applied, their workspaces and users written as the room writes them),
the examples of the action formats, the older layouts, tombstones,
conflicting replicas and hostile cells. Run it from anywhere; it rewrites the
seeds it names and leaves other files (inputs that once found a fault) alone.
"""

import json
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
CORPUS = HERE.parent / "corpus"

# Build records.
B_ACTION, B_PUT, B_DELETE, B_REPLICA, B_FILL, B_REPEAT, B_END = 0, 1, 2, 3, 4, 5, 6
# Value types of a put.
TEXT, INT, UINT, FLOAT, BOOL, NULL, MAP, LIST, TEXTOBJ, COUNTER, TIMESTAMP, BYTES = range(12)
# Script records.
S_ACTION, S_INVOKE, S_RELOAD, S_END = 0, 1, 2, 3


def b(s):
    if isinstance(s, (dict, list)):
        s = json.dumps(s, separators=(",", ":"), ensure_ascii=False)
    return s.encode() if isinstance(s, str) else bytes(s)


class Seed:
    def __init__(self):
        self.out = bytearray()
        self.building = True

    def text(self, s):
        s = b(s)
        self.out += struct.pack("<H", len(s)) + s
        return self

    def action(self, a):
        self.out.append(B_ACTION if self.building else S_ACTION)
        return self.text(a)

    def put(self, path, type_, value=""):
        self.out.append(B_PUT)
        self.text(path)
        self.out.append(type_)
        return self.text(value)

    def delete(self, path):
        self.out.append(B_DELETE)
        return self.text(path)

    def replica(self, k):
        self.out += bytes([B_REPLICA, k])
        return self

    def fill(self, path, count16, value):
        self.out.append(B_FILL)
        self.text(path)
        self.out.append(count16)
        return self.text(value)

    def repeat(self, path, unit, count):
        self.out.append(B_REPEAT)
        self.text(path)
        self.text(unit)
        self.out += struct.pack("<H", count)
        return self

    def end_build(self):
        self.out.append(B_END)
        self.building = False
        return self

    def invoke(self, resource="", action="", args="{}", pick=0):
        self.out.append(S_INVOKE)
        self.text(resource).text(action).text(args)
        self.out.append(pick)
        return self

    def reload(self):
        self.out.append(S_RELOAD)
        return self

    def survey(self, picks):
        # Each opening of the catalogue in turn, by its place.
        for k in range(picks):
            self.invoke(pick=(k << 1) & 0xFF)
            self.invoke(pick=((k << 1) | 1) & 0xFF)
        return self


def write(target, name, seed):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(bytes(seed.out))


# ---- photos ----

HOLIDAY = json.loads((ROOT / "docs/samples/holiday-photos.json").read_text())["actions"]
BEACH = HOLIDAY[0]["ImportPhoto"]["photo"]["id"]
LAKE = HOLIDAY[1]["ImportPhoto"]["photo"]["id"]
ALBUM = "photos.album:holidays"
PROV = {"source": "user", "scope": "shared"}
APROV = {"source": "local-vision", "engine": "vesk-vision", "model_id": "m", "model_revision": "a" * 40,
         "language": "en", "content": BEACH.split(":", 1)[1], "scope": "shared"}
LOCATION = {"latitude": 47.25, "longitude": 8.5, "label": "Lake", "provenance": {"source": "map", "scope": "shared"}}
ANALYSIS = {"ocr_text": "EXIT", "description": "dog on a beach", "objects": ["dog", "ball"], "pets": ["dog"],
            "people": [], "provenance": APROV}


def photo(key, name, extra=None):
    p = {"id": "photos.photo:" + key, "image": {"path": "/home/u/" + name, "name": name, "width": 640,
                                                 "height": 480, "content": key}}
    p.update(extra or {})
    return p


def photos_actions():
    """One of each variant, on the holiday library's photographs."""
    return [
        {"SetEdits": {"crop": {"x": 0.1, "y": 0.0, "w": 0.5, "h": 1.0}, "rotate_quarters": 1}},
        {"ImportPhoto": {"photo": photo("c1", "a.jpg", {"favorite": True, "people": ["Zoe"], "tags": ["sea"],
                                                         "captured_at": "2026-07-12", "location": LOCATION})}},
        {"RefreshImportedMetadata": {"photo_id": BEACH, "captured_at": "2024-07-14T16:20:00Z", "location": LOCATION}},
        {"SelectPhoto": {"photo_id": LAKE}},
        {"SetFavorite": {"photo_id": BEACH, "favorite": True}},
        {"SetFavorites": {"photo_ids": [BEACH, LAKE], "favorite": False}},
        {"SetMetadata": {"photo_id": LAKE, "folder": "Trips", "people": ["Zo\u00eb"], "tags": ["lake"],
                         "captured_at": "2024:08:02 09:05:00"}},
        {"SetMetadataBatch": {"photo_ids": [BEACH, LAKE], "folder": {"Set": "Summer"}, "people": {"Add": ["Zoe"]},
                              "tags": {"Remove": ["sea"]}, "captured_at": "Keep", "location": {"Set": LOCATION}}},
        {"SetPersonMembership": {"person": "Ann", "photo_ids": [LAKE]}},
        {"RenamePerson": {"from": "Zoe", "to": "Zo\u00eb"}},
        {"RemovePerson": {"person": "Ann"}},
        {"SetImageAnalysis": {"photo_id": BEACH, "analysis": ANALYSIS}},
        {"MergeImageAnalysis": {"photo_id": BEACH, "analysis": dict(ANALYSIS, ocr_text="STOP",
                                                                    provenance=dict(APROV, source="local-ocr"))}},
        {"SetPhotoLocation": {"photo_id": LAKE, "location": LOCATION}},
        {"ClearPhotoLocation": {"photo_id": LAKE}},
        {"CreateAlbum": {"id": "photos.album:trip", "name": "Trip"}},
        {"RenameAlbum": {"id": ALBUM, "name": "Summer holidays"}},
        {"SetAlbumMembership": {"album_id": "photos.album:trip", "photo_ids": [BEACH, LAKE]}},
        {"SaveAlbum": {"id": "photos.album:best", "name": "Best", "photo_ids": [BEACH], "create": True}},
        {"RemoveAlbum": {"id": "photos.album:trip"}},
        {"RemovePhoto": {"photo_id": LAKE}},
        {"SetEdits": {"crop": [0, 0, 1, 1], "rotate_quarters": 4}},
        {"SetFavorite": ["photos.photo:missing", True]},
    ]


def holiday_build(seed):
    for a in HOLIDAY:
        seed.action(a)
    return seed


def photos_seeds():
    write("photos-library", "holiday-catalogue", holiday_build(Seed()).end_build().survey(40).reload())

    s = holiday_build(Seed()).end_build()
    for a in photos_actions():
        s.action(a)
    write("photos-library", "holiday-every-action", s.reload())

    # Catalogue actions with their arguments, as a planner fills them in.
    s = holiday_build(Seed()).end_build()
    s.invoke("photos.library", "create-album", '{"id":"photos.album:trip","name":"Trip"}')
    s.invoke(BEACH, "set-metadata", '{"folder":"Summer","people":"Zoe, Ann","people_mode":"add",'
             '"tags":"sea","tags_mode":"set","captured_at":"2024-07-14","latitude":47.25,"longitude":8.5,'
             '"place":"Lake"}')
    s.invoke(LAKE, "set-metadata", '{"people":"Zoe","people_mode":"remove","tags_mode":"clear"}')
    s.invoke(BEACH, "favorite").invoke(LAKE, "remove-person", '{"person":"Zoe"}')
    s.invoke(ALBUM, "rename", '{"name":"Summer"}').invoke(ALBUM, "save", '{"name":"Best","photo_ids":"' + LAKE + '"}')
    s.invoke(BEACH, "crop", '{"x":0.1,"y":0.1,"w":0.5,"h":0.5}').invoke(BEACH, "clear-location")
    write("photos-library", "holiday-arguments", s.reload())

    # Concurrent replicas: a rename against a removal, favourites both ways,
    # two libraries made apart (two library maps once merged).
    s = Seed()
    s.replica(1)
    holiday_build(s)
    s.replica(2).action({"ImportPhoto": {"photo": photo("c2", "b.jpg")}})
    s.action({"CreateAlbum": {"id": ALBUM, "name": "Other"}})
    s.replica(1).action({"SetFavorite": {"photo_id": BEACH, "favorite": True}})
    s.action({"RemoveAlbum": {"id": ALBUM}})
    s.replica(0).action({"SetEdits": {"crop": {"x": 0.5, "y": 0.5, "w": 0.5, "h": 0.5}, "rotate_quarters": 3}})
    s.end_build().survey(12)
    s.action({"RenameAlbum": {"id": ALBUM, "name": "Merged"}}).action({"SetFavorite": {"photo_id": BEACH,
                                                                                        "favorite": False}})
    write("photos-library", "replicas", s.reload())

    # The older layouts: the whole library as one text, then per-photograph
    # maps of plain scalars, albums holding lists, the older edit state.
    s = Seed()
    s.put("library", TEXT, {"photos": [["photos.photo:path:a", ["a", "a", 1, 1]]],
                            "albums": [{"id": "photos.album:a", "name": "A", "photo_ids": ["photos.photo:path:a"]}]})
    s.put("edits", TEXT, {"crop": {"x": 0.25, "y": 0.25, "w": 0.5, "h": 0.5}, "rotate_quarters": 5})
    s.put("image", TEXT, {"path": "/p/a.jpg", "name": "a.jpg", "width": 10, "height": 20, "content": "ca"})
    write("photos-library", "oldest-layout", s.end_build().survey(10).action(
        {"SetFavorite": {"photo_id": "photos.photo:path:a", "favorite": True}}).reload())

    s = Seed()
    old = "photos_library/photos/photos.photo:old1/"
    for key, type_, value in [("name", TEXT, "old.jpg"), ("path", TEXT, "/p/old.jpg"), ("width", INT, "4000"),
                              ("height", FLOAT, "3000.5"), ("content", TEXT, "old1"), ("favorite", BOOL, "1"),
                              ("folder", TEXT, "Archive"), ("captured_at", TEXT, "2020-02-29T12:00:00Z"),
                              ("analysis", TEXT, json.dumps(ANALYSIS)), ("location", TEXT, json.dumps(LOCATION))]:
        s.put(old + key, type_, value)
    s.put(old + "people/#+", TEXT, "Ann").put(old + "people/#+", TEXT, "Bo").put(old + "tags", TEXT, '["x","y"]')
    s.put("photos_library/photos/photos.photo:old2/name", TEXT, "two.jpg")
    s.put("photos_library/albums/photos.album:old/name", TEXTOBJ, "Old album")
    s.put("photos_library/albums/photos.album:old/photo_ids/#+", TEXT, "photos.photo:old1")
    s.put("photos_library/photo_order/#+", TEXT, "photos.photo:old2")
    s.put("photos_library/photo_order/#+", TEXT, "photos.photo:old2")
    s.put("photos_library/album_order/#+", TEXT, "photos.album:old")
    s.put("photos_edits/crop", TEXT, '{"x":0,"y":0,"w":0.5,"h":0.5}').put("photos_edits/rotate_quarters", TEXT, "7")
    s.end_build().survey(12)
    s.action({"SetMetadataBatch": {"photo_ids": ["photos.photo:old1", "photos.photo:old2"], "folder": "Clear",
                                   "people": {"Set": ["Cy"]}, "tags": "Keep", "captured_at": "Clear",
                                   "location": "Clear"}})
    write("photos-library", "older-maps", s.reload())

    # Tombstones, and the order lists disagreeing with them.
    s = holiday_build(Seed())
    s.put("photos_library/removed_photos/" + LAKE, BOOL, "1")
    s.put("photos_library/removed_albums/" + ALBUM, BOOL, "1")
    s.put("photos_library/removed_photos/photos.photo:ghost", BOOL, "1")
    s.put("photos_library/photo_order/#0", TEXT, LAKE)
    s.delete("photos_library/photo_core/" + BEACH)
    s.end_build().survey(8)
    s.action({"ImportPhoto": {"photo": HOLIDAY[1]["ImportPhoto"]["photo"]}})
    s.action({"CreateAlbum": {"id": ALBUM, "name": "Back"}}).action({"RemovePhoto": {"photo_id": LAKE}})
    write("photos-library", "tombstones", s.reload())

    # Hostile cells: deep nesting, invalid UTF-8, NUL, cells of other kinds,
    # ids of other applications and with "..", label sets of odd values.
    s = holiday_build(Seed())
    s.repeat("photos_library/photo_core/photos.photo:deep", "[", 30000)
    s.repeat("photos_library/photo_analysis/" + BEACH, '{"a":', 20000)
    s.put("photos_library/photo_core/photos.photo:bad", TEXT, b'{"path":"\xff\xfe","name":"a\x00b","width":1,"height":1}')
    s.put("photos_library/photo_core/chat.channel:c1", TEXT, json.dumps(photo("x", "x.jpg")["image"]))
    s.put("photos_library/photo_core/photos.photo:../../etc", TEXT, json.dumps(photo("y", "..")["image"]))
    s.put("photos_library/photo_favorite/" + BEACH, INT, "1")
    s.put("photos_library/photo_people/" + BEACH + "/Zoe", TEXT, "true")
    s.put("photos_library/photo_people/" + BEACH + "/Ann", BOOL, "1")
    s.put("photos_library/photo_tags/" + LAKE, TEXT, '["a","a",1,null]')
    s.put("photos_library/photo_captured_at/" + LAKE, TEXT, '"9999-99-99"')
    s.put("photos_library/photo_location/" + LAKE, TEXT, '{"latitude":1e999,"longitude":-1e999,"label":"x"}')
    s.put("photos_library/photo_analysis_ocr/" + BEACH, TEXT, '{"text":"' + "\u00e9" * 600 + '"}')
    s.put("photos_library/photo_folder/" + BEACH, MAP)
    s.put("photos_library/metadata_tags/x", TEXT, '{"label":"sea","count":18446744073709551615}')
    s.put("photos_library/albums/" + ALBUM + "/photo_ids", TEXT, '["' + BEACH + '","' + BEACH + '"]')
    s.put("image", INT, "5").put("photos_edits/crop", TEXT, '{"x":-1,"y":2,"w":0,"h":1e308}')
    s.end_build().survey(40)
    for a in photos_actions()[:8]:
        s.action(a)
    write("photos-library", "hostile-cells", s.reload())

    # Many photographs: the caps of the catalogue.
    s = holiday_build(Seed())
    s.fill("photos_library/photo_favorite", 40, "true")
    s.fill("photos_library/photo_order", 8, "photos.photo:n")
    write("photos-library", "many-photos", s.end_build().survey(4).reload())

    write("photos-library", "empty", Seed().end_build().survey(4))


# ---- chat ----

TEAM = json.loads((ROOT / "docs/samples/team-chat.json").read_text())
BLOB = "ab" * 32


def team_build(seed):
    for order, w in enumerate(TEAM["workspaces"]):
        for key in ("name", "glyph"):
            seed.put("workspaces/%s/%s" % (w["id"], key), TEXT, w.get(key, ""))
        seed.put("workspaces/%s/order" % w["id"], INT, str(order))
    for u in TEAM["users"]:
        for key in ("name", "initials", "status"):
            if key in u:
                seed.put("users/%s/%s" % (u["id"], key), TEXT, u[key])
        seed.put("users/%s/agent" % u["id"], BOOL, "1" if u.get("agent") else "")
    for a in TEAM["actions"]:
        seed.action(a)
    return seed


WORK = {"state": {"state": "doing", "did": "post", "about": "c_general"}, "since": 7,
        "reasoning": {"route": "model", "why": "asked"},
        "trace": [{"id": "s1", "sequence": 1, "resource": "chat.channel:c_general", "label": "post",
                   "outcome": {"outcome": "refused", "why": "no"}}]}


def chat_actions():
    """One of each variant, on the team chat's channels and people."""
    return [
        {"SendMessage": {"channel": "c_general", "id": "m_3", "author": "u_vadade", "ts": 1700000100,
                         "text": "@Ann \"look\"\n", "parent": "m_1",
                         "attachment": {"Image": {"name": "a.png", "blob": BLOB, "w": 640, "h": 480}},
                         "mentions": [{"user": "u_ann", "start": 0, "len": 4, "is_agent": False}],
                         "reference": {"kind": "k", "id": "i", "label": "l",
                                       "span": {"start": 1, "end": 2, "unit": "Bytes"}}}},
        {"SendMessage": ["c_random", "m_4", "u_bo", 5, "hi", None, {"File": {"name": "f.pdf", "blob": BLOB,
                                                                             "size": 1000}}]},
        {"EditMessage": {"channel": "c_general", "id": "m_1", "text": "Morning, ten sharp", "ts": 1700000200}},
        {"EditMessage": {"channel": "c_general", "id": "m_1", "text": "\u00e9\U0001F600", "ts": 1700000300}},
        {"AddReaction": ["c_general", "m_1", "+1", "u_bo"]},
        {"AddReaction": {"channel": "c_general", "msg": "m_1", "emoji": "\U0001F600", "user": "u_ann"}},
        {"RemoveReaction": {"channel": "c_general", "msg": "m_1", "emoji": "+1", "user": "u_bo"}},
        {"PinMessage": {"channel": "c_general", "msg": "m_2", "pinned": True}},
        {"CreateChannel": {"workspace": "w_team", "category": "k_projects", "id": "c_new", "name": "new",
                           "kind": "Text"}},
        {"CreateCategory": {"workspace": "w_team", "id": "k_more", "name": "More"}},
        {"RenameCategory": {"id": "k_projects", "name": "Work"}},
        {"SetCategoryCollapsed": {"id": "k_projects", "collapsed": True}},
        {"ReorderChannel": {"id": "c_random", "up": True}},
        {"RenameChannel": {"id": "c_random", "name": "off-topic"}},
        {"ArchiveChannel": {"id": "c_launch", "archived": True}},
        {"MarkRead": {"channel": "c_general", "user": "u_vadade", "count": 2}},
        {"SetAgentWork": {"channel": "c_general", "msg": "m_3", "work": WORK, "say": "On it"}},
        {"JoinCall": {"channel": "v_standup", "user": "u_bo"}},
        {"SetCallState": {"channel": "v_standup", "user": "u_bo", "talking": True, "muted": True,
                          "deafened": False, "audio_only": True}},
        {"SetScreenShare": {"channel": "v_standup", "user": "u_bo", "sharing": True}},
        {"SetCallTicket": {"channel": "v_standup", "user": "u_bo", "ticket": "tk"}},
        {"LeaveCall": {"channel": "v_standup", "user": "u_ann"}},
        {"DeleteMessage": {"channel": "c_general", "id": "m_2"}},
        {"DeleteCategory": {"id": "k_projects"}},
        {"DeleteChannel": {"id": "c_launch"}},
    ]


def chat_seeds():
    write("chat-document", "team-catalogue", team_build(Seed()).end_build().survey(48).reload())

    s = team_build(Seed()).end_build()
    for a in chat_actions():
        s.action(a)
    write("chat-document", "team-every-action", s.survey(16).reload())

    s = team_build(Seed()).end_build()
    s.invoke("chat.channel:c_general", "post", '{"value":"hello @Ann"}')
    s.invoke("chat.workspace:w_team", "new-channel", '{"value":"fresh"}')
    s.invoke("chat.workspace:w_team", "new-category", '{"value":"Later"}')
    s.invoke("chat.channel:c_general", "rename", '{"value":"main"}')
    s.invoke("chat.channel:c_general", "mark-read", "{}")
    s.invoke("chat.call:v_standup", "join", "{}").invoke("chat.call:v_standup", "mute", "{}")
    s.invoke("chat.category:k_projects", "collapse", "{}").invoke("chat.channel:c_random", "delete", "{}", 1)
    write("chat-document", "team-invoke", s.reload())

    # Messages as peers and older versions store them: a plain text scalar,
    # history, reactions, mentions cutting characters, attachments, references.
    s = team_build(Seed())
    m = "messages/c_general/#+/"
    s.put(m + "id", TEXT, "m_raw").put(m.replace("#+", "#2") + "author", TEXT, "u_bo")
    at = "messages/c_general/#2/"
    s.put(at + "text", TEXT, "plain scalar text").put(at + "ts", UINT, "18446744073709551615")
    s.put(at + "edited", BOOL, "1").put(at + "parent", TEXT, "m_raw")
    s.put(at + "history/#+/text", TEXT, "before").put(at + "history/#0/ts", INT, "-1")
    s.put(at + "reactions/#+/emoji", TEXT, "+1").put(at + "reactions/#0/user", TEXT, "u_ann")
    s.put(at + "reactions/#+/emoji", TEXT, "+1").put(at + "reactions/#1/user", TEXT, "u_ann")
    s.put(at + "mentions/#+/user", TEXT, "u_ann").put(at + "mentions/#0/start", INT, "3")
    s.put(at + "mentions/#0/len", INT, "9999").put(at + "mentions/#0/agent", BOOL, "")
    s.put(at + "attachment/kind", TEXT, "image").put(at + "attachment/name", TEXT, "a\x00.png")
    s.put(at + "attachment/blob", TEXT, BLOB).put(at + "attachment/w", INT, "99999999")
    s.put(at + "reference", TEXT, '{"kind":"k","id":"i","label":"l","span":{"start":5,"end":1,"unit":"Chars"}}')
    s.put(at + "pinned", COUNTER, "1")
    s.put("messages/c_general/#+", TEXT, "not a map")
    s.end_build().survey(20)
    s.action({"EditMessage": {"channel": "c_general", "id": "m_raw", "text": "edited", "ts": 1}})
    s.action({"AddReaction": {"channel": "c_general", "msg": "m_raw", "emoji": "+1", "user": "u_ann"}})
    s.action({"RemoveReaction": {"channel": "c_general", "msg": "m_raw", "emoji": "+1", "user": "u_ann"}})
    write("chat-document", "messages-raw", s.reload())

    # Work records in the three layouts: a whole JSON text, the older map with
    # eight-digit trace keys, and the current one written by an action.
    s = team_build(Seed())
    s.put("messages/c_general/#0/work", TEXT, json.dumps(WORK))
    w = "messages/c_general/#1/work/"
    s.put(w + "state/kind", TEXT, "waiting").put(w + "state/app", TEXT, "photos").put(w + "since", INT, "3")
    s.put(w + "reasoning/present", BOOL, "1").put(w + "reasoning/route", TEXT, "floor")
    s.put(w + "trace/00000001/present", BOOL, "1").put(w + "trace/00000001/sequence", INT, "1")
    s.put(w + "trace/00000001/resource", TEXT, "chat.channel:c_general")
    s.put(w + "trace/00000001/label", TEXT, "post").put(w + "trace/00000001/outcome", TEXT, "refused")
    s.put(w + "trace/00000001/why", TEXT, "no")
    s.end_build().survey(6)
    s.action({"SetAgentWork": {"channel": "c_general", "msg": "m_2", "work": WORK}})
    s.action({"SetAgentWork": {"channel": "c_general", "msg": "m_1", "work": dict(WORK, trace=[]), "say": "done"}})
    write("chat-document", "work-records", s.reload())

    # Replicas: a rename against a delete, concurrent posts, reorders.
    s = team_build(Seed())
    s.replica(1).action({"RenameChannel": {"id": "c_random", "name": "r1"}})
    s.action({"ReorderChannel": {"id": "c_random", "up": True}})
    s.replica(2).action({"DeleteChannel": {"id": "c_random"}})
    s.action({"SendMessage": {"channel": "c_general", "id": "m_9", "author": "u_ann", "ts": 2, "text": "x"}})
    s.replica(1).action({"SendMessage": {"channel": "c_general", "id": "m_9", "author": "u_bo", "ts": 3,
                                         "text": "y"}})
    s.end_build().survey(24)
    s.action({"DeleteMessage": {"channel": "c_general", "id": "m_9"}})
    write("chat-document", "replicas", s.reload())

    # Hostile: many channels, deep JSON, ids of other applications, values
    # of other kinds where the readers look.
    s = team_build(Seed())
    s.fill("channels", 120, "c")
    s.repeat("messages/c_general/#0/reference", "[", 30000)
    s.put("channels/photos.photo:x/name", TEXT, b"\xff\xfe").put("channels/../workspace", TEXT, "w_team")
    s.put("users/u_nul\x00/name", TEXT, "Vadade").put("users/u_nul\x00/agent", INT, "1")
    s.put("workspaces/w_team/order", FLOAT, "-1e300").put("categories/k_projects/order", UINT, "4294967296")
    s.put("voice/v_standup/u_ann/talking", TEXT, "yes").put("voice/v_standup/u_zed/ticket", TEXT, "")
    s.put("read/u_vadade/c_general", FLOAT, "1e300").put("read/u_vadade/c_random", TEXT, "3")
    s.put("drafts/c_general", TEXT, "draft")
    s.end_build().survey(40)
    for a in chat_actions()[:6]:
        s.action(a)
    write("chat-document", "hostile-cells", s.reload())

    write("chat-document", "empty", Seed().end_build().survey(4))


photos_seeds()
chat_seeds()
