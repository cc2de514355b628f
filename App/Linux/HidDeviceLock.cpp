/*
 * Takes and releases a hidraw node together with its sibling nodes, using non-blocking exclusive
 * flock locks. openAndLock opens the node and passes its descriptor to lockWholeDevice, which
 * leaves the siblings' descriptors in the record; unlockAndClose undoes both. The fd and ready
 * fields set here tell the platform whether a node is held and may be offered.
 */
#include "HidLinuxDevice.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace HidLinux
{
bool lockWholeDevice(LinuxHidDevice& d, int fd, std::vector<LinuxHidDevice*> siblings)
{
    std::vector<LinuxHidDevice*> nodes = std::move(siblings);
    nodes.insert(nodes.begin(), &d);

    // Without a shared order, two processes could each lock one node, find the other taken and
    // both give up. Locations compare element by element: {1, 2} comes before {1, 3}.
    std::stable_sort(nodes.begin(), nodes.end(),
                     [](const LinuxHidDevice* a, const LinuxHidDevice* b) { return a->location < b->location; });

    std::vector<int> siblingLocks;
    const auto giveUp = [&] {
        for (const int lock : siblingLocks)
            ::close(lock);

        ::flock(fd, LOCK_UN);
        return false;
    };

    for (auto* node : nodes)
    {
        // flock locks belong to the open file, so d is locked through fd itself; a second open of
        // it would conflict with the first.
        if (node == &d)
        {
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
                return giveUp();

            continue;
        }

        const int lock = ::open(node->devnode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);

        if (lock < 0)
            continue;

        if (::flock(lock, LOCK_EX | LOCK_NB) != 0)
        {
            // Read before close, which may overwrite errno.
            const bool held = errno == EWOULDBLOCK;
            ::close(lock);

            if (held)
                return giveUp();

            continue;
        }

        siblingLocks.push_back(lock);
    }

    d.siblingLocks = std::move(siblingLocks);
    return true;
}

void unlockSiblings(LinuxHidDevice& d)
{
    for (const int lock : d.siblingLocks)
    {
        ::flock(lock, LOCK_UN);
        ::close(lock);
    }

    d.siblingLocks.clear();
}

HidOpenProblem openAndLock(LinuxHidDevice& d, std::vector<LinuxHidDevice*> siblings)
{
    if (!d.present)
    {
        d.openError = ENODEV;
        return HidOpenProblem::cannotOpen;
    }

    const int fd = ::open(d.devnode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);

    if (fd < 0)
    {
        d.openError = errno;
        // Offered again on arrival once udev announces a change to it.
        d.ready = false;
        return d.openError == EACCES || d.openError == EPERM ? HidOpenProblem::permissionDenied
                                                             : HidOpenProblem::cannotOpen;
    }

    // One updater per controller: two transfers interleaved on one
    // controller would wreck both, whichever interfaces they use.
    if (!lockWholeDevice(d, fd, std::move(siblings)))
    {
        ::close(fd);
        d.ready = false;
        return HidOpenProblem::inUse;
    }

    d.fd = fd;
    // Restores what an earlier failed open cleared, so the node can be offered again after
    // release.
    d.ready = true;
    return HidOpenProblem::none;
}

void unlockAndClose(LinuxHidDevice& d)
{
    // Unlocked before closing: a process forked meanwhile may still share
    // the descriptor, and the lock with it.
    ::flock(d.fd, LOCK_UN);
    ::close(d.fd);
    d.fd = -1;
    unlockSiblings(d);
}
}
