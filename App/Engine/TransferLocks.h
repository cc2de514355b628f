#pragma once

#include <memory>
#include <string>

// What keeps the computer and the desktop session from cutting a transfer
// short (sleep, shutdown, a closed lid, logout). The engine holds it from
// the block table to the end of the finish phase; the faces hand in the
// system's (SystemTransferLocks), tests their own.
class TransferLocks
{
public:
    virtual ~TransferLocks() = default;
    // Takes the locks for as long as the returned object lives; called on
    // the update thread. Where a lock cannot be had the transfer goes on
    // regardless. parentWindow: the face's window as the desktop names a
    // parent ("x11:" and its X id in hexadecimal), or "".
    virtual std::shared_ptr<void> hold(const std::string& parentWindow) = 0;
};
