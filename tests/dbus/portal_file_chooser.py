'''The desktop portal's file chooser, for python-dbusmock

OpenFile() exports a Request object at the handle it returns, named as the
portal names it (the caller's unique name and the handle_token option), and
answers on it with the Response signal once the call has returned.

Parameters: answer (a string, default "chosen"): "chosen" answers code 0
with the uri parameter in "uris", "cancelled" code 1, "failed" code 2,
"never" not at all, and "refused" refuses the call itself as a portal
without a file chooser backend does.

Calls() on the mock interface lists the calls received, each as (parent
window, title, filter name, the filter's globs joined by ' ', current folder
with each NUL byte written as \\0, modal, handle token).
'''

import dbus
from gi.repository import GLib

import dbusmock
from dbusmock import MOCK_IFACE

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.FileChooser'
REQUEST_IFACE = 'org.freedesktop.portal.Request'
SYSTEM_BUS = False

settings = {'answer': 'chosen', 'uri': ''}
calls = []


def load(_, parameters):
    settings['answer'] = str(parameters.get('answer', 'chosen'))
    settings['uri'] = str(parameters.get('uri', ''))


def respond(handle):
    results = {}
    code = {'chosen': 0, 'cancelled': 1}.get(settings['answer'], 2)
    if code == 0:
        results['uris'] = dbus.Array([settings['uri']], signature='s')
    dbusmock.get_object(handle).EmitSignal(REQUEST_IFACE, 'Response', 'ua{sv}',
                                           [dbus.UInt32(code), dbus.Dictionary(results, signature='sv')])
    return False


@dbus.service.method(MAIN_IFACE, in_signature='ssa{sv}', out_signature='o', sender_keyword='sender')
def OpenFile(self, parent, title, options, sender):
    if settings['answer'] == 'refused':
        raise dbus.exceptions.DBusException(f'No such interface "{MAIN_IFACE}"',
                                            name='org.freedesktop.DBus.Error.UnknownMethod')
    filters = options.get('filters', [])
    name, globs = (str(filters[0][0]), ' '.join(str(g) for _, g in filters[0][1])) if filters else ('', '')
    folder = bytes(options.get('current_folder', b'')).decode('utf-8', 'replace').replace('\0', '\\0')
    token = str(options.get('handle_token', ''))
    calls.append((str(parent), str(title), name, globs, folder, bool(options.get('modal', False)), token))
    handle = f'{MAIN_OBJ}/request/{sender[1:].replace(".", "_")}/{token}'
    self.AddObject(handle, REQUEST_IFACE, {}, [])
    if settings['answer'] != 'never':
        GLib.idle_add(respond, handle)
    return dbus.ObjectPath(handle)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(sssssbs)')
def Calls(_):
    return dbus.Array(calls, signature='(sssssbs)')
