"""Drives real quorvel programs through their windows, for end-to-end checks.

A test build of the program (CMake option QV_TEST_DRIVER, on with the tests) listens on the Unix
socket that the environment variable QUORVEL_TEST_DRIVER names. The protocol is one JSON object a
line each way: {"cmd": "find", "path": "QuorvelFrm/qvContacts"} is answered with {"ok": true, ...}
or {"ok": false, "error": "..."}.

Widgets are named by object name: "path" is the window's object name, then names below it at any
depth ("ChatFrm/htmlResponse"), first visible match; "title" is a regular expression of the
window's title and picks one of several windows of one name (or names a window alone).

Commands (fields besides path/title):
  ping                      -> pid
  windows                   -> windows: [{objectName, class, windowTitle, geometry, isModal,
                               activeModal, active}]
  find                      -> objectName, class, text, enabled, visible, focus, checked,
                               geometry (global {x,y,w,h}), window, windowTitle, toolTip,
                               smallCaption (a skinned panel's: "1 of 2 Online")
  items                     -> rows: [{row, depth, texts: [per column], check, selected, enabled,
                               shown, rect, data}] of a list, tree or table (an owner-drawn row's
                               text is its accessible text); plain, html and images: [{alt, name,
                               shown, rect}] (emoticons, offered files) of a text view; a combo
                               box's items
  click, doubleclick, rightclick [item | item_re] [x, y] [ctrl | shift]
                            a mouse click on the widget's centre, on a point of it, or on an item
                            (scrolled into view; a text view's picture by its alt text), sent to
                            the widget under that point
  type  text, keys          characters, then keys ("Return", "Escape", "Tab", "ctrl+A"), to the
                            named widget (focused first) or the focused one
  settext text [html]       QLineEdit, QTextEdit, editable QComboBox
  select item               QComboBox, by its text
  check [checked] [item]    a check box or an item's check box
  menu [text]               without text: the menus shown; with text: that item of the menu
                            shown, or (with path/title) that action of a window, a tool
                            button's menu or a widget's own actions
  messagebox [press]        the dialog on top (or the one titled title): title, text, buttons;
                            press clicks a button by its caption (& left out)
  filedialog file           the dialog on top takes the path and is accepted
  grab file                 a PNG of the named window, or of the whole screen
  move x, y                 the named window to a place on the screen
  log text                  "TestDriver: <text>" into the program's debug log
  quit                      the program ends the session's way (as on SIGTERM)

Commands that make the program act (clicks, keys, menus, pressed buttons) are answered before they
are carried out; the next command is handled after them (or inside the modal window they opened),
so a check reads their result with wait_for.

A check (see twopeers_e2e.py; run it under xvfb-run against a test build):

    from qvdriver import Peers, wait_for
    with Peers("build/test", "build/test/artefacts/mine", ["alice", "bob"]) as peers:
        alice, bob = peers.driver("alice"), peers.driver("bob")
        alice.wait_item("QuorvelFrm/qvContacts", "bob", timeout=90)
        alice.click("QuorvelFrm/qvContacts", item="bob")          # the action window opens
        alice.click("HoverFrm/qvActions", item="Browse")
        box = alice.wait_messagebox(timeout=30)                   # or a window: wait_window(...)
        assert "could not" not in box["text"], box
        alice.messagebox(press="OK")

Standard library only.
"""

import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import zlib


class DriverError(Exception):
    """The program answered a command with an error, or could not be reached."""


class WaitTimeout(AssertionError):
    """Something waited for did not happen in time."""


def wait_for(predicate, timeout, what, interval=0.2):
    """Calls predicate() until it returns a true value, which is returned.

    A DriverError raised by predicate counts as "not yet". After timeout seconds WaitTimeout says
    what was waited for and the last state seen (the last value or error)."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        try:
            value = predicate()
            if value:
                return value
            last = value
        except DriverError as error:
            last = "error: %s" % error
        if time.monotonic() >= deadline:
            raise WaitTimeout("timed out after %gs waiting for %s; last seen: %s" % (timeout, what, _short(last)))
        time.sleep(interval)


def _short(value, limit=1500):
    text = value if isinstance(value, str) else json.dumps(value, ensure_ascii=False, default=str)
    return text if len(text) <= limit else text[:limit] + "..."


def plain(text):
    """A caption as read: '&Open' -> 'Open'."""
    return text.replace("&&", "\0").replace("&", "").replace("\0", "&")


class Driver:
    """One program's test driver, reached through its socket."""

    def __init__(self, path, name="", timeout=30.0):
        self.path = path
        self.name = name or os.path.basename(path)
        self.timeout = timeout
        self._sock = None
        self._buffer = b""

    # --- the connection ---

    def connect(self, timeout=60.0):
        """Waits until the program listens (it starts the driver before its first window)."""

        def attempt():
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                sock.connect(self.path)
            except OSError as error:
                sock.close()
                raise DriverError("%s: cannot connect to %s: %s" % (self.name, self.path, error))
            return sock

        self._sock = wait_for(attempt, timeout, "%s's test driver on %s" % (self.name, self.path))
        self._sock.settimeout(self.timeout)
        return self

    def close(self):
        if self._sock is not None:
            self._sock.close()
            self._sock = None

    def call(self, cmd, **fields):
        """Sends one command; returns the answer, or raises DriverError with the program's error."""
        if self._sock is None:
            self.connect()
        request = dict(fields, cmd=cmd)
        request = {k: v for k, v in request.items() if v is not None}
        try:
            self._sock.sendall(json.dumps(request).encode() + b"\n")
            while b"\n" not in self._buffer:
                chunk = self._sock.recv(65536)
                if not chunk:
                    raise DriverError("%s: the program closed the connection (%s)" % (self.name, cmd))
                self._buffer += chunk
        except OSError as error:
            self.close()
            raise DriverError("%s: %s failed: %s" % (self.name, cmd, error))
        line, self._buffer = self._buffer.split(b"\n", 1)
        answer = json.loads(line)
        if not answer.get("ok"):
            shown = {k: v for k, v in fields.items() if v is not None}
            raise DriverError("%s: %s %s: %s" % (self.name, cmd, _short(shown, 200), answer.get("error")))
        return answer

    # --- the commands ---

    def ping(self):
        return self.call("ping")

    def windows(self):
        return self.call("windows")["windows"]

    def find(self, path=None, title=None):
        return self.call("find", path=path, title=title)

    def items(self, path=None, title=None):
        return self.call("items", path=path, title=title)

    def rows(self, path=None, title=None):
        """The rows of a view: lists of column texts."""
        return [row["texts"] for row in self.items(path, title).get("rows", [])]

    def click(self, path=None, title=None, item=None, item_re=None, x=None, y=None, ctrl=None, shift=None):
        return self.call("click", path=path, title=title, item=item, item_re=item_re, x=x, y=y, ctrl=ctrl,
                         shift=shift)

    def doubleclick(self, path=None, title=None, item=None, item_re=None, x=None, y=None):
        return self.call("doubleclick", path=path, title=title, item=item, item_re=item_re, x=x, y=y)

    def rightclick(self, path=None, title=None, item=None, item_re=None, x=None, y=None):
        return self.call("rightclick", path=path, title=title, item=item, item_re=item_re, x=x, y=y)

    def type(self, text="", keys=None, path=None, title=None):
        if isinstance(keys, str):
            keys = [keys]
        return self.call("type", path=path, title=title, text=text, keys=keys)

    def settext(self, path, text, title=None, html=None):
        return self.call("settext", path=path, title=title, text=text, html=html)

    def select(self, path, item, title=None):
        return self.call("select", path=path, title=title, item=item)

    def check(self, path, checked=True, title=None, item=None, item_re=None):
        return self.call("check", path=path, title=title, checked=checked, item=item, item_re=item_re)

    def menus(self):
        return self.call("menu")["menus"]

    def menu(self, text, path=None, title=None):
        return self.call("menu", text=text, path=path, title=title)

    def messagebox(self, press=None, title=None):
        return self.call("messagebox", press=press, title=title)

    def filedialog(self, file, title=None):
        return self.call("filedialog", file=file, title=title)

    def grab(self, file, path=None, title=None):
        return self.call("grab", file=file, path=path, title=title)

    def move(self, path, x, y, title=None):
        return self.call("move", path=path, title=title, x=x, y=y)

    def log(self, text):
        return self.call("log", text=text)

    def quit(self):
        return self.call("quit")

    # --- waiting ---

    def wait_for(self, predicate, timeout, what, interval=0.2):
        return wait_for(predicate, timeout, "%s: %s" % (self.name, what), interval)

    def wait_window(self, name=None, title=None, timeout=20):
        """Waits for a visible window by object name and/or title pattern; returns its find()."""
        return self.wait_for(lambda: self.find(name, title), timeout,
                             "a window %s%s" % (name or "", " titled /%s/" % title if title else ""))

    def wait_gone(self, name=None, title=None, timeout=20):
        def gone():
            try:
                self.find(name, title)
                return False
            except DriverError:
                return True

        return self.wait_for(gone, timeout, "the window %s %s to close" % (name or "", title or ""))

    def wait_item(self, path, match, timeout=20, title=None):
        """Waits for a row of a view with a column for which match(text) is true (or equal to match
        when it is a string); returns the row."""
        test = (lambda text: text == match) if isinstance(match, str) else match
        last = {}

        def found():
            answer = self.items(path, title)
            last["rows"] = [row["texts"] for row in answer.get("rows", [])]
            for row in answer.get("rows", []):
                if any(test(text) for text in row["texts"]):
                    return row
            return None

        try:
            return self.wait_for(found, timeout, "an item %r in %s" % (match, path))
        except WaitTimeout as error:
            raise WaitTimeout("%s (rows: %s)" % (error, _short(last.get("rows"), 500))) from None

    def wait_text(self, path, match, timeout=20, title=None):
        """Waits for a widget's text (a text view's plain text) to contain match, or for
        match(text) to be true."""
        test = (lambda text: match in text) if isinstance(match, str) else match

        def text_now():
            found = self.find(path, title)
            text = found.get("text") or ""
            return found if test(text) else text

        value = wait_for(lambda: (lambda v: v if isinstance(v, dict) else None)(text_now()), timeout,
                         "%s: the text of %s to show %r" % (self.name, path, match))
        return value

    def wait_messagebox(self, timeout=20, title=None):
        return self.wait_for(lambda: self.messagebox(title=title), timeout,
                             "a message box%s" % (" titled /%s/" % title if title else ""))


# --- several programs on one machine ---


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _peer_ports(count):
    """count peer ports below 5000 (the program's port search ends there), each with the next
    three free as well (a program takes the next free one when its own is busy)."""
    chosen = []
    for base in random.sample(range(2000, 4900, 5), 400):
        if len(chosen) == count:
            break
        try:
            for port in range(base, base + 4):
                with socket.socket() as s:
                    s.bind(("127.0.0.1", port))
        except OSError:
            continue
        chosen.append(base)
    if len(chosen) < count:
        raise RuntimeError("no free peer ports below 5000")
    return chosen


class NamespaceLan:
    """One LAN on this machine, as between machines: a network namespace for each member, each
    with its own loopback and one Ethernet link (a veth pair) to a bridge in a namespace of its own,
    the hub, which holds the LAN's first address (where the stand-in listens). The members' default
    route goes to the hub, so a datagram to 255.255.255.255 reaches every member. Nothing of the
    machine's own network is touched: the addresses live only inside the namespaces.

        lan = NamespaceLan(["alice", "bob"])
        lan.create()                                   # raises RuntimeError when it cannot
        subprocess.run(lan.command("alice", ["prog"])) # runs prog in alice's namespace
        lan.remove()

    Needs root and ip(8); unavailable() says why not, or None."""

    HUB = "hub"
    NET = "10.213.7."

    def __init__(self, members):
        self.members = list(members)
        self.prefix = "qve2e-%d-" % os.getpid()

    @staticmethod
    def unavailable():
        """None when namespaces can be made here, else the reason."""
        if shutil.which("ip") is None:
            return "ip(8) is not installed"
        if os.geteuid() != 0:
            return "network namespaces need root (running as uid %d)" % os.geteuid()
        # A namespace with what the LAN is made of (a bridge, a veth pair) and a program run in it.
        trial = "qve2e-%d-trial" % os.getpid()
        steps = [["netns", "add", trial], ["-n", trial, "link", "add", "lan", "type", "bridge"],
                 ["-n", trial, "link", "add", "port0", "type", "veth", "peer", "name", "link0"],
                 ["netns", "exec", trial, "true"]]
        try:
            for step in steps:
                done = subprocess.run(["ip", *step], capture_output=True, text=True, timeout=30)
                if done.returncode != 0:
                    return "ip %s: %s" % (" ".join(step), done.stderr.strip() or "exit %d" % done.returncode)
        finally:
            subprocess.run(["ip", "netns", "del", trial], capture_output=True)
        return None

    def name(self, member):
        return self.prefix + member

    def address(self, member):
        """The member's address on the LAN (the hub's is HUB)."""
        if member == self.HUB:
            return self.NET + "1"
        return self.NET + str(10 + self.members.index(member))

    def command(self, member, args):
        return ["ip", "netns", "exec", self.name(member), *args]

    def _ip(self, *args):
        done = subprocess.run(["ip", *args], capture_output=True, text=True, timeout=30)
        if done.returncode != 0:
            raise RuntimeError("ip %s: %s" % (" ".join(args), done.stderr.strip()))

    @staticmethod
    def _remove_stale():
        """Namespaces left by runs whose process has gone (a run killed by a time-out)."""
        try:
            names = os.listdir("/run/netns")
        except OSError:
            return
        for name in names:
            match = re.match(r"qve2e-(\d+)-", name)
            if match and not os.path.exists("/proc/" + match.group(1)):
                subprocess.run(["ip", "netns", "del", name], capture_output=True)

    def create(self):
        self._remove_stale()
        hub = self.name(self.HUB)
        for member in [self.HUB] + self.members:
            self._ip("netns", "add", self.name(member))
            self._ip("-n", self.name(member), "link", "set", "lo", "up")
        self._ip("-n", hub, "link", "add", "lan", "type", "bridge")
        self._ip("-n", hub, "addr", "add", self.address(self.HUB) + "/24", "dev", "lan")
        self._ip("-n", hub, "link", "set", "lan", "up")
        for i, member in enumerate(self.members):
            ns, port, link = self.name(member), "port%d" % i, "link%d" % i
            self._ip("-n", hub, "link", "add", port, "type", "veth", "peer", "name", link)
            self._ip("-n", hub, "link", "set", link, "netns", ns)
            self._ip("-n", hub, "link", "set", port, "master", "lan", "up")
            self._ip("-n", ns, "link", "set", link, "name", "eth0")
            self._ip("-n", ns, "addr", "add", self.address(member) + "/24", "dev", "eth0")
            self._ip("-n", ns, "link", "set", "eth0", "up")
            self._ip("-n", ns, "route", "add", "default", "via", self.address(self.HUB))
        return self

    def remove(self):
        for member in [self.HUB] + self.members:
            subprocess.run(["ip", "netns", "del", self.name(member)], capture_output=True)


class Peers:
    """The stand-in of the operator's services and one program per user, each in its own home,
    logging in automatically, each user a friend of every other (the set-up of tools/twopeers.sh).

        with Peers(build, artefacts, ["alice", "bob"]) as peers:
            alice = peers.driver("alice")
            ...

    On an exception the screen, each program's windows, every log and each program's output are
    kept in `artefacts`; at the end every process started is ended."""

    def __init__(self, build, artefacts, users=("alice", "bob"), splash_ms=500, keep_work=False, env=None,
                 standin_args=(), one_lan=True, share=False, lan_namespaces=False, deferred=()):
        """standin_args: more options of the stand-in (--direct, --passive USER); one_lan: the
        programs hear each other's LAN announcements (else each announces to a port of its own);
        share: each home shares a folder of a few files with its friends ("Shared by USER");
        lan_namespaces: each program runs in a network namespace of its own, all on one LAN with
        the stand-in (NamespaceLan): they announce themselves with their LAN address to the
        broadcast address, as on a real LAN (one_lan is then moot). Needs root:
        NamespaceLan.unavailable() says whether it can be had.
        deferred: users whose homes are made and known to the services, but whose programs are not
        started with the others (start_program starts one later)."""
        self.build = os.path.abspath(build)
        self.artefacts = os.path.abspath(artefacts)
        self.users = list(users)
        self.splash_ms = splash_ms
        self.keep_work = keep_work or bool(os.environ.get("QV_KEEP_WORK"))
        self.extra_env = dict(env or {})
        self.standin_args = list(standin_args)
        self.one_lan = one_lan
        self.share = share
        self.lan = NamespaceLan(self.users) if lan_namespaces else None
        self.standin_host = self.lan.address(NamespaceLan.HUB) if self.lan else "127.0.0.1"
        self.deferred = set(deferred)
        self.program = os.path.join(self.build, "desktop", "quorvel")
        self.work = tempfile.mkdtemp(prefix="quorvel-e2e.")
        self.procs = {}
        self.drivers = {}
        self.standin = None
        self.port = _free_port()
        self.lan_port = _free_port()
        self.own_lan_ports = {}
        self.directory = "http://%s:%d/soap/index.xml" % (self.standin_host, self.port)
        # Each program its own peer port, named by a URL directory of its own: two programs on one
        # machine that both started from the same port would find each other's server there.
        self.peer_ports = _peer_ports(len(self.users))

    # --- homes ---

    def home(self, user):
        return os.path.join(self.work, user)

    def home_env(self, user):
        home = self.home(user)
        env = {k: v for k, v in os.environ.items() if k not in ("QUORVEL_TEST_DRIVER", "SESSION_MANAGER")}
        env.update(
            HOME=home,
            XDG_DATA_HOME=os.path.join(home, "data"),
            XDG_CONFIG_HOME=os.path.join(home, "config"),
            XDG_STATE_HOME=os.path.join(home, "state"),
            XDG_RUNTIME_DIR=os.path.join(home, "run"),
            # The home's own session bus, where none runs: libdbus does not try to start one.
            DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(home, "run", "bus"),
            QUORVEL_MACHINE_HIVE=os.path.join(home, "machine.reg"),
        )
        return env

    def log_path(self, user):
        return os.path.join(self.home(user), "state", "quorvel", "quorvel.log")

    def log_text(self, user):
        try:
            with open(self.log_path(user), encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def shared_folder(self, user):
        return os.path.join(self.home(user), "Shared by " + user)

    @staticmethod
    def machine_id(user):
        return "%08X" % zlib.crc32(user.encode())

    def _make_home(self, user):
        run = os.path.join(self.home(user), "run")
        os.makedirs(run)
        os.chmod(run, 0o700)
        directory = "http://%s:%d/%s/soap/index.xml" % (self.standin_host, self.port, user)
        args = [os.path.join(self.build, "tools", "quorvel-demohome"), directory, user, user + "pw",
                self.machine_id(user)]
        for other in self.users:
            if other != user:
                args += ["--friend", other]
        args.append("--roll-up-actions")
        if self.share:
            args += ["--share", self.shared_folder(user)]
        out = subprocess.run(args, env=self.home_env(user), check=True, capture_output=True, text=True,
                             timeout=120).stdout
        keys = [line[4:] for line in out.splitlines() if line.startswith("key ")]
        if not keys:
            raise RuntimeError("quorvel-demohome printed no key for %s: %s" % (user, out))
        return keys[0]

    # --- processes ---

    def start(self):
        keys = {user: self._make_home(user) for user in self.users}
        args = [os.path.join(self.build, "tools", "quorvel-standin"), "--port", str(self.port), *self.standin_args]
        if self.lan:
            self.lan.create()
            args = self.lan.command(NamespaceLan.HUB, args + ["--address", self.standin_host])
        for user, peer_port in zip(self.users, self.peer_ports):
            args += ["--member", "%s,%s,%s@example.org,%s" % (user, self.machine_id(user), user, keys[user])]
            args += ["--directory", "%s=%d" % (user, peer_port)]
        out = open(os.path.join(self.work, "standin.out"), "wb")
        self.standin = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        wait_for(lambda: b"listening" in open(os.path.join(self.work, "standin.out"), "rb").read(), 10,
                 "the stand-in to listen")
        for user in self.users:
            if user not in self.deferred:
                self.start_program(user)
        return self

    def start_program(self, user, extra_args=("--debug-log",)):
        """Starts (or starts again) one user's program and connects to its driver."""
        sock = os.path.join(self.work, user + ".sock")
        if os.path.exists(sock):
            os.unlink(sock)
        env = self.home_env(user)
        if not self.lan:
            lan_port = self.lan_port if self.one_lan else self.own_lan_ports.setdefault(user, _free_port())
            env["QUORVEL_LAN_BROADCAST"] = "127.0.0.1:%d" % lan_port
        env["QUORVEL_TEST_DRIVER"] = sock
        if self.splash_ms is not None:
            env["QUORVEL_SPLASH_MS"] = str(self.splash_ms)
        env.update(self.extra_env)
        out = open(os.path.join(self.work, user + ".out"), "ab")
        command = [self.program, *extra_args]
        if self.lan:
            command = self.lan.command(user, command)  # ip execs the program: its pid is the program's
        self.procs[user] = subprocess.Popen(command, env=env, stdout=out,
                                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                            start_new_session=True)
        driver = Driver(sock, user)
        self.drivers[user] = driver
        try:
            driver.connect(timeout=60)
        except WaitTimeout:
            if self.procs[user].poll() is not None:
                raise RuntimeError("%s's program ended at start (exit %s)" % (user, self.procs[user].returncode))
            raise
        return driver

    def driver(self, user):
        return self.drivers[user]

    def stop_program(self, user, sig=signal.SIGTERM, timeout=60):
        """Ends one program (SIGTERM: the session's way); returns its exit code."""
        proc = self.procs[user]
        self.drivers[user].close()
        if proc.poll() is None:
            proc.send_signal(sig)
        try:
            return proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            raise

    # --- evidence ---

    def keep_evidence(self, label="failure"):
        """The screen, each program's windows, the logs and outputs, into the artefacts folder."""
        os.makedirs(self.artefacts, exist_ok=True)
        screen = os.path.join(self.artefacts, label + "-screen.png")
        grabbed = False
        for user, driver in self.drivers.items():
            if self.procs[user].poll() is not None:
                continue  # ended (or killed by the check): nothing to grab, nothing to wait for
            try:
                if not grabbed:
                    driver.grab(screen)
                    grabbed = True
                for i, window in enumerate(driver.windows()):
                    name = "%s-%s-%d-%s.png" % (label, user, i, window["objectName"] or "window")
                    driver.grab(os.path.join(self.artefacts, name), path=window["objectName"] or None,
                                title="^%s$" % re.escape(window["windowTitle"]))
            except (DriverError, OSError, WaitTimeout) as error:
                print("could not grab %s's windows: %s" % (user, error))
        if not grabbed and os.environ.get("DISPLAY"):
            subprocess.run(["import", "-window", "root", screen], capture_output=True, timeout=30)
        for user in self.users:
            folder = os.path.join(self.home(user), "state", "quorvel")
            for name in os.listdir(folder) if os.path.isdir(folder) else []:
                shutil.copy(os.path.join(folder, name), os.path.join(self.artefacts, "%s-%s" % (user, name)))
        for name in os.listdir(self.work):
            if name.endswith(".out"):
                shutil.copy(os.path.join(self.work, name), os.path.join(self.artefacts, name))

    def stop_all(self):
        for driver in self.drivers.values():
            driver.close()
        procs = list(self.procs.values()) + ([self.standin] if self.standin else [])
        for proc in procs:
            if proc.poll() is None:
                proc.terminate()
        deadline = time.monotonic() + 30
        for proc in procs:
            try:
                proc.wait(max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        if self.lan:
            self.lan.remove()
        if not self.keep_work:
            shutil.rmtree(self.work, ignore_errors=True)
        else:
            print("work folder kept: %s" % self.work)

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.keep_evidence("start")
            self.stop_all()
            raise

    def __exit__(self, kind, value, trace):
        if kind is not None:
            try:
                self.keep_evidence()
            finally:
                self.stop_all()
        else:
            self.stop_all()
        return False



# --- offline messages and the inbox ---


def leave_offline_message(sender, friend, text):
    """sender leaves friend, whose program is not running, a message in the offline message
    window; raises when it is not sent."""
    sender.click("QuorvelFrm/qvContacts", item=friend)
    sender.wait_window("HoverFrm", title="^Quorvel - %s$" % re.escape(friend), timeout=10)
    sender.click("HoverFrm/qvActions", item="Offline Message")
    sender.wait_window("QVOfflineMessageFrm", timeout=20)
    sender.wait_text("QVOfflineMessageFrm/lblChatFriends1", friend, timeout=10)
    sender.type(text, path="QVOfflineMessageFrm/mmoMessage")
    sender.wait_for(lambda: sender.find("QVOfflineMessageFrm/btnSendMessage").get("enabled"), 10,
                    "Send message to be enabled")
    sender.click("QVOfflineMessageFrm/btnSendMessage")

    def sent():
        status = sender.find("QVOfflineMessageFrm/lblSendStatus").get("text") or ""
        if "could not" in status:
            raise AssertionError("%s's offline message was not sent: %s" % (sender.name, status))
        return status.startswith("Message sent.")

    wait_for(sent, 60, "%s's offline message to be sent" % sender.name)
    sender.click("QVOfflineMessageFrm/btnClose")


def main_action(driver, caption):
    """Chooses an action of the main window's "I Want To ..." panel, unrolled first when rolled up."""

    def shown():
        # Rolled up, the panel is its caption band alone (the list keeps its size below it).
        panel = driver.find("QuorvelFrm/panelIWantTo")["geometry"]
        actions = driver.find("QuorvelFrm/qvActions")["geometry"]
        return actions["y"] + actions["h"] <= panel["y"] + panel["h"]

    if not shown():
        driver.click("QuorvelFrm/panelIWantTo", x=20, y=5)
        driver.wait_for(shown, 10, "the \"I Want To ...\" panel to unroll")
    driver.click("QuorvelFrm/qvActions", item=caption)


def inbox_shows(reader, sender, text, timeout=90):
    """reader's inbox lists a message from sender whose text is text; the inbox is closed again."""
    reader.click("QuorvelFrm/pnlMessages")
    reader.wait_window("MessageViewerFrm", timeout=20)
    # The poller fetches new messages at log-on; the inbox reloads when the messages button changes.
    reader.wait_item("MessageViewerFrm/listVMessageHeaders", sender, timeout=timeout)
    reader.click("MessageViewerFrm/listVMessageHeaders", item=sender)
    reader.wait_text("MessageViewerFrm/lblContent", lambda shown: shown == text, timeout=10)
    reader.type(keys=["Escape"], path="MessageViewerFrm/listVMessageHeaders")
    reader.wait_gone("MessageViewerFrm", timeout=10)


# --- pictures ---


def read_png(file):
    """The pixels of a PNG as saved by the program's grab (8 bits a channel, RGB or RGBA, not
    interlaced): (width, height, rows), each row a list of (r, g, b)."""
    import struct

    with open(file, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s is no PNG" % file)
    pos, chunks, header = 8, [], None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks.append(body)
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    channels = {2: 3, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace:
        raise ValueError("%s: unsupported PNG (depth %d, colour type %d)" % (file, depth, colour))
    raw = zlib.decompress(b"".join(chunks))
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def png_region_share(file, x, y, w, h, test):
    """The share (0..1) of the pixels of a region of a PNG for which test((r, g, b)) is true; the
    region is clipped to the picture."""
    width, height, rows = read_png(file)
    hits = total = 0
    for row in rows[max(0, y):min(height, y + h)]:
        for pixel in row[max(0, x):min(width, x + w)]:
            total += 1
            hits += bool(test(pixel))
    return hits / total if total else 0.0
