#pragma once

// Access to the Asio io_context that an event loop owns and polls. Only
// network code includes this header; it keeps Asio out of everything else.
//
// Completion handlers of operations started on this io_context run on the
// loop's thread, each as a task of the loop (followed by its microtasks).
// With a virtual clock, hold an EventLoop::ExternalWork token while an
// operation whose completion is expected soon is in flight (a connect, a
// request awaiting its reply), so runUntilComplete() waits for it in real time
// before moving virtual time to the next timer. Do not hold one for passive
// operations (a listening accept), or the loop would wait for them.
//
// Time-outs and back-offs use the loop's timers (EventLoop::startTimer,
// delay, timeout), never Asio timers, so that virtual time governs them.

#include <boost/asio/io_context.hpp>

#include "platform/async/event_loop.h"

namespace qm {

boost::asio::io_context& ioContext(EventLoop& loop);

}  // namespace qm
