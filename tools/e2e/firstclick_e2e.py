#!/usr/bin/env python3
"""A user's first click after logging on: Browse opened the moment the friend shows online.

    firstclick_e2e.py BUILD_DIR ARTEFACTS MODE

MODE as for roads_e2e.py (direct, one-passive, both-passive, lan). Each home shares a folder with
the friend. Both log on and see each other online; then, in turn, bob and then alice quit and,
as soon as the friend's list shows him offline (the friend's presence poll has placed him offline,
with no address, in its node cache), log on again. Each time each of the two opens Browse of the
other the moment his friends list shows the other online (the list is read as fast as the test
driver answers, no pause first), and each browse window must list the other's shared folder:
never "The friend's files could not be listed", never a message box. The newcomer's opening
reaches the friend seconds before the friend's next poll, while the friend still holds him as
offline, so the friend's side has to ask the discovery service where he is now before it takes or
refuses the opening.
Run under an X server (CTest runs it under xvfb-run). On a failure the screen, each program's
windows, the logs and outputs go to ARTEFACTS.
"""

import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from qvdriver import DriverError, Peers, WaitTimeout, wait_for  # noqa: E402
from roads_e2e import MODES, SKIPPED, Check, lan_unavailable, mode_arguments, run  # noqa: E402

# As fast as the driver answers: a round trip of its socket is a few milliseconds.
POLL_S = 0.01


class BrowseAtOnce:
    """One user's road from "the friend shows online" to the friend's listing in Browse."""

    def __init__(self, peers, me, friend):
        self.driver = peers.driver(me)
        self.me, self.friend = me, friend
        self.stage = "online"
        self.seen_at = self.opened_at = self.listed_at = None

    def done(self):
        return self.stage == "listed"

    def step(self):
        """One look (and at most one action); a DriverError means "not yet"."""
        d = self.driver
        if self.stage == "online":
            if d.find("QuorvelFrm/panelFriends").get("smallCaption") != "1 of 1 Online":
                return
            self.seen_at = time.monotonic()
            d.click("QuorvelFrm/qvContacts", item=self.friend)  # the friend's action window opens
            self.stage = "actions"
            return
        self.no_failure_shown()
        if self.stage == "actions":
            d.find("HoverFrm", title="^Quorvel - %s$" % re.escape(self.friend))
            left_open = self.browse_window_open()
            d.click("HoverFrm/qvActions", item="Browse")
            self.opened_at = time.monotonic()
            # A new window's rows can only be this opening's: it may list them before the driver
            # ever sees it loading.
            self.stage = "loading" if left_open else "listing"
        elif self.stage == "loading":
            # A browse window of this friend left from before is used again: its listing counts
            # only once it has been cleared for this opening.
            if d.find("BrowseFriendFrm/labelStatus").get("text") == "Loading...":
                self.stage = "listing"
        elif self.stage == "listing":
            shared = "Shared by " + self.friend
            if any(shared in row for row in d.rows("BrowseFriendFrm/listFiles")):
                self.listed_at = time.monotonic()
                self.stage = "listed"

    def browse_window_open(self):
        try:
            self.driver.find("BrowseFriendFrm")
            return True
        except DriverError:
            return False

    def no_failure_shown(self):
        if self.stage in ("loading", "listing"):
            try:
                status = self.driver.find("BrowseFriendFrm/labelStatus").get("text") or ""
            except DriverError:
                status = ""
            if "could not" in status:
                raise AssertionError("%s's Browse of %s, opened %.1f s after %s showed online, said: %s" % (
                    self.me, self.friend, self.opened_at - self.seen_at, self.friend, status))
        try:
            box = self.driver.messagebox()
        except DriverError:
            return
        raise AssertionError("%s was shown \"%s\": %s" % (self.me, box.get("title"), box.get("text")))

    def summary(self):
        return "%s opened Browse %.2f s after %s showed online, listed %.1f s later" % (
            self.me, self.opened_at - self.seen_at, self.friend, self.listed_at - self.opened_at)


def browse_at_once(check, peers, timeout=120):
    """Each of the two opens Browse of the other the moment he shows online, and sees his listing;
    returns each one's road by name."""
    roads = [BrowseAtOnce(peers, "alice", "bob"), BrowseAtOnce(peers, "bob", "alice")]
    deadline = time.monotonic() + timeout
    while not all(road.done() for road in roads):
        for road in roads:
            if not road.done():
                try:
                    road.step()
                except DriverError:
                    pass
        if time.monotonic() >= deadline:
            raise WaitTimeout("timed out after %gs: %s" % (timeout, ", ".join(
                "%s at %s" % (road.me, road.stage) for road in roads)))
        time.sleep(POLL_S)
    for road in roads:
        check.step(road.summary())
    return {road.me: road for road in roads}


def caption_reads(driver, caption, timeout, what, interval=0.2):
    driver.wait_for(lambda: driver.find("QuorvelFrm/panelFriends").get("smallCaption") == caption, timeout, what,
                    interval)


def logs_on_again(check, peers, newcomer, friend, tries=3):
    """newcomer quits; once friend's presence poll has placed the newcomer offline (the friends
    list says so), the newcomer starts again at once, and both browse at once. The newcomer's
    opening counts only when it was taken before friend's next poll (its listing shown before
    friend's list showed the newcomer online): a program that took longer than a poll's period to
    start is tried again."""
    for attempt in range(1, tries + 1):
        code = peers.stop_program(newcomer)
        if code != 0:
            raise AssertionError("%s's program ended with %d" % (newcomer, code))
        caption_reads(peers.driver(friend), "0 of 1 Online", 60, "%s offline" % newcomer, interval=POLL_S)
        check.step("%s quit, %s's friends list shows %s offline; %s logs on again" % (newcomer, friend, newcomer, newcomer))
        peers.start_program(newcomer)
        roads = browse_at_once(check, peers)
        if roads[newcomer].listed_at < roads[friend].seen_at:
            check.step("%s first: each listed the other's files at the first try, %s's while %s still held "
                       "%s as offline" % (friend, newcomer, friend, newcomer))
            return
        check.step("%s's poll came before %s's opening (try %d of %d)" % (friend, newcomer, attempt, tries))
    raise AssertionError("in %d tries %s's opening never reached %s before %s's next presence poll" % (
        tries, newcomer, friend, friend))


def main():
    args = mode_arguments(__doc__, MODES)
    standin, one_lan, logged, _relayed = MODES[args.mode]
    if one_lan and lan_unavailable(args.mode):
        return SKIPPED
    check = Check(args.mode)
    with Peers(args.build, args.artefacts, ["alice", "bob"], standin_args=standin, one_lan=one_lan,
               share=True, lan_namespaces=one_lan) as peers:
        for user in ("alice", "bob"):
            wait_for(lambda u=user: "Connection mode : " + logged[u] in peers.log_text(u), 90,
                     "%s to log its connection mode (%s)" % (user, logged[user]))
        for me, friend in (("alice", "bob"), ("bob", "alice")):
            caption_reads(peers.driver(me), "1 of 1 Online", 90, "%s online" % friend)
        check.step("both logged on and see each other online")
        logs_on_again(check, peers, "bob", "alice")
        logs_on_again(check, peers, "alice", "bob")
    print("PASS %s" % args.mode)
    return 0


if __name__ == "__main__":
    run(main)
