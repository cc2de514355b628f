'''GNOME's session manager's inhibitors, for python-dbusmock

Inhibit() hands out a cookie; the inhibition lasts until Uninhibit() is
called with it or its caller leaves the bus, as with gnome-session.

Inhibitions() on the mock interface lists the inhibitions held, each as
(app_id, toplevel_xid, reason, flags); Released() those ended by Uninhibit(),
in the order they ended; Asked() how many times Inhibit() was called.
Whether a caller is still on the bus is asked when Inhibitions() is called,
so an inhibition whose caller has gone is never listed, nor counted as
released.
'''

import itertools

import dbus

from dbusmock import MOCK_IFACE

BUS_NAME = 'org.gnome.SessionManager'
MAIN_OBJ = '/org/gnome/SessionManager'
MAIN_IFACE = 'org.gnome.SessionManager'
SYSTEM_BUS = False

# cookie -> (caller's unique name, (app_id, toplevel_xid, reason, flags))
held = {}
released = []
counter = {'asked': 0}
cookies = itertools.count(1)


def load(_, parameters):
    # pylint: disable=unused-argument
    pass


@dbus.service.method(MAIN_IFACE, in_signature='susu', out_signature='u', sender_keyword='sender')
def Inhibit(_, app_id, toplevel_xid, reason, flags, sender):
    counter['asked'] += 1
    cookie = next(cookies)
    held[cookie] = (sender, (app_id, dbus.UInt32(toplevel_xid), reason, dbus.UInt32(flags)))
    return dbus.UInt32(cookie)


@dbus.service.method(MAIN_IFACE, in_signature='u', out_signature='')
def Uninhibit(_, cookie):
    if cookie not in held:
        raise dbus.exceptions.DBusException('Unable to uninhibit: Invalid cookie',
                                            name='org.gnome.SessionManager.GeneralError')
    released.append(held.pop(cookie)[1])


def on_bus(connection, name):
    return bool(connection.call_blocking('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                                         'NameHasOwner', 's', (name,)))


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(susu)')
def Inhibitions(self):
    for cookie in [cookie for cookie, (caller, _) in held.items() if not on_bus(self.connection, caller)]:
        del held[cookie]
    return dbus.Array([entry for _, entry in held.values()], signature='(susu)')


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(susu)')
def Released(_):
    return dbus.Array(released, signature='(susu)')


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='u')
def Asked(_):
    return dbus.UInt32(counter['asked'])
