#!/usr/bin/env python3
"""A stand-in for xdg-desktop-portal on a private session bus.

It answers the GlobalShortcuts, RemoteDesktop, Clipboard and host Registry
calls the way the desktops do (Request objects answered by a Response
signal), records every call, and takes orders from the tests through the
org.orlavo.test.MockPortal interface: emit Activated, change shortcuts,
offer a clipboard, ask for Orlavo's clipboard, close a session.

The awkward parts of the real portals are modelled too:
- the registry refuses an application ID without an installed desktop file,
  and a connection that already made portal calls (the frontend has then
  fixed its application);
- the frontend (1.17 and later) fails SelectDevices for a restore token that
  is not a UUID; a 1.16 frontend (--frontend 1.16) drops persist_mode and
  restore_token, so Start returns no token;
- GNOME announces the clipboard's current owner just after Start answers;
- KDE (--desktop kde) answers the first BindShortcuts of a new shortcut with
  an empty list, after ShortcutsChanged has told its keys;
- a session the desktop closed, or one of a portal that restarted, refuses
  further calls;
- the session bus starts the portal for the first call that names it
  (--activated: started by the bus, as the real one is);
- a portal slow to start (--claim-after FILE): the real frontend connects,
  then looks for its backends, each of which can take the 25 s a D-Bus
  activation may last when it fails, and takes its name only then; the bus
  holds every call that names the portal meanwhile.
"""
import argparse
import json
import os
import re
import sys

import dbus
import dbus.lowlevel
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

from dbus_values import plain

PORTAL_PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REMOTE = "org.freedesktop.portal.RemoteDesktop"
CLIPBOARD = "org.freedesktop.portal.Clipboard"
REGISTRY = "org.freedesktop.host.portal.Registry"
CONTROL = "org.orlavo.test.MockPortal"


class RemoteDesktopCreation(dbus.service.Object):
    """CreateSession of the RemoteDesktop interface. dbus-python finds a method
    by name along the class hierarchy, so the GlobalShortcuts method of the
    same name lives in the subclass and this one here."""

    @dbus.service.method(REMOTE, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        return self._create_session(REMOTE, options, sender)


class Portal(RemoteDesktopCreation):
    def __init__(self, bus, options):
        super().__init__(bus, PORTAL_PATH)
        self.bus = bus
        self.options = options
        self.calls = []
        self.counter = 0
        self.sessions = {}           # path -> kind
        self.shortcuts = {}          # session -> [(id, props)]
        self.clipboard_offer = {}    # mime -> bytes, what "another program" put on the clipboard
        self.transfers = {}          # serial -> (mime, read fd)
        self.received = {}           # mime -> text Orlavo served
        self.callers = set()         # senders that made a portal call, so the registry is closed to them
        self.bound_ids = set()       # shortcut IDs bound once (KDE asks only for new ones)

    def called_by(self, sender):
        self.callers.add(str(sender))

    def check_session(self, session):
        if str(session) not in self.sessions:
            raise dbus.exceptions.DBusException("Invalid session", name="org.freedesktop.DBus.Error.AccessDenied")

    def record(self, method, *args):
        self.calls.append({"method": method, "args": [plain(a) for a in args]})

    def handle(self, sender, kind, token):
        return "%s/%s/%s/%s" % (PORTAL_PATH, kind, sender[1:].replace(".", "_"), token)

    def respond(self, request_path, code, results):
        def emit():
            message = dbus.lowlevel.SignalMessage(request_path, "org.freedesktop.portal.Request", "Response")
            message.append(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"), signature="ua{sv}")
            self.bus.send_message(message)
            return False
        GLib.idle_add(emit)

    def new_session(self, sender, options, kind):
        token = options.get("session_handle_token", "s%d" % self.counter)
        path = self.handle(sender, "session", token)
        self.sessions[path] = kind
        Session(self.bus, path, self)
        return path

    def request(self, sender, options):
        return self.handle(sender, "request", options["handle_token"])

    # --- host registry and properties
    @dbus.service.method(REGISTRY, in_signature="sa{sv}", out_signature="", sender_keyword="sender")
    def Register(self, app_id, options, sender=None):
        if self.options.no_registry:
            raise dbus.exceptions.DBusException("no such interface", name="org.freedesktop.DBus.Error.UnknownInterface")
        self.record("Register", app_id, options)
        if str(sender) in self.callers:
            raise dbus.exceptions.DBusException("Connection already associated with an application ID",
                                                name="org.freedesktop.portal.Error.Failed")
        if not desktop_file_installed(str(app_id)):
            # The frontend looks the ID up as GLib does ("App info not found").
            raise dbus.exceptions.DBusException("Can't create registered app",
                                                name="org.freedesktop.portal.Error.Failed")
        self.callers.add(str(sender))
        self.record("Registered", app_id)

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        versions = {SHORTCUTS: 1, REMOTE: 2, CLIPBOARD: self.options.clipboard_version}
        if name != "version" or not versions.get(interface):
            raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")
        return dbus.UInt32(versions[interface])

    # --- GlobalShortcuts
    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        # Both portals name this method alike; the interface tells them apart.
        return self._create_session(SHORTCUTS, options, sender)

    def _create_session(self, interface, options, sender):
        self.record(interface + ".CreateSession", options)
        self.called_by(sender)
        self.counter += 1
        request = self.request(sender, options)
        if interface == REMOTE and self.options.create_response != 0:
            self.respond(request, self.options.create_response, {})
            return dbus.ObjectPath(request)
        session = self.new_session(sender, options, interface)
        self.respond(request, 0, {"session_handle": dbus.String(session)})
        return dbus.ObjectPath(request)

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent_window, options, sender=None):
        self.record("BindShortcuts", session, shortcuts, parent_window, options)
        self.called_by(sender)
        self.check_session(session)
        request = self.request(sender, options)
        if self.options.bind_response != 0:
            self.respond(request, self.options.bind_response, {})
            return dbus.ObjectPath(request)
        bound = []
        for shortcut_id, props in shortcuts:
            trigger = self.options.trigger_description or str(props.get("preferred_trigger", ""))
            bound.append(dbus.Struct((shortcut_id, dbus.Dictionary(
                {"description": props["description"], "trigger_description": dbus.String(trigger)},
                signature="sv")), signature="sa{sv}"))
        self.shortcuts[str(session)] = bound
        new_ids = {str(shortcut_id) for shortcut_id, _ in shortcuts} - self.bound_ids
        self.bound_ids |= new_ids
        if self.options.desktop == "kde" and new_ids:
            # KDE 5.27: the keys arrive by ShortcutsChanged, the answer lists none.
            self.ShortcutsChanged(session, dbus.Array(bound, signature="(sa{sv})"))
            self.respond(request, 0, {"shortcuts": dbus.Array([], signature="(sa{sv})")})
        else:
            self.respond(request, 0, {"shortcuts": dbus.Array(bound, signature="(sa{sv})")})
        return dbus.ObjectPath(request)

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Deactivated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature="oa(sa{sv})")
    def ShortcutsChanged(self, session, shortcuts):
        pass

    # --- RemoteDesktop (CreateSession is told apart by its interface)
    @dbus.service.method(REMOTE, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectDevices(self, session, options, sender=None):
        self.record("SelectDevices", session, options)
        self.called_by(sender)
        self.check_session(session)
        if self.options.frontend == "1.16":
            # The 1.16 frontend passes "types" on and drops everything else.
            options = {k: v for k, v in options.items() if k in ("types", "handle_token")}
        token = options.get("restore_token")
        if token is not None and not UUID.match(str(token)):
            raise dbus.exceptions.DBusException("Restore token is not a valid UUID string",
                                                name="org.freedesktop.portal.Error.InvalidArgument")
        self.sessions[str(session) + ":persist"] = int(options.get("persist_mode", 0))
        request = self.request(sender, options)
        self.respond(request, 0, {})
        return dbus.ObjectPath(request)

    @dbus.service.method(REMOTE, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, session, parent_window, options, sender=None):
        self.record("Start", session, parent_window, options)
        self.called_by(sender)
        self.check_session(session)
        request = self.request(sender, options)
        if self.options.start_response < 0:
            return dbus.ObjectPath(request)  # the dialog is never answered
        if self.options.start_response != 0:
            self.respond(request, self.options.start_response, {})
            return dbus.ObjectPath(request)
        self.counter += 1
        results = {"devices": dbus.UInt32(1)}
        if self.sessions.get(str(session) + ":persist"):
            results["restore_token"] = dbus.String("00000000-0000-4000-8000-%012d" % self.counter)
        clipboard = bool(self.sessions.get(str(session) + ":clipboard"))
        if clipboard:
            results["clipboard_enabled"] = dbus.Boolean(True)
        self.sessions[str(session) + ":started"] = True
        self.respond(request, 0, results)
        if clipboard and self.clipboard_offer and not self.options.quiet_owner:
            # mutter announces the current owner as the clipboard is enabled,
            # and GNOME relays it just after the Start answer.
            GLib.idle_add(lambda: self.announce_owner(str(session)) and False)
        return dbus.ObjectPath(request)

    def announce_owner(self, session):
        self.SelectionOwnerChanged(dbus.ObjectPath(session), dbus.Dictionary(
            {"mime_types": dbus.Array(list(self.clipboard_offer), signature="s"),
             "session_is_owner": dbus.Boolean(False)}, signature="sv"))

    @dbus.service.method(REMOTE, in_signature="oa{sv}iu", out_signature="")
    def NotifyKeyboardKeysym(self, session, options, keysym, state):
        self.record("NotifyKeyboardKeysym", session, options, keysym, state)
        self.check_session(session)
        if not self.sessions.get(str(session) + ":started"):
            raise dbus.exceptions.DBusException("Session is not started", name="org.freedesktop.DBus.Error.AccessDenied")

    # --- Clipboard
    @dbus.service.method(CLIPBOARD, in_signature="oa{sv}", out_signature="")
    def RequestClipboard(self, session, options):
        self.record("RequestClipboard", session, options)
        self.sessions[str(session) + ":clipboard"] = True

    @dbus.service.method(CLIPBOARD, in_signature="oa{sv}", out_signature="")
    def SetSelection(self, session, options):
        self.record("SetSelection", session, options)
        self.clipboard_offer = {}
        self.received = {}

    @dbus.service.method(CLIPBOARD, in_signature="ou", out_signature="h")
    def SelectionWrite(self, session, serial):
        self.record("SelectionWrite", session, serial)
        mime, _ = self.transfers[int(serial)]
        read_end, write_end = os.pipe()
        self.transfers[int(serial)] = (mime, read_end)
        fd = dbus.types.UnixFd(write_end)
        os.close(write_end)
        return fd

    @dbus.service.method(CLIPBOARD, in_signature="oub", out_signature="")
    def SelectionWriteDone(self, session, serial, success):
        self.record("SelectionWriteDone", session, serial, success)
        mime, read_end = self.transfers.pop(int(serial))
        data = b""
        while True:
            chunk = os.read(read_end, 65536)
            if not chunk:
                break
            data += chunk
        os.close(read_end)
        if success:
            self.received[mime] = data.decode("utf-8", "replace")

    @dbus.service.method(CLIPBOARD, in_signature="os", out_signature="h")
    def SelectionRead(self, session, mime):
        self.record("SelectionRead", session, mime)
        if mime not in self.clipboard_offer:
            raise dbus.exceptions.DBusException("no such type", name="org.freedesktop.portal.Error.Failed")
        read_end, write_end = os.pipe()
        os.write(write_end, self.clipboard_offer[mime])
        os.close(write_end)
        fd = dbus.types.UnixFd(read_end)
        os.close(read_end)
        return fd

    @dbus.service.signal(CLIPBOARD, signature="oa{sv}")
    def SelectionOwnerChanged(self, session, options):
        pass

    @dbus.service.signal(CLIPBOARD, signature="osu")
    def SelectionTransfer(self, session, mime, serial):
        pass

    # --- orders from the tests
    @dbus.service.method(CONTROL, in_signature="", out_signature="s")
    def Calls(self):
        return json.dumps(self.calls)

    @dbus.service.method(CONTROL, in_signature="bs", out_signature="")
    def Press(self, activated, shortcut_id):
        for session, kind in list(self.sessions.items()):
            if kind == SHORTCUTS:
                signal = self.Activated if activated else self.Deactivated
                signal(dbus.ObjectPath(session), shortcut_id, dbus.UInt64(1234), dbus.Dictionary({}, signature="sv"))

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def ChangeTrigger(self, trigger):
        for session, bound in self.shortcuts.items():
            changed = [dbus.Struct((sid, dbus.Dictionary({"description": props["description"],
                                                          "trigger_description": dbus.String(trigger)},
                                                         signature="sv")), signature="sa{sv}")
                       for sid, props in bound]
            self.ShortcutsChanged(dbus.ObjectPath(session), dbus.Array(changed, signature="(sa{sv})"))

    @dbus.service.method(CONTROL, in_signature="a{ss}", out_signature="")
    def OfferClipboard(self, contents):
        """Another program takes the clipboard with these types and texts."""
        self.clipboard_offer = {str(k): str(v).encode("utf-8") for k, v in contents.items()}
        for session, kind in list(self.sessions.items()):
            if kind == REMOTE and self.sessions.get(session + ":started"):
                self.announce_owner(session)

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def Paste(self, mime):
        """A program pastes: the owning session is asked for `mime`."""
        for session, kind in self.sessions.items():
            if kind == REMOTE:
                self.counter += 1
                self.transfers[self.counter] = (str(mime), None)
                self.SelectionTransfer(dbus.ObjectPath(session), mime, dbus.UInt32(self.counter))

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def Sentinel(self, name):
        """A signal sent after everything ordered before it, for a client to wait on."""
        message = dbus.lowlevel.SignalMessage(PORTAL_PATH, CONTROL, "Sentinel")
        message.append(name, signature="s")
        self.bus.send_message(message)

    @dbus.service.method(CONTROL, in_signature="", out_signature="a{ss}")
    def Received(self):
        return dbus.Dictionary(self.received, signature="ss")

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def CloseSessions(self):
        """The desktop ends every session (the user stopped sharing)."""
        for session in [s for s in self.sessions if ":" not in s]:
            self.record("Closed", session)
            for key in [k for k in self.sessions if k.startswith(session)]:
                self.sessions.pop(key, None)
            message = dbus.lowlevel.SignalMessage(session, "org.freedesktop.portal.Session", "Closed")
            message.append(dbus.Dictionary({}, signature="sv"), signature="a{sv}")
            self.bus.send_message(message)


UUID = re.compile(r"^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$")


def desktop_file_installed(app_id):
    """Whether GLib would find app_id's desktop file in the XDG data folders."""
    home = os.environ.get("XDG_DATA_HOME") or os.path.join(os.environ.get("HOME", "/"), ".local/share")
    dirs = [home] + [d for d in (os.environ.get("XDG_DATA_DIRS") or "/usr/local/share:/usr/share").split(":") if d]
    return any(os.path.isfile(os.path.join(d, "applications", app_id + ".desktop")) for d in dirs)


class Session(dbus.service.Object):
    def __init__(self, bus, path, portal):
        super().__init__(bus, path)
        self.portal = portal
        self.path = path

    @dbus.service.method("org.freedesktop.portal.Session", in_signature="", out_signature="")
    def Close(self):
        self.portal.record("Session.Close", self.path)
        for key in [k for k in self.portal.sessions if k.startswith(self.path)]:
            self.portal.sessions.pop(key, None)
        self.remove_from_connection()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address")
    # Started by the bus for a call that named the portal: the bus's address
    # comes in the environment, and nobody reads "ready".
    parser.add_argument("--activated", action="store_true")
    parser.add_argument("--start-response", type=int, default=0)  # below 0: never answered
    parser.add_argument("--bind-response", type=int, default=0)
    parser.add_argument("--trigger-description", default="")
    parser.add_argument("--clipboard-version", type=int, default=0)
    parser.add_argument("--no-registry", action="store_true")
    parser.add_argument("--create-response", type=int, default=0)
    parser.add_argument("--frontend", default="1.20")
    parser.add_argument("--desktop", default="gnome")
    parser.add_argument("--quiet-owner", action="store_true")
    parser.add_argument("--started-file")  # written once the process runs
    parser.add_argument("--claim-after")   # the name is taken once this file exists
    options = parser.parse_args()

    DBusGMainLoop(set_as_default=True)
    loop = GLib.MainLoop()
    bus = dbus.bus.BusConnection(options.address or os.environ["DBUS_STARTER_ADDRESS"])
    # Ends with its bus, as the real portal does, even before it has a name.
    bus.call_on_disconnection(lambda connection: loop.quit())
    portal = Portal(bus, options)
    if options.started_file:
        open(options.started_file, "w").close()

    def claim():
        if options.claim_after and not os.path.exists(options.claim_after):
            return True  # asked again shortly
        bus.request_name("org.freedesktop.portal.Desktop")
        if not options.activated:
            print("ready", flush=True)
        return False

    if claim():
        GLib.timeout_add(20, claim)
    loop.run()


if __name__ == "__main__":
    sys.exit(main())
