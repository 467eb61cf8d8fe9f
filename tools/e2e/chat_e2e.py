#!/usr/bin/env python3
"""The chat roads between three real programs, in one connection mode, through their windows.

    chat_e2e.py BUILD_DIR ARTEFACTS MODE

MODE is how the programs reach each other:
  direct        all reachable on their own ports;
  one-passive   bob passive (the stand-in's passive test fails for him), alice and carol direct;
  both-passive  all passive: everything between them goes through the stand-in's relay;
  lan           all passive as far as the services know, but on one LAN: each program runs in a
                network namespace of its own on one bridge (as roads_e2e.py's lan mode), and each
                reaches the others directly at their LAN addresses; without root it is skipped
                (exit 77).

alice, bob and carol are friends of each other (homes made by quorvel-demohome). Checks, in order:
  - an offline message: bob's program is not running; alice writes to him in the offline message
    window; bob starts later, and his inbox holds the text;
  - a group chat of three: alice picks bob and carol in the friend picker of her main window's
    "Chat"; each one's line shows in the other two chat windows;
  - a file and a picture offered in the chat ("Share While You Chat"): bob saves both from his chat
    window ("Copy to Folder"), and they arrive identical;
  - no request between them failed, and each reached each friend by the mode's road (the audit
    logs: through the relay to a passive friend, else directly; on the LAN always directly);
  - carol's program is killed (SIGKILL) while the service still has her online: alice's next line
    does not reach her, and alice's friends list shows her as not reachable at once (counted
    offline, no Chat, Find or Browse offered) rather than "Available" for the minutes the service
    takes to see her gone. Where carol is reached directly (through the relay a line to her waits
    for the relay's own time-out).
Run under an X server (CTest runs it under xvfb-run). On a failure the screen, each program's
windows, the logs and outputs go to ARTEFACTS.
"""

import filecmp
import os
import re
import signal
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from qvdriver import (DriverError, Peers, inbox_shows,  # noqa: E402
                      leave_offline_message, main_action, wait_for)
from roads_e2e import SKIPPED, Check, audit_text, lan_unavailable, mode_arguments, reached_on_lan, run  # noqa: E402

USERS = ["alice", "bob", "carol"]

MODES = {
    # stand-in options, one LAN, what each logs
    "direct": (["--direct"], False, {"alice": "direct", "bob": "direct", "carol": "direct"}),
    "one-passive": (["--direct", "--passive", "bob"], False,
                    {"alice": "direct", "bob": "passive", "carol": "direct"}),
    "both-passive": ([], False, {"alice": "passive", "bob": "passive", "carol": "passive"}),
    "lan": ([], True, {"alice": "passive", "bob": "passive", "carol": "passive"}),
}


def no_message_box(*drivers):
    """Raises when a program shows a modal box (a failure shown to the user); the windows a road
    opens by itself (a download's progress) do not count."""
    for driver in drivers:
        for window in driver.windows():
            if not window["isModal"]:
                continue
            try:
                box = driver.messagebox(title="^%s$" % re.escape(window["windowTitle"]))
            except DriverError:
                continue
            raise AssertionError("%s was shown \"%s\": %s" % (driver.name, box.get("title"), box.get("text")))


def online(driver, count, total, timeout):
    caption = "%d of %d Online" % (count, total)
    driver.wait_for(lambda: driver.find("QuorvelFrm/panelFriends").get("smallCaption") == caption, timeout,
                    "the friends panel to read \"%s\"" % caption)


def png(width, height):
    """A picture with a gradient, as PNG bytes."""
    rows = b"".join(b"\0" + bytes(value for x in range(width)
                                  for value in (x * 255 // width, y * 255 // height, (x * y) % 256))
                    for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) + \
        chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


# --- an offline message ---


def offline_message(check, alice, text):
    """alice leaves bob, whose program is not running, a message."""
    leave_offline_message(alice, "bob", text)
    no_message_box(alice)
    check.step("alice left bob an offline message while his program was not running")


def inbox_holds(check, bob, text):
    """bob's inbox lists alice's message, and its text is alice's."""
    inbox_shows(bob, "alice", text)
    check.step("bob started later: his inbox holds alice's message, text as sent")


def chat_line(driver, text):
    """Types a line into the reply and sends it; an emoticon typed at its end becomes a picture."""
    driver.type(text, path="ChatFrm/htmlResponse")
    driver.wait_text("ChatFrm/htmlResponse", text.rsplit(" ", 1)[0], timeout=10)
    driver.click("ChatFrm/btnSend")


def reads(everyone, reader, text):
    def seen():
        no_message_box(*everyone)
        found = reader.find("ChatFrm/htmlChat")
        return found if text in (found.get("text") or "") else None

    return seen


def group_chat(check, alice, bob, carol):
    everyone = (alice, bob, carol)
    main_action(alice, "Chat")
    alice.wait_window("FriendsSelectFrm", timeout=20)
    alice.wait_item("FriendsSelectFrm/osContacts", "bob", timeout=10)
    alice.wait_item("FriendsSelectFrm/osContacts", "carol", timeout=10)
    for friend in ("bob", "carol"):
        alice.click("FriendsSelectFrm/osContacts", item=friend)
    alice.wait_for(lambda: sum(1 for row in alice.items("FriendsSelectFrm/osContacts")["rows"]
                               if row["check"] == 2) == 2, 10, "bob and carol checked in the picker")
    alice.click("FriendsSelectFrm/btnStart")

    def alice_chat():
        no_message_box(alice)
        return alice.find("ChatFrm")

    wait_for(alice_chat, 60, "alice's group chat window")
    # Each line goes to both others once the conversation is open with both.
    alice.wait_for(lambda: {"bob", "carol"} <= {row[0] for row in alice.rows("ChatFrm/osContacts")}, 30,
                   "bob and carol in alice's chat window")
    chat_line(alice, "Hello both :)")
    for reader in (bob, carol):
        wait_for(reads(everyone, reader, "Hello both"), 90, "%s's chat window to show alice's line" % reader.name)
        alts = [image["alt"] for image in reader.items("ChatFrm/htmlChat")["images"]]
        if not any(alt.startswith("EMOTICON") for alt in alts):
            raise AssertionError("the emoticon did not reach %s as a picture: %s" % (reader.name, alts))
    check.step("alice -> bob and carol: her line shows in both their chat windows")
    for writer, others in ((bob, (alice, carol)), (carol, (alice, bob))):
        # A line goes to those the writer's conversation holds when it is sent: wait until the
        # other two have joined his (the friend alice invited too may join it a moment later).
        names = {other.name for other in others}
        writer.wait_for(lambda w=writer, n=names: n <= {row[0] for row in w.rows("ChatFrm/osContacts")}, 30,
                        "%s in %s's chat window" % (" and ".join(sorted(names)), writer.name))
        line = "%s here" % writer.name
        chat_line(writer, line + " ;)")
        for reader in others:
            wait_for(reads(everyone, reader, line), 90,
                     "%s's chat window to show %s's line" % (reader.name, writer.name))
        check.step("%s -> the other two: the line shows in both their chat windows" % writer.name)


# --- a file and a picture offered in the chat ---


def offer(alice, path):
    """alice offers a file into her reply with "Share While You Chat"."""
    alice.click("ChatFrm/bsSkinButton1")
    alice.wait_window(title="^Select a file\\(s\\) to share$", timeout=20)
    alice.filedialog(path, title="^Select a file\\(s\\) to share$")
    alice.wait_gone(title="^Select a file\\(s\\) to share$", timeout=20)
    name = os.path.basename(path)
    alice.wait_for(lambda: any(name in image["alt"] for image in alice.items("ChatFrm/htmlResponse")["images"]),
                   20, "%s offered in alice's reply" % name)


def save_item(reader, name, folder):
    """The reader saves a friend's item of the chat into folder ("Copy to Folder")."""
    pattern = "^IMAGE\r\n[^\r\n]*/%s\r\n" % name.replace(".", "\\.")
    reader.rightclick("ChatFrm/htmlChat", item_re=pattern)
    reader.wait_for(lambda: reader.menus(), 10, "the item menu")
    reader.menu("Copy to Folder")
    reader.wait_window("SaveDialogFrm", timeout=20)
    reader.settext("SaveDialogFrm/ComboboxPath", folder)
    reader.type(keys=["Return"], path="SaveDialogFrm/ComboboxPath")
    reader.wait_gone("SaveDialogFrm", timeout=20)


def arrives_identical(source, target, what, everyone, timeout=120):
    def same():
        no_message_box(*everyone)
        return os.path.isfile(target) and os.path.getsize(target) == os.path.getsize(source) and \
            filecmp.cmp(source, target, shallow=False)

    wait_for(same, timeout, "%s to arrive identical at %s" % (what, target))


def files_in_chat(check, peers, alice, bob, carol):
    everyone = (alice, bob, carol)
    folder = os.path.join(peers.home("alice"), "To offer")
    os.makedirs(folder)
    picture = os.path.join(folder, "Harbour.png")
    with open(picture, "wb") as f:
        f.write(png(160, 120))
    document = os.path.join(folder, "Notes.dat")
    with open(document, "wb") as f:
        f.write(os.urandom(300 * 1024 + 7))
    offer(alice, picture)
    offer(alice, document)
    alice.click("ChatFrm/btnSend")

    def offered(reader):
        def seen():
            no_message_box(*everyone)
            alts = [image["alt"] for image in reader.items("ChatFrm/htmlChat")["images"]]
            return all(any("/%s\r\n" % os.path.basename(path) in alt for alt in alts) for path in (picture, document))

        return seen

    for reader in (bob, carol):
        wait_for(offered(reader), 90, "the two items in %s's chat window" % reader.name)
    check.step("alice offered a picture and a file: both show in bob's and carol's chat windows")

    target = os.path.join(peers.home("bob"), "From chat")
    os.makedirs(target)
    for path, what in ((picture, "the picture"), (document, "the file")):
        save_item(bob, os.path.basename(path), target)
        arrives_identical(path, os.path.join(target, os.path.basename(path)), what, everyone)
        check.step("bob saved %s from his chat window: it arrived identical" % what)


def roads_taken(check, peers, logged, lan):
    """Each reached each friend by the road the mode means: through the relay when the friend is
    passive, else directly; on the LAN directly whatever the services think (the audit logs)."""
    for me in USERS:
        for friend in USERS:
            if friend == me:
                continue
            lines = [line.split("\t") for line in audit_text(peers, me).splitlines()]
            kinds = sorted(set(f[1] for f in lines if len(f) > 2 and f[2] == friend and
                               f[1] in ("LOCAL", "LOCALPASSIVE")))
            want = "LOCALPASSIVE" if logged[friend] == "passive" and not lan else "LOCAL"
            if kinds != [want]:
                raise AssertionError("%s reached %s by %s, expected only %s" % (me, friend, kinds, want))
    check.step("each reached each friend %s" % ("on the LAN" if lan else "by the mode's road"))


def friend_killed(check, peers, alice):
    """carol's program dies; alice's next line to her fails, and alice sees her as not reachable."""
    peers.stop_program("carol", sig=signal.SIGKILL)
    check.step("carol's program killed")
    chat_line(alice, "Anyone there?")
    alice.wait_text("ChatFrm/htmlChat", lambda text: re.search(r"carol\s+appears to be unavailable", text), timeout=60)
    online(alice, 1, 2, 30)
    alice.click("QuorvelFrm/qvContacts", item="carol")
    alice.wait_window("HoverFrm", timeout=10)
    actions = [row[0] for row in alice.rows("HoverFrm/qvActions")]
    if set(actions) & {"Chat", "Find", "Browse"}:
        raise AssertionError("the action window on carol offers %s" % actions)
    check.step("alice's list shows carol as not reachable (1 of 2 Online); her action window offers %s" %
               ", ".join(actions))


def main():
    args = mode_arguments(__doc__, MODES)
    standin, one_lan, logged = MODES[args.mode]
    if one_lan and lan_unavailable(args.mode):
        return SKIPPED
    check = Check(args.mode)
    text = "Back at six: the key is under the blue pot & the cat is fed <3"
    with Peers(args.build, args.artefacts, USERS, standin_args=standin, one_lan=False, deferred=["bob"],
               lan_namespaces=one_lan) as peers:
        alice, carol = peers.driver("alice"), peers.driver("carol")
        for user in ("alice", "carol"):
            wait_for(lambda u=user: "Connection mode : " + logged[u] in peers.log_text(u), 90,
                     "%s to log its connection mode (%s)" % (user, logged[user]))
        online(alice, 1, 2, 90)
        if one_lan:
            reached_on_lan(peers, (("alice", "carol"), ("carol", "alice")))
        alice.move("QuorvelFrm", 900, 0)
        check.step("alice and carol logged their modes and see each other online%s; bob is not running" %
                   (" (on the LAN)" if one_lan else ""))
        offline_message(check, alice, text)

        bob = peers.start_program("bob")
        wait_for(lambda: "Connection mode : " + logged["bob"] in peers.log_text("bob"), 90,
                 "bob to log his connection mode (%s)" % logged["bob"])
        for driver in (alice, bob, carol):
            online(driver, 2, 2, 90)
        if one_lan:
            reached_on_lan(peers, (("bob", "alice"), ("bob", "carol"), ("alice", "bob"), ("carol", "bob")))
        check.step("bob started: the three see each other online%s" % (" and reach each other on the LAN"
                                                                        if one_lan else ""))
        inbox_holds(check, bob, text)

        group_chat(check, alice, bob, carol)
        files_in_chat(check, peers, alice, bob, carol)
        # Every request between them was taken: none refused (a line, a notice or an invitation
        # to a friend who did not know the conversation yet), none lost on the road.
        for user in USERS:
            failed = [line for line in peers.log_text(user).splitlines() if "Peer request failed" in line]
            if failed:
                raise AssertionError("%s logged failed requests: %s" % (user, failed[:3]))
        check.step("no request between them failed")
        roads_taken(check, peers, logged, one_lan)
        if one_lan or logged["carol"] == "direct":
            friend_killed(check, peers, alice)
    print("PASS %s" % args.mode)
    return 0


if __name__ == "__main__":
    run(main)
