#!/usr/bin/env python3
"""Two friends end to end: the stand-in services and two real programs, alice and bob, each in its
own home, driven through their windows by the programs' test driver (qvdriver.py).

    twopeers_e2e.py BUILD_DIR ARTEFACTS [--expect-chat]

Run under an X server (CTest runs it under xvfb-run). Checks, in order:
  - each sees the other online in the friends list;
  - a click on bob in alice's list opens the action window on him;
  - chat: "Chat" in that window opens a chat window, and a line alice sends shows in bob's chat
    window. Reported always; a failure fails the run only with --expect-chat;
  - bob types in his chat window: alice's window says he is typing, and the mark is gone as soon
    as his line arrives;
  - a second copy in alice's home is refused and brings her window to the front;
  - alice removes bob ("Remove this friend", Yes) with the chat open: his next line does not show
    in her window and his side hears it did not reach her; his Browse of her says he has no access;
  - alice's program ends the session's way (her window's height saved).
On a failure the screen, each program's windows, the logs and outputs go to ARTEFACTS.
"""

import argparse
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from qvdriver import DriverError, Peers, WaitTimeout, wait_for  # noqa: E402


class Check:
    """Prints each step with its time; a failed step raises."""

    def __init__(self):
        self.started = time.monotonic()
        self.notes = []

    def step(self, text):
        print("[%6.1fs] %s" % (time.monotonic() - self.started, text), flush=True)

    def note(self, text):
        self.notes.append(text)
        self.step(text)


def online_caption(driver, online, total):
    caption = "%d of %d Online" % (online, total)
    return lambda: driver.find("QuorvelFrm/panelFriends").get("smallCaption") == caption


def chat(peers, check, alice, bob):
    """alice starts a chat with bob from the action window and sends a line; returns None when bob
    reads it in his chat window, else what went wrong (a message box alice saw is closed)."""
    try:
        failure = chat_steps(check, alice, bob)
    except (AssertionError, DriverError) as error:  # WaitTimeout is an AssertionError
        failure = str(error)
    if failure is None:
        return None
    peers.keep_evidence("chat")
    try:
        box = alice.messagebox()
    except DriverError:
        return failure
    alice.messagebox(press=box["buttons"][0]["text"] if box["buttons"] else None)
    return "alice saw the message box \"%s\": %s (%s)" % (box["title"], box["text"], failure)


def chat_steps(check, alice, bob):
    alice.click("HoverFrm/qvActions", item="Chat")

    def outcome():
        try:
            return alice.messagebox()
        except DriverError:
            return alice.find("ChatFrm")

    seen = wait_for(outcome, 60, "alice's chat window or a message box")
    if "buttons" in seen:
        return "a message box instead of the chat window"
    check.step("alice's chat window is open: %s" % seen["windowTitle"])
    line = "Hello bob, from alice :)"
    alice.type(line, path="ChatFrm/htmlResponse")
    # The typed emoticon turns into its picture as it is typed.
    alice.wait_text("ChatFrm/htmlResponse", "Hello bob, from alice", timeout=10)
    alice.click("ChatFrm/btnSend")
    alice.wait_text("ChatFrm/htmlChat", "Hello bob", timeout=20)
    check.step("the line shows in alice's own chat window")

    def bob_reads():
        # A message box of alice's ends the wait at once.
        try:
            box = alice.messagebox()
        except DriverError:
            box = None
        if box is not None:
            raise AssertionError("a message box while bob waited for the line")
        found = bob.find("ChatFrm/htmlChat")
        return found if "Hello bob" in (found.get("text") or "") else None

    wait_for(bob_reads, 60, "bob's chat window to show alice's line")
    check.step("bob reads alice's line in his chat window")
    return None


def typing_line(driver):
    """The chat window's typing line as shown; empty when it is hidden."""
    try:
        return driver.find("ChatFrm/lblFriendIsTyping").get("text") or ""
    except DriverError:
        return ""


def typing_mark(check, alice, bob):
    """bob types an answer: alice sees the typing mark, and it goes when his line arrives (well
    before a mark would run out by itself)."""
    bob.type("Typed by bob", path="ChatFrm/htmlResponse")
    alice.wait_for(lambda: typing_line(alice) == "bob is typing a message", 20,
                   "alice's chat window to say bob is typing")
    check.step("alice's chat window says bob is typing")
    bob.click("ChatFrm/btnSend")
    alice.wait_text("ChatFrm/htmlChat", "Typed by bob", timeout=30)
    shown = typing_line(alice)
    if shown:
        raise AssertionError("alice's chat window still says \"%s\" with bob's line in it" % shown)
    check.step("bob's line arrived: the typing mark went with it")


def removal(check, alice, bob):
    """alice removes bob with the chat open: nothing of his shows or is answered any more."""
    alice.rightclick("QuorvelFrm/qvContacts", item="bob")
    alice.wait_for(lambda: alice.menus(), 10, "the friends list's menu")
    alice.menu("Remove this friend")

    def asked():
        try:
            return alice.messagebox()
        except DriverError:
            return None

    box = wait_for(asked, 10, "alice to be asked whether to remove bob")
    if "Are you sure you want to remove" not in (box.get("text") or ""):
        raise AssertionError("alice was asked: %s" % box.get("text"))
    alice.messagebox(press="Yes")
    alice.wait_for(lambda: alice.find("QuorvelFrm/panelFriends").get("smallCaption") == "0 of 0 Online", 20,
                   "alice's friends list to be empty")
    check.step("alice removed bob")
    bob.type("Still there?", path="ChatFrm/htmlResponse")
    bob.click("ChatFrm/btnSend")
    bob.wait_text("ChatFrm/htmlChat", "appears to be unavailable", timeout=60)
    if "Still there?" in (alice.find("ChatFrm/htmlChat").get("text") or ""):
        raise AssertionError("bob's line showed in alice's chat window after she removed him")
    check.step("bob's next line was refused: it is not in alice's chat window, and bob's says so")
    bob.click("QuorvelFrm/qvContacts", item="alice")
    bob.wait_window("HoverFrm", title="^Quorvel - alice$", timeout=10)
    bob.click("HoverFrm/qvActions", item="Browse")
    bob.wait_window("BrowseFriendFrm", timeout=20)
    said = bob.wait_text("BrowseFriendFrm/labelStatus", "Access denied", timeout=60)
    check.step("bob's Browse of alice says: %s" % said.get("text"))


def second_copy(peers, check):
    env = peers.home_env("alice")
    env["QT_QPA_PLATFORM"] = "offscreen"
    run = subprocess.run([peers.program], env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                         timeout=60)
    said = run.stdout + run.stderr
    if run.returncode == 0:
        raise AssertionError("a second copy started in alice's home")
    if "Another copy of Quorvel is still running." not in said:
        raise AssertionError("the second copy said: %s" % said)
    wait_for(lambda: "Shown by a second start" in peers.log_text("alice"), 10,
             "alice's running copy to come to the front")
    check.step("a second copy is refused; alice's window came to the front")


def quit_saves_place(peers, check, alice):
    reg = os.path.join(peers.home("alice"), "config", "quorvel", "HKEY_CURRENT_USER.reg")
    with open(reg, encoding="utf-8") as f:
        text = f.read()
    with open(reg, "w", encoding="utf-8") as f:
        f.write(re.sub(r"(?m)^I\tmainformHeight\t.*$", "I\tmainformHeight\t0", text))
    alice.log("quit")
    alice.quit()
    code = peers.procs["alice"].wait(60)
    if code != 0:
        raise AssertionError("alice's program ended with %d" % code)
    with open(reg, encoding="utf-8") as f:
        if not re.search(r"(?m)^I\tmainformHeight\t[1-9]", f.read()):
            raise AssertionError("alice's window height was not saved")
    check.step("alice ended the session's way; her window's height is saved")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("artefacts")
    parser.add_argument("--expect-chat", action="store_true", help="a failed chat fails the run")
    args = parser.parse_args()

    check = Check()
    os.makedirs(args.artefacts, exist_ok=True)
    with Peers(args.build, args.artefacts, ["alice", "bob"]) as peers:
        alice, bob = peers.driver("alice"), peers.driver("bob")
        check.step("both programs started; their drivers answer")

        for me, friend in ((alice, bob), (bob, alice)):
            wait_for(online_caption(me, 1, 1), 90, "%s to see %s online" % (me.name, friend.name))
            me.wait_item("QuorvelFrm/qvContacts", friend.name, timeout=10)
        check.step("each sees the other online in the friends list")
        # Apart from bob's window, so a picture of the screen shows both.
        alice.move("QuorvelFrm", 600, 0)
        alice.grab(os.path.join(args.artefacts, "both-online.png"))

        alice.click("QuorvelFrm/qvContacts", item="bob")
        hover = alice.wait_window("HoverFrm", title="^Quorvel - bob$", timeout=10)
        actions = [row[0] for row in alice.rows("HoverFrm/qvActions")]
        check.step("the action window on bob is open: %s" % ", ".join(actions))
        alice.grab(os.path.join(args.artefacts, "action-window.png"))
        if "Chat" not in actions:
            raise AssertionError("the action window offers no Chat: %s (%s)" % (actions, hover))

        for driver in (alice, bob):
            driver.log("chat from the action window")
        failure = chat(peers, check, alice, bob)
        if failure is None:
            check.note("CHAT: PASS")
        elif args.expect_chat:
            raise AssertionError("chat failed: %s" % failure)
        else:
            check.note("CHAT: FAIL (not required yet; --expect-chat requires it): %s" % failure)

        typing_mark(check, alice, bob)
        second_copy(peers, check)
        removal(check, alice, bob)
        quit_saves_place(peers, check, alice)
    print("PASS" + ("" if not check.notes else " (%s)" % "; ".join(check.notes)))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (AssertionError, DriverError) as error:
        print("FAIL: %s" % error, file=sys.stderr)
        sys.exit(1)
