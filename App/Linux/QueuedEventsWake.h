#pragma once

#include <memory>

// The toolkit reads the display's events only when its connection to the X
// server has data waiting. Any request that waits for its reply outside the
// toolkit's own event callback (a paint, a timer's look at the focus) reads
// the events that came meanwhile into Xlib's queue, and there they stay until
// another event arrives: a click, a key press, a close request or the map
// that ends the launch would be answered only when the user next moved the
// mouse. While it lives, this watch looks at Xlib's queue on the message
// thread, and when events wait there it sends the window an event of its
// own, so that the toolkit's callback runs and takes them all, in order.
// Without a display (or before the toolkit has one) it does nothing.
class QueuedEventsWake
{
public:
    QueuedEventsWake();
    ~QueuedEventsWake();
    QueuedEventsWake(const QueuedEventsWake&) = delete;
    QueuedEventsWake& operator=(const QueuedEventsWake&) = delete;

private:
    struct Watch;
    std::unique_ptr<Watch> m_watch;
};
