#!/usr/bin/env python3
"""Downloads between two real programs, in one connection mode, through their windows.

    downloads_e2e.py BUILD_DIR ARTEFACTS MODE

MODE as for roads_e2e.py (direct, one-passive, both-passive, lan). alice shares a folder of a few files
and a large, mostly sparse file; bob downloads from it with the Find window:
  - a picture found by kind shows its thumbnail; selected, its preview; copied to a folder with
    the results' context menu, it arrives identical;
  - copied again over a changed local copy of the same size: the replace question, "Yes", and the
    friend's bytes replace the local ones;
  - the large file: bob's program is killed (SIGKILL) mid-way and started again; copied again, the
    resume question, "Yes": the download goes on from the partial copy (which never shrinks below
    what the killed program had written, as a download started again from zero would make it) and
    arrives identical;
  - browsed: alice's folder lists a sparse file past 4 GiB with its whole size; with a partial
    copy of all but its last MiB in bob's folder, copied from the browse window: the resume
    question, "Yes", and the file arrives identical (the blocks fetched lie past 4 GiB); a file of
    a long name with accents and an emoji, copied into a folder typed in the folder box that does
    not exist yet beside the one used before, arrives there shortened with its extension;
  - the large file again, over a local copy of its size: the replace question, "Yes"; bob's
    program is killed mid-way (the old copy and a partial copy are left); started again and
    copied again: the resume question comes first and alone;
  - the large file again: alice's program is killed mid-download; bob is told that alice could
    not be reached, with the progress window gone; once alice is back, copied again, the resume
    question, "Yes", and it arrives identical.
In lan mode each program started again first learns the other's LAN address afresh, and at the
end the audit logs show that every request between them went directly on the LAN, never through
the relay.
Run under an X server (CTest runs it under xvfb-run). On a failure the screen, each program's
windows, the logs and outputs go to ARTEFACTS.
"""

import filecmp
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from qvdriver import DriverError, Peers, WaitTimeout, png_region_share, wait_for  # noqa: E402
from roads_e2e import (MODES, SKIPPED, Check, arrives_identical, audit_text, choose_folder, lan_unavailable,  # noqa: E402
                       mode_arguments, reached_on_lan, run)

BIG_NAME = "Backup.dat"
# Large enough that a download under the sanitizers is still running when a program is killed.
BIG_SIZE = 32 * 1024 * 1024
# Random bytes at these offsets of an otherwise sparse file: misplaced or lost blocks show.
BIG_MARKS = (0, 5 * 1024 * 1024 + 17, BIG_SIZE // 2 - 3, BIG_SIZE - 4096)


# Past 4 GiB, sparse: what a 32-bit size loses. Its marks lie before 4 GiB, past it in the part
# bob already holds, and past it in the last MiB that is fetched.
HUGE_NAME = "huge.bin"
HUGE_SIZE = 5 * 1024 ** 3
HUGE_FETCHED = 1024 * 1024
HUGE_MARKS = (0, 3 * 1024 ** 3 + 5, 4 * 1024 ** 3 + 17, HUGE_SIZE - HUGE_FETCHED + 3, HUGE_SIZE - 4096)
# 196 characters in 249 bytes: accents, an emoji, and the extension a program is chosen by.
LONG_NAME = "R\u00e9sum\u00e9 " * 8 + "\u00e9t\u00e9 " * 10 + "\U0001F3D6 " + "x" * 88 + " notes.txt"


def make_sparse_file(path, size, marks):
    with open(path, "wb") as f:
        f.truncate(size)
        for offset in marks:
            f.seek(offset)
            f.write(os.urandom(min(4096, size - offset)))


def make_big_file(path):
    make_sparse_file(path, BIG_SIZE, BIG_MARKS)


def data_extents(path):
    """The (start, end) ranges of a sparse file that hold data."""
    extents = []
    with open(path, "rb") as f:
        fd, size, at = f.fileno(), os.fstat(f.fileno()).st_size, 0
        while at < size:
            try:
                start = os.lseek(fd, at, os.SEEK_DATA)
            except OSError:
                break
            end = os.lseek(fd, start, os.SEEK_HOLE)
            extents.append((start, end))
            at = end
    return extents


def same_sparse(a, b):
    """Byte for byte, reading only where either file holds data (holes read as zeros in both)."""
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        for start, end in sorted(data_extents(a) + data_extents(b)):
            fa.seek(start)
            fb.seek(start)
            while start < end:
                n = min(8 * 1024 * 1024, end - start)
                if fa.read(n) != fb.read(n):
                    return False
                start += n
    return True


class SharingPeers(Peers):
    """Peers whose alice shares the large files and the long name too: they are in her folder
    before her home shares it."""

    def _make_home(self, user):
        if user == "alice":
            folder = self.shared_folder(user)
            os.makedirs(folder, exist_ok=True)
            make_big_file(os.path.join(folder, BIG_NAME))
            make_sparse_file(os.path.join(folder, HUGE_NAME), HUGE_SIZE, HUGE_MARKS)
            with open(os.path.join(folder, LONG_NAME), "wb") as f:
                f.write(("a long name's text \u00e9\n" * 100).encode())
        return super()._make_home(user)


# Of a tile showing the sunset about 0.38 is sunset; a file type's icon on a blank tile shows none.
PICTURE_SHARE = 0.25


def warm(pixel):
    """A pixel of the demo's sunset picture (red high, blue well below it)."""
    r, g, b = pixel
    return r > 120 and r - b > 40


def no_message_box(driver):
    """Raises when the program shows a dialog other than a download's progress window."""
    try:
        box = driver.messagebox()
    except DriverError:
        return
    if box.get("objectName") != "frmDownload":
        raise AssertionError("%s was shown \"%s\": %s" % (driver.name, box.get("title"), box.get("text")))


def open_find(bob):
    bob.click("QuorvelFrm/qvContacts", item="alice")
    bob.wait_window("HoverFrm", title="^Quorvel - alice$", timeout=10)
    bob.click("HoverFrm/qvActions", item="Find")
    bob.wait_window("SearchManagerfrm", timeout=20)


def search(bob, kind, name, wanted):
    """A new search of that kind (and name); waits for the result named wanted in the result list
    (thumbnails); returns its row."""
    bob.select("SearchManagerfrm/comboSearchType", kind)
    if name is not None:
        bob.settext("SearchManagerfrm/editAllFilename", name)
    bob.wait_for(lambda: bob.find("SearchManagerfrm/btnFindFiles").get("enabled"), 60,
                 "Find Files to be enabled")
    bob.click("SearchManagerfrm/btnFindFiles")

    def found():
        no_message_box(bob)
        for row in bob.items("SearchManagerfrm/listResultsIcons").get("rows", []):
            if wanted in row["texts"]:
                return row
        return None

    return wait_for(found, 90, "bob's Find to list %s" % wanted)


def copy_selected_to(bob, item, folder):
    """Selects the result, right-clicks it and copies it to folder with the context menu."""
    bob.click("SearchManagerfrm/listResultsIcons", item=item)
    bob.wait_for(lambda: any(r["selected"] and item in r["texts"]
                             for r in bob.items("SearchManagerfrm/listResultsIcons")["rows"]), 10,
                 "%s to be selected" % item)
    bob.rightclick("SearchManagerfrm/listResultsIcons", item=item)

    def menu_shown():
        return any(m.get("objectName") == "popupResults" for m in bob.menus())

    bob.wait_for(menu_shown, 10, "the results' context menu")
    bob.menu("Copy to Folder...")
    choose_folder(bob, folder)


def thumbnail_and_preview(check, bob):
    row = search(bob, "Find Images", None, "Sunset.jpg")
    window = bob.find("SearchManagerfrm")["geometry"]
    picture = os.path.join(bob_work(bob), "find.png")

    def tile_shows_picture():
        rect = [r for r in bob.items("SearchManagerfrm/listResultsIcons")["rows"]
                if "Sunset.jpg" in r["texts"]][0]["rect"]
        bob.grab(picture, path="SearchManagerfrm")
        # The tile is the square at the top of the item, above its caption.
        side = min(rect["w"], rect["h"])
        share = png_region_share(picture, rect["x"] - window["x"], rect["y"] - window["y"], side, side, warm)
        return share if share > PICTURE_SHARE else None

    share = bob.wait_for(tile_shows_picture, 60, "Sunset.jpg's tile to show the picture")
    check.step("Find by kind lists Sunset.jpg with its thumbnail (%d%% of its tile is the sunset)" %
               (share * 100))

    bob.click("SearchManagerfrm/listResultsIcons", item="Sunset.jpg")
    bob.wait_text("SearchManagerfrm/lblPreviewName", "Sunset.jpg", timeout=20)

    def preview_shows_picture():
        image = bob.find("SearchManagerfrm/imgPreview")["geometry"]
        bob.grab(picture, path="SearchManagerfrm")
        share = png_region_share(picture, image["x"] - window["x"], image["y"] - window["y"], image["w"],
                                 image["h"], warm)
        return share if share > PICTURE_SHARE else None

    bob.wait_for(preview_shows_picture, 20, "the preview to show the picture")
    facts = {name: bob.find("SearchManagerfrm/" + name).get("text") for name in
             ("lblPreviewType", "lblPreviewFriend", "lblPreviewSize")}
    if facts["lblPreviewFriend"] != "alice":
        raise AssertionError("the preview names the friend %r" % facts)
    os.unlink(picture)
    check.step("Sunset.jpg selected: the preview shows its picture, %s" % ", ".join(facts.values()))
    return row


def bob_work(bob):
    return os.path.dirname(bob.path)


def download_and_replace(check, peers, bob):
    source = os.path.join(peers.shared_folder("alice"), "Sunset.jpg")
    folder = os.path.join(peers.home("bob"), "From Find")
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, "Sunset.jpg")
    copy_selected_to(bob, "Sunset.jpg", folder)
    arrives_identical(source, target, "the picture found")
    wait_for(lambda: not_shown(bob, "frmDownload"), 30, "bob's download window to close")
    check.step("Sunset.jpg copied to a folder from the context menu arrived identical")

    # A local copy as large and as new as the friend's, but not his bytes: the replace question.
    with open(target, "r+b") as f:
        f.write(b"\0" * 64)
    copy_selected_to(bob, "Sunset.jpg", folder)
    box = bob.wait_messagebox(timeout=60, title="^Replace Existing Files\\?$")
    if "Sunset.jpg" not in box.get("text", ""):
        raise AssertionError("the replace question names no file: %s" % box)
    bob.messagebox(press="Yes", title="^Replace Existing Files\\?$")
    arrives_identical(source, target, "the replaced picture")
    check.step("copied again over a changed copy: the replace question, Yes, and the friend's bytes")


def not_shown(driver, name):
    try:
        driver.find(name)
        return False
    except DriverError:
        return True


def partial_size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return -1


def kill_mid_way(peers, user, partial, what):
    """Kills user's program once the partial copy holds a sixteenth of the file; returns its size
    then."""
    size = wait_for(lambda: (lambda n: n if n >= BIG_SIZE // 16 else None)(partial_size(partial)), 180,
                    "%s to hold a sixteenth of %s" % (partial, BIG_NAME), interval=0.02)
    if size >= BIG_SIZE:
        raise AssertionError("%s was complete before %s could be killed" % (BIG_NAME, what))
    peers.stop_program(user, sig=signal.SIGKILL)
    return partial_size(partial)


def both_online(peers, timeout=120, since=None):
    """Each sees the other online; on a LAN each also reaches the other there (since: where the
    logs stood before a program was started again)."""
    for me, friend in (("alice", "bob"), ("bob", "alice")):
        driver = peers.driver(me)
        driver.wait_for(lambda d=driver: d.find("QuorvelFrm/panelFriends").get("smallCaption") == "1 of 1 Online",
                        timeout, "%s to see %s online" % (me, friend))
    if peers.lan:
        reached_on_lan(peers, (("alice", "bob"), ("bob", "alice")), since=since)


def log_sizes(peers):
    return {user: len(peers.log_text(user)) for user in ("alice", "bob")}


def lan_roads_taken(check, peers):
    """On the LAN every request between the two went straight to the friend's server (the audit
    log's LOCAL), none through the relay (LOCALPASSIVE); bob made some."""
    for me, friend in (("alice", "bob"), ("bob", "alice")):
        lines = [line.split("\t") for line in audit_text(peers, me).splitlines()]
        sent = [f for f in lines if len(f) > 2 and f[2] == friend and f[1] in ("LOCAL", "LOCALPASSIVE")]
        if me == "bob" and not sent:
            raise AssertionError("bob's audit log shows no request to alice")
        kinds = sorted(set(f[1] for f in sent))
        if kinds not in ([], ["LOCAL"]):
            raise AssertionError("%s reached %s by %s, expected only LOCAL" % (me, friend, kinds))
        check.step("%s reached %s on the LAN (%d requests)" % (me, friend, len(sent)))


def first_question(bob, timeout=90):
    """The first dialog the program shows other than a download's progress window."""
    def shown():
        try:
            box = bob.messagebox()
        except DriverError:
            return None
        return box if box.get("objectName") != "frmDownload" else None

    return wait_for(shown, timeout, "a question of bob's program")


def resume_question(bob, partial, kept, name=BIG_NAME):
    """Answers the resume question Yes (the first and only question: a partial copy is never
    offered to be thrown away first) and follows the partial copy until it is complete: it must
    go on from the kept bytes (a download started again from zero would empty it first). Returns
    the smallest size seen."""
    title = "^Replace Or Resume Downloading\\?$"
    box = first_question(bob)
    if box.get("title") != "Replace Or Resume Downloading?":
        raise AssertionError("with a partial copy left, the first question was \"%s\": %s" %
                             (box.get("title"), box.get("text")))
    if name not in box.get("text", ""):
        raise AssertionError("the resume question names no file: %s" % box)
    smallest = partial_size(partial)
    if smallest < kept:
        raise AssertionError("the partial copy shrank from %d to %d bytes before the question was answered" %
                             (kept, smallest))
    bob.messagebox(press="Yes", title=title)
    deadline = time.monotonic() + 300
    while time.monotonic() < deadline:
        size = partial_size(partial)
        if size < 0:
            return smallest
        smallest = min(smallest, size)
        if smallest < kept:
            raise AssertionError("the download started again from zero: the partial copy of %d bytes "
                                 "held %d after the resume question was answered Yes" % (kept, smallest))
        time.sleep(0.01)
    raise WaitTimeout("the resumed download of %s did not end within 300 s" % name)


def resume_after_own_kill(check, peers, bob):
    source = os.path.join(peers.shared_folder("alice"), BIG_NAME)
    folder = os.path.join(peers.home("bob"), "Resumed")
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, BIG_NAME)
    # A local copy as large as alice's and newer: the replace question, answered Yes; the old copy
    # stays beside the partial one until the finished file replaces it.
    with open(target, "wb") as f:
        f.truncate(BIG_SIZE)
    search(bob, "Find All Files", "Backup", BIG_NAME)
    copy_selected_to(bob, BIG_NAME, folder)
    replace = "^Replace Existing Files\\?$"
    bob.wait_messagebox(timeout=60, title=replace)
    bob.messagebox(press="Yes", title=replace)
    kept = kill_mid_way(peers, "bob", target + ".0", "bob")
    if not os.path.exists(target):
        raise AssertionError("the old copy went before the new one was complete")
    check.step("replace question answered Yes; bob's program killed with %d of %d bytes of %s" %
               (kept, BIG_SIZE, BIG_NAME))

    since = log_sizes(peers)
    bob = peers.start_program("bob")
    both_online(peers, since=since)
    open_find(bob)
    search(bob, "Find All Files", "Backup", BIG_NAME)
    copy_selected_to(bob, BIG_NAME, folder)
    resume_question(bob, target + ".0", kept)
    arrives_identical(source, target, "the resumed download", timeout=60)
    check.step("started again: the resume question alone, Yes, and %s went on from its %d bytes and "
               "arrived identical" % (BIG_NAME, kept))
    os.unlink(target)
    return bob


def select_browsed(bob, name):
    """Selects the row of name in the browse window alone. The rows grow when the pictures'
    thumbnails arrive, so a click may land on a neighbour: clicked again until name is the one
    selected."""
    def selected():
        bob.click("BrowseFriendFrm/listFiles", item=name)
        rows = bob.items("BrowseFriendFrm/listFiles").get("rows", [])
        chosen = [r["texts"][0] for r in rows if r.get("selected")]
        return chosen == [name] or None

    wait_for(selected, 20, "%s to be selected in the browse window" % name)


def browse_huge_and_long(check, peers, bob):
    """The browse window: the sparse file past 4 GiB with its whole size, resumed for its last MiB;
    the long name into a folder typed in the folder box that does not exist yet."""
    bob.click("QuorvelFrm/qvContacts", item="alice")
    bob.wait_window("HoverFrm", title="^Quorvel - alice$", timeout=10)
    bob.click("HoverFrm/qvActions", item="Browse")
    bob.wait_window("BrowseFriendFrm", timeout=20)
    shared = os.path.basename(peers.shared_folder("alice"))

    def listed(name):
        def seen():
            no_message_box(bob)
            rows = bob.rows("BrowseFriendFrm/listFiles")
            return rows if any(name in row for row in rows) else None

        return seen

    wait_for(listed(shared), 90, "alice's shared folder in bob's browse window")
    bob.doubleclick("BrowseFriendFrm/listFiles", item=shared)
    rows = wait_for(listed(HUGE_NAME), 60, "the files of alice's shared folder")
    sizes = {row[0]: row[1] for row in rows}
    if sizes.get(HUGE_NAME) != "5.00 GB":
        raise AssertionError("browse shows %s as %r" % (HUGE_NAME, sizes.get(HUGE_NAME)))
    check.step("browse lists %s as %s" % (HUGE_NAME, sizes[HUGE_NAME]))

    source = os.path.join(peers.shared_folder("alice"), HUGE_NAME)
    used = os.path.join(peers.home("bob"), "dl-dir")
    os.makedirs(used, exist_ok=True)
    target = os.path.join(used, HUGE_NAME)
    # All but the last MiB is already here, as a download that broke off would have left it.
    held = HUGE_SIZE - HUGE_FETCHED
    make_sparse_file(target + ".0", held, ())
    with open(source, "rb") as src, open(target + ".0", "r+b") as part:
        for offset in HUGE_MARKS:
            if offset < held:
                src.seek(offset)
                part.seek(offset)
                part.write(src.read(min(4096, held - offset)))
    with open(target + ".crash", "w") as marker:
        marker.write("CRASH\n")
    select_browsed(bob, HUGE_NAME)
    bob.click("BrowseFriendFrm/btnDownload")
    choose_folder(bob, used)
    resume_question(bob, target + ".0", held, HUGE_NAME)
    wait_for(lambda: os.path.isfile(target) and same_sparse(source, target), 120,
             "%s to arrive identical" % HUGE_NAME)
    check.step("%s copied from the browse window: its last MiB past 4 GiB fetched, identical" % HUGE_NAME)
    os.unlink(target)

    # The folder box starts at the folder used last; typed beside it, a new folder takes the file.
    typed = os.path.join(peers.home("bob"), "dl-dir2")
    select_browsed(bob, LONG_NAME)
    bob.click("BrowseFriendFrm/btnDownload")
    choose_folder(bob, typed)
    long_source = os.path.join(peers.shared_folder("alice"), LONG_NAME)

    def arrived():
        no_message_box(bob)
        names = [n for n in os.listdir(typed) if not n.endswith((".0", ".crash"))] if os.path.isdir(typed) else []
        return names[0] if names and filecmp.cmp(long_source, os.path.join(typed, names[0]), shallow=False) \
            else None

    name = wait_for(arrived, 60, "the file of the long name to arrive in the folder typed")
    if os.listdir(used):
        raise AssertionError("a file went to the folder used before: %s" % os.listdir(used))
    stem = LONG_NAME[:-len(".txt")]
    if not name.endswith(".txt") or not stem.startswith(name[:-len(".txt")]) or len(name.encode()) > 200:
        raise AssertionError("the long name arrived as %r (%d bytes)" % (name, len(name.encode())))
    check.step("the long name arrived in the folder typed as %d characters, %d bytes, with its extension" %
               (len(name), len(name.encode())))
    bob.log("browse done")


def resume_after_friend_killed(check, peers, bob):
    source = os.path.join(peers.shared_folder("alice"), BIG_NAME)
    folder = os.path.join(peers.home("bob"), "Interrupted")
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, BIG_NAME)
    copy_selected_to(bob, BIG_NAME, folder)
    kept = kill_mid_way(peers, "alice", target + ".0", "alice")
    check.step("alice's program killed while bob held %d bytes of %s" % (kept, BIG_NAME))

    box = bob.wait_messagebox(timeout=120, title="^Error$")
    check.step("bob is shown: \"%s\"" % box.get("text"))
    said = box.get("text", "")
    # "alice could not be reached" directly, "alice did not answer in time through the relay"
    # when the relay waited for her in vain.
    if "The download of %s stopped: alice " % BIG_NAME not in said or \
            not ("could not be reached" in said or "did not answer" in said):
        raise AssertionError("the failure does not say that alice could not be reached: %s" % said)
    if not not_shown(bob, "frmDownload"):
        raise AssertionError("the progress window still shows behind the error")
    bob.messagebox(press="OK", title="^Error$")
    if not os.path.exists(target + ".crash"):
        raise AssertionError("the failed download left no crash marker")

    since = log_sizes(peers)
    peers.start_program("alice")
    both_online(peers, since=since)
    search(bob, "Find All Files", "Backup", BIG_NAME)
    copy_selected_to(bob, BIG_NAME, folder)
    resume_question(bob, target + ".0", kept)
    arrives_identical(source, target, "the download resumed once alice was back", timeout=60)
    check.step("alice back: the resume question, Yes, and %s went on from its %d bytes and arrived "
               "identical" % (BIG_NAME, kept))
    os.unlink(target)


def main():
    args = mode_arguments(__doc__, MODES)
    standin, one_lan, logged, _relayed = MODES[args.mode]
    if one_lan and lan_unavailable(args.mode):
        return SKIPPED
    check = Check(args.mode)
    with SharingPeers(args.build, args.artefacts, ["alice", "bob"], standin_args=standin, one_lan=one_lan,
                      share=True, lan_namespaces=one_lan) as peers:
        alice, bob = peers.driver("alice"), peers.driver("bob")
        for user in ("alice", "bob"):
            wait_for(lambda u=user: "Connection mode : " + logged[u] in peers.log_text(u), 90,
                     "%s to log its connection mode (%s)" % (user, logged[user]))
        both_online(peers, 90)
        check.step("both logged their mode (%s) and see each other online%s" % (", ".join(
            "%s %s" % item for item in logged.items()), " and on the LAN" if one_lan else ""))
        alice.move("QuorvelFrm", 700, 0)

        open_find(bob)
        thumbnail_and_preview(check, bob)
        download_and_replace(check, peers, bob)
        browse_huge_and_long(check, peers, bob)
        bob = resume_after_own_kill(check, peers, bob)
        resume_after_friend_killed(check, peers, bob)
        if one_lan:
            lan_roads_taken(check, peers)
    print("PASS %s" % args.mode)
    return 0


if __name__ == "__main__":
    run(main)
