#!/usr/bin/env python3
"""A desktop's RemoteDesktop backend (org.freedesktop.impl.portal.RemoteDesktop)
for the distribution's real xdg-desktop-portal frontend, on a private bus.

The frontend checks the client's calls (session ownership, the session's
state, the options it passes on) and forwards them here; this backend grants
the keyboard at once, as a user allowing the dialog would, and records the
keystrokes it is asked to post, which the tests read back.
"""
import argparse
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

from dbus_values import plain

IMPL_PATH = "/org/freedesktop/portal/desktop"
REMOTE = "org.freedesktop.impl.portal.RemoteDesktop"
SESSION = "org.freedesktop.impl.portal.Session"
CONTROL = "org.orlavo.test.Backend"
KEYBOARD = 1


class Session(dbus.service.Object):
    def __init__(self, bus, path, backend):
        super().__init__(bus, path)
        self.backend = backend
        self.path = path

    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        self.backend.record("Session.Close", self.path)
        self.remove_from_connection()

    @dbus.service.signal(SESSION, signature="")
    def Closed(self):
        pass


class Backend(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, IMPL_PATH)
        self.bus = bus
        self.calls = []
        self.sessions = {}

    def record(self, method, *args):
        self.calls.append({"method": method, "args": [plain(a) for a in args]})

    @dbus.service.method(REMOTE, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, handle, session_handle, app_id, options):
        self.record("CreateSession", session_handle, app_id, options)
        self.sessions[str(session_handle)] = Session(self.bus, str(session_handle), self)
        return dbus.UInt32(0), dbus.Dictionary({}, signature="sv")

    @dbus.service.method(REMOTE, in_signature="oosa{sv}", out_signature="ua{sv}")
    def SelectDevices(self, handle, session_handle, app_id, options):
        self.record("SelectDevices", session_handle, app_id, options)
        return dbus.UInt32(0), dbus.Dictionary({}, signature="sv")

    @dbus.service.method(REMOTE, in_signature="oossa{sv}", out_signature="ua{sv}")
    def Start(self, handle, session_handle, app_id, parent_window, options):
        self.record("Start", session_handle, app_id, parent_window, options)
        return dbus.UInt32(0), dbus.Dictionary({"devices": dbus.UInt32(KEYBOARD)}, signature="sv")

    @dbus.service.method(REMOTE, in_signature="oa{sv}iu", out_signature="")
    def NotifyKeyboardKeysym(self, session_handle, options, keysym, state):
        self.record("NotifyKeyboardKeysym", session_handle, options, keysym, state)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface != REMOTE:
            return dbus.Dictionary({}, signature="sv")
        return dbus.Dictionary({"AvailableDeviceTypes": dbus.UInt32(KEYBOARD), "version": dbus.UInt32(1)},
                               signature="sv")

    @dbus.service.method(CONTROL, in_signature="", out_signature="s")
    def Calls(self):
        return json.dumps(self.calls)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--name", required=True)
    options = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(options.address)
    Backend(bus)
    bus.request_name(options.name)
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    sys.exit(main())
