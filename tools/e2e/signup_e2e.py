#!/usr/bin/env python3
"""A newcomer's road, through the windows: sign up, log on, invite a friend, chat.

    signup_e2e.py BUILD_DIR ARTEFACTS

Two fresh homes (nothing in them but the machine settings that name the stand-in's URL directory
and an id of the home's machine) and the stand-in of the operator's services, started as
`tools/dev.sh run` starts it (keeping its accounts in a file). In each home the program starts on
the sign-up wizard's Welcome page; the user fills its three pages, registers, "Login now", and the
log-in window logs him on. Then ann invites ben by his Quorvel ID from "Invite Friends"; ben
accepts in the invitation window; each sees the other online, and the two chat: ann's line shows
in ben's chat window and ben's answer in ann's. Run under an X server (CTest runs it under
xvfb-run). On a failure the screen, each program's windows, the logs and outputs go to ARTEFACTS.
"""

import os
import re
import subprocess
import sys
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from qvdriver import DriverError, Peers, main_action, wait_for  # noqa: E402
from twopeers_e2e import Check, online_caption  # noqa: E402

USERS = ["ann_new", "ben_new"]


class Newcomers(Peers):
    """Peers whose homes are empty: no account, no friends; the stand-in knows nobody and keeps
    what sign-up makes in a file, as for `tools/dev.sh run`."""

    def _make_home(self, user):
        run = os.path.join(self.home(user), "run")
        os.makedirs(run)
        os.chmod(run, 0o700)
        directory = "http://%s:%d/%s/soap/index.xml" % (self.standin_host, self.port, user)
        # The machine settings name the services and give the home a machine of its own: two homes
        # on one computer would otherwise be one machine to the services.
        with open(os.path.join(self.home(user), "machine.reg"), "w", encoding="utf-8") as f:
            f.write("QVREG 1\nK\tSoftware\\Quorvel\\Harbrook\nS\tBrain\t%s\n"
                    "K\tSoftware\\Quorvel\nS\tMachineId\t%s\n" % (directory, uuid.uuid4().hex))

    def start(self):
        for user in self.users:
            self._make_home(user)
        args = [os.path.join(self.build, "tools", "quorvel-standin"), "--port", str(self.port),
                "--state", os.path.join(self.work, "standin", "accounts.xml"), *self.standin_args]
        for user, peer_port in zip(self.users, self.peer_ports):
            args += ["--directory", "%s=%d" % (user, peer_port)]
        out = open(os.path.join(self.work, "standin.out"), "wb")
        self.standin = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        wait_for(lambda: b"listening" in open(os.path.join(self.work, "standin.out"), "rb").read(), 10,
                 "the stand-in to listen")
        for user in self.users:
            self.start_program(user)
        return self


def visible(driver, path):
    return lambda: driver.find(path).get("visible")


def no_message_box(driver, *windows):
    """Raises when the program shows a modal box other than the named windows (the wizard and the
    log-in window are modal themselves)."""
    for window in driver.windows():
        if not window["isModal"] or window["objectName"] in windows:
            continue
        try:
            box = driver.messagebox(title="^%s$" % re.escape(window["windowTitle"]))
        except DriverError:
            continue
        raise AssertionError("%s was shown \"%s\": %s" % (driver.name, box.get("title"), box.get("text")))


def sign_up(check, driver, user):
    """Fills the wizard's pages as a newcomer does, registers and logs on."""
    driver.wait_for(visible(driver, "RegistrationFrm/editQuorvelID"), 60, "the wizard's Welcome page")
    driver.settext("RegistrationFrm/editQuorvelID", user)
    driver.settext("RegistrationFrm/editPassword1", user + "pw")
    driver.settext("RegistrationFrm/editpassword2", user + "pw")
    driver.settext("RegistrationFrm/editAnswer", "Rex")
    driver.click("RegistrationFrm/btnGoToNickname")

    driver.wait_for(visible(driver, "RegistrationFrm/editNickname"), 30, "the nickname page")
    driver.settext("RegistrationFrm/editNickname", user.split("_")[0].capitalize())
    driver.settext("RegistrationFrm/editEmail1", user + "@example.org")
    driver.settext("RegistrationFrm/editEmail2", user + "@example.org")
    driver.click("RegistrationFrm/btnGoToDetails")

    driver.wait_for(visible(driver, "RegistrationFrm/editFirstName"), 30, "the details page")
    driver.settext("RegistrationFrm/editFirstName", user.split("_")[0].capitalize())
    driver.settext("RegistrationFrm/editLastName", "Newcomer")
    driver.settext("RegistrationFrm/editCity", "Cork")
    driver.select("RegistrationFrm/comboCountry", "Ireland")
    driver.click("RegistrationFrm/btnRegistration")

    def registered():
        no_message_box(driver, "RegistrationFrm")
        return driver.find("RegistrationFrm/btnFinish").get("visible")

    driver.wait_for(registered, 120, "\"Registration Successful\"")
    check.step("%s signed up through the wizard's pages" % user)
    driver.click("RegistrationFrm/btnFinish")

    # The log-in window holds the id and password the wizard remembered.
    driver.wait_for(visible(driver, "LoginFrm/btnLogin"), 30, "the log-in window")
    driver.click("LoginFrm/btnLogin")

    def logged_on():
        no_message_box(driver, "LoginFrm")
        try:
            driver.find("LoginFrm")
            return False
        except DriverError:
            return driver.find("QuorvelFrm").get("visible")

    driver.wait_for(logged_on, 120, "the log-on")
    check.step("%s logged on" % user)


def invite(check, ann, ben):
    """ann invites ben by his id; ben accepts in the invitation window."""
    main_action(ann, "Invite Friends")
    ann.wait_window("AddContactsFrm", timeout=20)
    ann.settext("AddContactsFrm/editID", "ben_new")
    ann.click("AddContactsFrm/btnUserIDAdd")
    ann.wait_for(visible(ann, "AddContactsFrm/btnSendInternalMessage"), 60, "the personal invitation page")
    ann.click("AddContactsFrm/btnSendInternalMessage")
    ann.wait_for(visible(ann, "AddContactsFrm/btnDone"), 60, "\"Message Sent\"")
    ann.click("AddContactsFrm/btnDone")
    check.step("ann invited ben_new by his Quorvel ID")

    ben.wait_for(visible(ben, "InvitationFrm/btnAccept"), 90, "the invitation window")
    ben.click("InvitationFrm/btnAccept")
    check.step("ben accepted ann's invitation")

    for me, friend in ((ann, ben), (ben, ann)):
        wait_for(online_caption(me, 1, 1), 120, "%s to see %s online" % (me.name, friend.name))
        me.wait_item("QuorvelFrm/qvContacts", lambda text, f=friend.name: f in text or text.startswith(
            f.split("_")[0].capitalize()), timeout=20)
    check.step("each sees the other online in the friends list")


def chat(check, ann, ben):
    row = ann.wait_item("QuorvelFrm/qvContacts", lambda text: "ben" in text.lower(), timeout=10)
    ann.click("QuorvelFrm/qvContacts", item=row["texts"][0])
    ann.wait_window("HoverFrm", timeout=10)
    ann.click("HoverFrm/qvActions", item="Chat")
    ann.wait_window("ChatFrm", timeout=60)
    for sender, reader, line in ((ann, ben, "Hello ben, welcome"), (ben, ann, "Thanks ann, here I am")):
        sender.wait_window("ChatFrm", timeout=60)
        sender.type(line, path="ChatFrm/htmlResponse")
        sender.wait_text("ChatFrm/htmlResponse", line, timeout=10)
        sender.click("ChatFrm/btnSend")
        reader.wait_for(shows_line(sender, reader, line), 60, "%s's line in the chat window" % sender.name)
        check.step("%s reads %s's line in the chat window" % (reader.name, sender.name))


def shows_line(sender, reader, line):
    """Whether the reader's chat window shows the line (it stays hidden until a first line shows
    it). A message box of the sender's, or his chat window saying the friend is unavailable, ends
    the wait at once with what it said."""

    def shown():
        no_message_box(sender)
        said = sender.find("ChatFrm/htmlChat").get("text") or ""
        if "appears to be unavailable" in said:
            raise AssertionError("%s's chat window says: %s" % (sender.name, said))
        return line in (reader.find("ChatFrm/htmlChat").get("text") or "")

    return shown


def main():
    build, artefacts = sys.argv[1], sys.argv[2]
    os.makedirs(artefacts, exist_ok=True)
    check = Check()
    with Newcomers(build, artefacts, USERS) as peers:
        ann, ben = peers.driver("ann_new"), peers.driver("ben_new")
        for driver, user in ((ann, "ann_new"), (ben, "ben_new")):
            sign_up(check, driver, user)
        invite(check, ann, ben)
        chat(check, ann, ben)
        ann.grab(os.path.join(artefacts, "chat.png"))
    print("PASS")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (AssertionError, DriverError) as error:
        print("FAIL: %s" % error, file=sys.stderr)
        sys.exit(1)
