#!/usr/bin/env python3
"""Every road between two real programs, in one connection mode, through their windows.

    roads_e2e.py BUILD_DIR ARTEFACTS MODE

MODE is how the two reach each other:
  direct        both reachable on their own ports;
  one-passive   bob passive (the stand-in's passive test fails for him), alice direct;
  both-passive  both passive: everything goes through the stand-in's relay;
  lan           both passive as far as the services know, but on one LAN: the LAN announcements
                let them reach each other directly. Each program runs in a network namespace of
                its own, the two joined by a bridge where the stand-in listens (qvdriver's
                NamespaceLan); without root this mode is skipped (exit 77).

Each home shares a folder of a few files with the friend (made by quorvel-demohome --share).
Checks, in order: bob, started first, leaves alice an offline message; the mode each program
logged; each sees the other online; alice's inbox holds bob's message; chat both ways with an
emoticon, alice saves the chat; bob's Find over alice's files by kind (pictures) and by name, a
picture's preview, a result copied to a folder and compared byte for byte; bob browses alice's
shared folder and downloads from it, compared byte for byte; alice shares a new folder with bob
through her share window, bob's pop-up tells him so and his Find finds one of its files by name;
the audit logs show that the requests took the road the mode means; alice quits and starts again:
she logs in by herself, each sees the other online, her inbox still holds bob's message and her
saved chat still holds both lines.
Run under an X server (CTest runs it under xvfb-run). On a failure the screen,
each program's windows, the logs and outputs go to ARTEFACTS.
"""

import argparse
import filecmp
import glob
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from qvdriver import (DriverError, NamespaceLan, Peers, WaitTimeout, inbox_shows,  # noqa: E402
                      leave_offline_message, main_action, wait_for)

SKIPPED = 77  # CTest's SKIP_RETURN_CODE

CHAT_LINES = ("Hello bob", "Hi alice")  # each followed by an emoticon

MODES = {
    # stand-in options, one LAN, what each logs, whether each sends to the other through the relay
    "direct": (["--direct"], False, {"alice": "direct", "bob": "direct"}, {"alice": False, "bob": False}),
    "one-passive": (["--direct", "--passive", "bob"], False, {"alice": "direct", "bob": "passive"},
                    {"alice": True, "bob": False}),
    "both-passive": ([], False, {"alice": "passive", "bob": "passive"}, {"alice": True, "bob": True}),
    "lan": ([], True, {"alice": "passive", "bob": "passive"}, {"alice": False, "bob": False}),
}


class Check:
    def __init__(self, mode):
        self.mode = mode
        self.started = time.monotonic()

    def step(self, text):
        print("[%s %6.1fs] %s" % (self.mode, time.monotonic() - self.started, text), flush=True)


def no_message_box(driver):
    """Raises when the program shows a message box (a failure shown to the user)."""
    try:
        box = driver.messagebox()
    except DriverError:
        return
    raise AssertionError("%s was shown \"%s\": %s" % (driver.name, box.get("title"), box.get("text")))


def chat_both_ways(check, alice, bob):
    alice.click("QuorvelFrm/qvContacts", item="bob")
    alice.wait_window("HoverFrm", title="^Quorvel - bob$", timeout=10)
    alice.click("HoverFrm/qvActions", item="Chat")

    def alice_chat():
        no_message_box(alice)
        return alice.find("ChatFrm")

    wait_for(alice_chat, 90, "alice's chat window")
    alice.type(CHAT_LINES[0] + " :)", path="ChatFrm/htmlResponse")
    alice.wait_text("ChatFrm/htmlResponse", "Hello bob", timeout=10)
    alice.click("ChatFrm/btnSend")

    def bob_reads(text):
        def reads():
            no_message_box(alice)
            no_message_box(bob)
            found = bob.find("ChatFrm/htmlChat")
            return found if text in (found.get("text") or "") else None

        return reads

    def emoticon_shown(reader, name):
        # The chat window's pictures: an emoticon's alt text names it ("EMOTICON ... Wink").
        alts = [image["alt"] for image in reader.items("ChatFrm/htmlChat")["images"]]
        if not any(alt.startswith("EMOTICON") and name in alt for alt in alts):
            raise AssertionError("the emoticon %s did not reach %s as a picture: %s" % (name, reader.name, alts))

    wait_for(bob_reads("Hello bob"), 90, "bob's chat window to show alice's line")
    emoticon_shown(bob, "Smile")
    check.step("alice -> bob: the line and its emoticon show in bob's chat window")

    bob.type(CHAT_LINES[1] + " ;)", path="ChatFrm/htmlResponse")
    bob.wait_text("ChatFrm/htmlResponse", "Hi alice", timeout=10)
    bob.click("ChatFrm/btnSend")

    def alice_reads():
        no_message_box(bob)
        found = alice.find("ChatFrm/htmlChat")
        return found if "Hi alice" in (found.get("text") or "") else None

    wait_for(alice_reads, 90, "alice's chat window to show bob's line")
    # Her own line's emoticon is a smile: the wink is bob's.
    emoticon_shown(alice, "Wink")
    check.step("bob -> alice: the answer and its emoticon show in alice's chat window")


def choose_folder(driver, folder):
    """Answers the program's "Select Folder" window with folder."""
    driver.wait_window("SaveDialogFrm", timeout=20)
    driver.settext("SaveDialogFrm/ComboboxPath", folder)
    # Return moves the list there and presses the default button, Save.
    driver.type(keys=["Return"], path="SaveDialogFrm/ComboboxPath")
    driver.wait_gone("SaveDialogFrm", timeout=20)


def arrives_identical(source, target, what, timeout=120):
    def same():
        return os.path.isfile(target) and os.path.getsize(target) == os.path.getsize(source) and \
            filecmp.cmp(source, target, shallow=False)

    wait_for(same, timeout, "%s to arrive identical at %s" % (what, target))


def find_lists(driver, name):
    """A wait condition: the texts of the Find window's results (the icon or the list view) once
    one of them is name, else None; raises when the program shows a failure."""
    def seen():
        no_message_box(driver)
        for view in ("listResultsIcons", "listResults"):
            try:
                rows = driver.rows("SearchManagerfrm/" + view)
            except DriverError:
                continue
            names = [text for row in rows for text in row]
            if name in names:
                return names
        return None

    return seen


def find_and_download(check, peers, bob):
    bob.click("QuorvelFrm/qvContacts", item="alice")
    bob.wait_window("HoverFrm", title="^Quorvel - alice$", timeout=10)
    bob.click("HoverFrm/qvActions", item="Find")
    bob.wait_window("SearchManagerfrm", timeout=20)

    # By kind: the pictures among alice's files.
    bob.select("SearchManagerfrm/comboSearchType", "Find Images")
    bob.click("SearchManagerfrm/btnFindFiles")

    names = wait_for(find_lists(bob, "Sunset.jpg"), 90, "bob's Find to list alice's picture")
    if "Welcome.txt" in names:
        raise AssertionError("a search for pictures listed a text: %s" % names)
    check.step("Find by kind: %s" % ", ".join(sorted(set(n for n in names if "." in n))))

    # By name, over all files.
    bob.select("SearchManagerfrm/comboSearchType", "Find All Files")
    bob.settext("SearchManagerfrm/editAllFilename", "Welcome")
    bob.wait_for(lambda: bob.find("SearchManagerfrm/btnFindFiles").get("enabled"), 60,
                 "Find Files to be enabled again")
    bob.click("SearchManagerfrm/btnFindFiles")
    names = wait_for(find_lists(bob, "Welcome.txt"), 90, "bob's Find by name to list Welcome.txt")
    check.step("Find by name found Welcome.txt")


def browse_and_download(check, peers, bob):
    bob.click("QuorvelFrm/qvContacts", item="alice")
    bob.wait_window("HoverFrm", title="^Quorvel - alice$", timeout=10)
    bob.click("HoverFrm/qvActions", item="Browse")
    bob.wait_window("BrowseFriendFrm", timeout=20)
    folder = "Shared by alice"

    def listed(name):
        def seen():
            no_message_box(bob)
            rows = bob.rows("BrowseFriendFrm/listFiles")
            return rows if any(name in row for row in rows) else None

        return seen

    wait_for(listed(folder), 90, "alice's shared folder in bob's browse window")
    bob.doubleclick("BrowseFriendFrm/listFiles", item=folder)
    rows = wait_for(listed("Chime.wav"), 60, "the files of alice's shared folder")
    check.step("browse lists alice's folder: %s" % ", ".join(row[0] for row in rows))
    target = os.path.join(peers.home("bob"), "From Browse")
    os.makedirs(target, exist_ok=True)
    bob.click("BrowseFriendFrm/listFiles", item="Chime.wav")
    bob.click("BrowseFriendFrm/btnDownload")
    choose_folder(bob, target)
    source = os.path.join(peers.shared_folder("alice"), "Chime.wav")
    arrives_identical(source, os.path.join(target, "Chime.wav"), "the sound browsed")
    check.step("a file downloaded from the browse window arrived identical")


SHARED_NOW = ("Lighthouse plan.txt", "Tide table.txt", "Harbour list.txt")


def share_through_window(check, peers, alice, bob):
    """alice shares a new folder with bob through her share window; bob's program tells him so
    in a pop-up, and his Find over alice's files finds one of the new files by name."""
    folder = os.path.join(peers.home("alice"), "Shared just now")
    os.makedirs(folder, exist_ok=True)
    for i, name in enumerate(SHARED_NOW):
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write("line %d of a file shared through the window\n" % i)
    main_action(alice, "Share/UnShare")
    alice.wait_window("ShareUnShareFrm", timeout=20)
    alice.settext("ShareUnShareFrm/SSComboboxPath", peers.home("alice"))
    alice.type(keys=["Return"], path="ShareUnShareFrm/SSComboboxPath")
    alice.wait_item("ShareUnShareFrm/SSlistviewExplorer", os.path.basename(folder), timeout=20)
    alice.click("ShareUnShareFrm/SSlistviewExplorer", item=os.path.basename(folder))
    alice.wait_item("ShareUnShareFrm/SSqvContacts", "bob", timeout=20)
    alice.click("ShareUnShareFrm/SSqvContacts", item="bob")  # a click on the row ticks it
    alice.wait_for(lambda: alice.find("ShareUnShareFrm/SSbtnApplyChanges").get("enabled"), 10,
                   "Apply to be enabled")
    alice.click("ShareUnShareFrm/SSbtnApplyChanges")

    def notice():
        try:
            box = alice.messagebox()
        except DriverError:
            box = None
        if box and box.get("title") != "Sharing":  # the run's progress shows while it works
            raise AssertionError("alice was shown \"%s\": %s" % (box.get("title"), box.get("text")))
        try:
            text = bob.find("PopupFrm/psHtmlEdit1").get("text") or ""
        except DriverError:
            return None
        return text if "Has shared" in text else None

    text = wait_for(notice, 60, "bob's pop-up that alice has shared new files")
    want = "Has shared %d new file(s) with you." % len(SHARED_NOW)
    if want not in text:
        raise AssertionError("bob's pop-up reads \"%s\", expected \"%s\"" % (text, want))
    check.step("alice shared a folder through her share window; bob's pop-up: %s" % want)

    bob.click("QuorvelFrm/qvContacts", item="alice")
    bob.wait_window("HoverFrm", title="^Quorvel - alice$", timeout=10)
    bob.click("HoverFrm/qvActions", item="Find")
    bob.wait_window("SearchManagerfrm", timeout=20)
    bob.select("SearchManagerfrm/comboSearchType", "Find All Files")
    bob.settext("SearchManagerfrm/editAllFilename", "Lighthouse")
    bob.wait_for(lambda: bob.find("SearchManagerfrm/btnFindFiles").get("enabled"), 60,
                 "Find Files to be enabled again")
    bob.click("SearchManagerfrm/btnFindFiles")

    wait_for(find_lists(bob, SHARED_NOW[0]), 60, "bob's Find to list %s" % SHARED_NOW[0])
    check.step("bob's Find found %s, shared a moment ago" % SHARED_NOW[0])


def audit_text(peers, user):
    text = ""
    for name in glob.glob(os.path.join(peers.home(user), "data", "Quorvel", "System", "Auditlog", "*.txt")):
        with open(name, encoding="utf-8", errors="replace") as f:
            text += f.read()
    return text


def reached_on_lan(peers, pairs, since=None, timeout=100):
    """Waits until each of pairs' first logs that it reaches the second on the LAN; since: where
    each one's log stood before (a program started again must learn the address afresh)."""
    for me, friend in pairs:
        line = "LAN : %s is reached on the LAN at %s|" % (friend, peers.lan.address(friend))
        start = (since or {}).get(me, 0)

        def logged(m=me, t=line, s=start):
            text = peers.log_text(m)
            return t in (text[s:] if len(text) >= s else text)

        wait_for(logged, timeout, "%s to log \"%s\"" % (me, line))


def roads_taken(check, peers, relayed, lan=False):
    """Each program's requests to the other took the road the mode means: the audit log's LOCAL
    (sent straight to the friend's server) or LOCALPASSIVE (through the relay). On a LAN where the
    services take both for passive, LOCAL is the LAN road."""
    for me, friend in (("alice", "bob"), ("bob", "alice")):
        lines = [line.split("\t") for line in audit_text(peers, me).splitlines()]
        sent = [f for f in lines if len(f) > 2 and f[2] == friend and f[1] in ("LOCAL", "LOCALPASSIVE")]
        if not sent:
            raise AssertionError("%s's audit log shows no request to %s" % (me, friend))
        kinds = sorted(set(f[1] for f in sent))
        want = "LOCALPASSIVE" if relayed[me] else "LOCAL"
        if kinds != [want]:
            raise AssertionError("%s reached %s by %s, expected only %s" % (me, friend, kinds, want))
        failed = [line for line in peers.log_text(me).splitlines() if "Peer request failed" in line]
        if failed:
            raise AssertionError("%s logged failed requests: %s" % (me, failed[:3]))
        road = "through the relay" if relayed[me] else "on the LAN" if lan else "directly"
        check.step("%s reached %s %s (%d requests)" % (me, friend, road, len(sent)))


def save_chat(check, alice, file):
    """alice saves her chat with bob as a web page through the chat window's save button."""
    alice.click("ChatFrm/bsSkinButton2")
    alice.wait_window(title="^Save As$", timeout=20)
    alice.filedialog(file, title="^Save As$")

    def saved():
        no_message_box(alice)
        return os.path.exists(file)

    wait_for(saved, 30, "alice's saved chat %s" % file)
    check.step("alice saved her chat with bob")


def chat_lines_in(file):
    with open(file, encoding="utf-8", errors="replace") as f:
        page = f.read()
    missing = [line for line in CHAT_LINES if line not in page]
    if missing:
        raise AssertionError("the saved chat %s lacks %s: %s" % (file, missing, page[-600:]))


def restart(check, peers, inbox_text, saved_chat):
    """alice quits the session's way and starts again: she logs in by herself, and each sees the
    other online again; her inbox still holds bob's message and her saved chat both lines."""
    code = peers.stop_program("alice")
    if code != 0:
        raise AssertionError("alice's program ended with %d" % code)
    alice = peers.start_program("alice")
    bob = peers.driver("bob")
    for me, friend in ((alice, bob), (bob, alice)):
        me.wait_for(lambda m=me: m.find("QuorvelFrm/panelFriends").get("smallCaption") == "1 of 1 Online",
                    120, "%s to see %s online after alice started again" % (me.name, friend.name))
    check.step("alice quit and started again: logged in, and each sees the other online")
    inbox_shows(alice, "bob", inbox_text, timeout=30)
    chat_lines_in(saved_chat)
    check.step("after the restart alice's inbox still holds bob's message, her saved chat both lines")


def mode_arguments(doc, modes):
    """The build and artefacts folders and the connection mode, from the command line; the
    artefacts folder is made."""
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("artefacts")
    parser.add_argument("mode", choices=sorted(modes))
    args = parser.parse_args()
    os.makedirs(args.artefacts, exist_ok=True)
    return args


def lan_unavailable(mode):
    """None where programs can be put on one LAN; else why not, printed as the skip's reason."""
    why_not = NamespaceLan.unavailable()
    if why_not:
        print("SKIP %s: programs on one LAN need network namespaces: %s" % (mode, why_not))
    return why_not


def run(main):
    """Runs a check's main: a failed check or driver call ends it with status 1 and its reason."""
    try:
        sys.exit(main())
    except (AssertionError, DriverError, WaitTimeout) as error:
        print("FAIL: %s" % error, file=sys.stderr)
        sys.exit(1)


def main():
    args = mode_arguments(__doc__, MODES)
    standin, one_lan, logged, relayed = MODES[args.mode]
    if one_lan and lan_unavailable(args.mode):
        return SKIPPED
    check = Check(args.mode)
    inbox_text = "Left while you were away: the keys are with carol & the plants <3"
    with Peers(args.build, args.artefacts, ["alice", "bob"], standin_args=standin, one_lan=one_lan,
               share=True, lan_namespaces=one_lan, deferred=["alice"]) as peers:
        bob = peers.driver("bob")
        wait_for(lambda: "Connection mode : " + logged["bob"] in peers.log_text("bob"), 90,
                 "bob to log his connection mode (%s)" % logged["bob"])
        # The log-in window may still be closing; the contact list is filled after it.
        bob.wait_gone("LoginFrm", timeout=60)
        bob.wait_item("QuorvelFrm/qvContacts", "alice", timeout=30)
        leave_offline_message(bob, "alice", inbox_text)
        check.step("bob left alice an offline message before her program started")
        alice = peers.start_program("alice")
        for user in ("alice", "bob"):
            wait_for(lambda u=user: "Connection mode : " + logged[u] in peers.log_text(u), 90,
                     "%s to log its connection mode (%s)" % (user, logged[user]))
        for me, friend in ((alice, bob), (bob, alice)):
            me.wait_for(lambda m=me: m.find("QuorvelFrm/panelFriends").get("smallCaption") == "1 of 1 Online",
                        90, "%s to see %s online" % (me.name, friend.name))
        check.step("both logged their mode (%s) and see each other online" % ", ".join(
            "%s %s" % item for item in logged.items()))
        if one_lan:
            # Each learns the other's LAN address from an announcement (every 30 s) and its probe.
            reached_on_lan(peers, (("alice", "bob"), ("bob", "alice")))
            check.step("each reaches the other on the LAN")
        alice.move("QuorvelFrm", 700, 0)
        inbox_shows(alice, "bob", inbox_text)
        check.step("alice's inbox holds bob's offline message, text as sent")

        chat_both_ways(check, alice, bob)
        saved_chat = os.path.join(peers.home("alice"), "chat with bob.htm")
        save_chat(check, alice, saved_chat)
        find_and_download(check, peers, bob)
        browse_and_download(check, peers, bob)
        share_through_window(check, peers, alice, bob)
        roads_taken(check, peers, relayed, lan=one_lan)
        restart(check, peers, inbox_text, saved_chat)
    print("PASS %s" % args.mode)
    return 0


if __name__ == "__main__":
    run(main)
