'''The desktop portal's session inhibitor, for python-dbusmock

Inhibit() exports a Request object at the handle it returns, as the portal
does; the inhibition lasts until Close() is called on that object or its
caller leaves the bus.

Inhibitions() on the mock interface lists the inhibitions held, each as
(window, flags, reason); Released() those ended by Close(), in the order they
ended. Whether a caller is still on the bus is asked when Inhibitions() is
called, so an inhibition whose caller has gone is never listed, nor counted
as released.

Parameters: without_inhibit (a boolean, default false) answers Inhibit() as
a portal without an inhibit backend does: the interface is unknown.
'''

import itertools

import dbus

import dbusmock
from dbusmock import MOCK_IFACE

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.Inhibit'
REQUEST_IFACE = 'org.freedesktop.portal.Request'
SYSTEM_BUS = False

settings = {'without_inhibit': False}
# handle -> (caller's unique name, (window, flags, reason))
held = {}
released = []
tokens = itertools.count(1)


def load(_, parameters):
    settings['without_inhibit'] = bool(parameters.get('without_inhibit', False))


def close(handle):
    def close_request(_):
        released.append(held.pop(handle)[1])
        dbusmock.get_object(MAIN_OBJ).RemoveObject(handle)
    return close_request


@dbus.service.method(MAIN_IFACE, in_signature='sua{sv}', out_signature='o', sender_keyword='sender')
def Inhibit(self, window, flags, options, sender):
    if settings['without_inhibit']:
        raise dbus.exceptions.DBusException(f'No such interface "{MAIN_IFACE}"',
                                            name='org.freedesktop.DBus.Error.UnknownInterface')
    token = str(options.get('handle_token', f'qmx{next(tokens)}'))
    # As the portal names it: the caller's unique name without the colon,
    # its dots made underscores.
    handle = f'{MAIN_OBJ}/request/{sender[1:].replace(".", "_")}/{token}'
    self.AddObject(handle, REQUEST_IFACE, {}, [('Close', '', '', close(handle))])
    held[handle] = (sender, (window, dbus.UInt32(flags), str(options.get('reason', ''))))
    return dbus.ObjectPath(handle)


def on_bus(connection, name):
    return bool(connection.call_blocking('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                                         'NameHasOwner', 's', (name,)))


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(sus)')
def Inhibitions(self):
    for handle in [handle for handle, (caller, _) in held.items() if not on_bus(self.connection, caller)]:
        del held[handle]
        self.RemoveObject(handle)
    return dbus.Array([entry for _, entry in held.values()], signature='(sus)')


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(sus)')
def Released(_):
    return dbus.Array(released, signature='(sus)')
