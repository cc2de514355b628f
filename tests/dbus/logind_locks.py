'''logind's sleep and shutdown locks, for python-dbusmock

Inhibit() hands out the write end of a pipe, as logind does, and keeps the
read end: the lock is held while any copy of the write end is open.

Locks() on the mock interface lists the locks still held, each as (what, who,
why, mode). It looks at the read ends when it is called, rather than waiting
for the main loop to notice a hang-up, so a lock dropped before the call is
never listed.

Parameters: refuse_lid_switch (a boolean, default false) refuses, as logind
does a user it does not let hold the lid, every lock whose "what" names
handle-lid-switch.
'''

import os
import select

import dbus

from dbusmock import MOCK_IFACE

BUS_NAME = 'org.freedesktop.login1'
MAIN_OBJ = '/org/freedesktop/login1'
MAIN_IFACE = 'org.freedesktop.login1.Manager'
SYSTEM_BUS = True

# (read end, (what, who, why, mode)) for each lock handed out and not yet seen dropped.
locks = []

settings = {'refuse_lid_switch': False}


def load(_, parameters):
    settings['refuse_lid_switch'] = bool(parameters.get('refuse_lid_switch', False))


@dbus.service.method(MAIN_IFACE, in_signature='ssss', out_signature='h')
def Inhibit(_, what, who, why, mode):
    if settings['refuse_lid_switch'] and 'handle-lid-switch' in what.split(':'):
        raise dbus.exceptions.DBusException('Access denied to the lid switch',
                                            name='org.freedesktop.DBus.Error.AccessDenied')
    read_end, write_end = os.pipe()
    locks.append((read_end, (what, who, why, mode)))
    # UnixFd takes a copy of its own, closed once the answer is sent, so the
    # caller's copy is the only one left.
    handed_out = dbus.types.UnixFd(write_end)
    os.close(write_end)
    return handed_out


def dropped(read_end):
    # Nobody writes into the pipe: any event on the read end is the hang-up.
    poller = select.poll()
    poller.register(read_end, select.POLLIN)
    return bool(poller.poll(0))


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(ssss)')
def Locks(_):
    for entry in [entry for entry in locks if dropped(entry[0])]:
        os.close(entry[0])
        locks.remove(entry)
    return dbus.Array([entry[1] for entry in locks], signature='(ssss)')
