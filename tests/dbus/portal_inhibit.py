'''The desktop portal's session inhibitor, for python-dbusmock

Inhibit() exports a Request object at the handle it returns, as the portal
does, and gives its backend's verdict in that object's Response signal: 0,
and the inhibition lasts until Close() is called on that object or its
caller leaves the bus; anything else, and nothing is held. The verdict is
sent before the call's answer, so a caller that watches for it only once
answered never sees it.

Inhibitions() on the mock interface lists the inhibitions held, each as
(window, flags, reason); Released() those ended by Close(), in the order they
ended; Asked() how many times Inhibit() was called. Whether a caller is
still on the bus is asked when Inhibitions() is called, so an inhibition
whose caller has gone is never listed, nor counted as released.

Parameters:
  without_inhibit (a boolean, default false): answers Inhibit() as a portal
    without an inhibit backend does: the interface is unknown.
  response (default 0): the verdict, or null for none at all, as from a
    backend that never answers.
  handle (default "token"): where the request is, "token" as the portal
    names it (the caller's unique name and its handle_token), "own" after a
    token of the portal's own instead, "elsewhere" at a path of the portal's
    choosing outside the caller's folder, as portals before 0.9 did; then the
    verdict is sent once the caller has subscribed to that path, not before.
  never_answer (a boolean, default false): Inhibit() is never answered.
'''

import itertools

import dbus
import dbus.lowlevel
from gi.repository import GLib

import dbusmock
from dbusmock import MOCK_IFACE

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.Inhibit'
REQUEST_IFACE = 'org.freedesktop.portal.Request'
SYSTEM_BUS = False

settings = {'without_inhibit': False, 'response': 0, 'handle': 'token', 'never_answer': False}
# handle -> (caller's unique name, (window, flags, reason))
held = {}
released = []
# Requests at paths of the portal's choosing, answered once their caller
# subscribes: handle -> (caller's unique name, inhibition).
awaiting_subscription = {}
# Inhibit() calls never answered, kept so that they stay unanswered.
unanswered = []
counter = {'asked': 0}
tokens = itertools.count(1)


def load(mock, parameters):
    settings['without_inhibit'] = bool(parameters.get('without_inhibit', False))
    settings['response'] = parameters.get('response', 0)
    settings['handle'] = str(parameters.get('handle', 'token'))
    settings['never_answer'] = bool(parameters.get('never_answer', False))
    if settings['handle'] == 'elsewhere':
        mock.connection.add_match_string_non_blocking(
            "eavesdrop='true',type='method_call',interface='org.freedesktop.DBus',member='AddMatch'")
        mock.connection.add_message_filter(on_subscription)


def close(handle):
    def close_request(_):
        if handle in held:
            released.append(held.pop(handle)[1])
        dbusmock.get_object(MAIN_OBJ).RemoveObject(handle)
    return close_request


def give_verdict(handle, caller, inhibition):
    code = settings['response']
    if code is None:
        return
    dbusmock.get_object(handle).EmitSignal(REQUEST_IFACE, 'Response', 'ua{sv}',
                                           [dbus.UInt32(code), dbus.Dictionary({}, signature='sv')])
    if code == 0:
        held[handle] = (caller, inhibition)
    else:
        dbusmock.get_object(MAIN_OBJ).RemoveObject(handle)


def verdict_later(handle, caller, inhibition):
    give_verdict(handle, caller, inhibition)
    return False


def on_subscription(_, message):
    # The bus has taken the caller's match when its copy reaches us, so a
    # signal sent now reaches the caller.
    if message.get_member() == 'AddMatch' and message.get_interface() == 'org.freedesktop.DBus':
        rule = str(message.get_args_list()[0])
        for handle, (caller, inhibition) in list(awaiting_subscription.items()):
            if caller == message.get_sender() and f"path='{handle}'" in rule:
                del awaiting_subscription[handle]
                GLib.idle_add(verdict_later, handle, caller, inhibition)
    # Every message passes here, the mock's own calls too.
    return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED


@dbus.service.method(MAIN_IFACE, in_signature='sua{sv}', out_signature='o', sender_keyword='sender',
                     async_callbacks=('reply', 'fail'))
def Inhibit(self, window, flags, options, sender, reply, fail):
    counter['asked'] += 1
    if settings['without_inhibit']:
        fail(dbus.exceptions.DBusException(f'No such interface "{MAIN_IFACE}"',
                                           name='org.freedesktop.DBus.Error.UnknownInterface'))
        return
    if settings['never_answer']:
        unanswered.append((reply, fail))
        return
    folder = f'{MAIN_OBJ}/request/{sender[1:].replace(".", "_")}'
    if settings['handle'] == 'elsewhere':
        handle = f'{MAIN_OBJ}/request/old{next(tokens)}'
    elif settings['handle'] == 'own':
        handle = f'{folder}/portal{next(tokens)}'
    else:
        handle = f'{folder}/{options.get("handle_token", f"qmx{next(tokens)}")}'
    self.AddObject(handle, REQUEST_IFACE, {}, [('Close', '', '', close(handle))])
    inhibition = (window, dbus.UInt32(flags), str(options.get('reason', '')))
    if settings['handle'] == 'elsewhere':
        awaiting_subscription[handle] = (sender, inhibition)
    else:
        give_verdict(handle, sender, inhibition)
    reply(dbus.ObjectPath(handle))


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


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='u')
def Asked(_):
    return dbus.UInt32(counter['asked'])
