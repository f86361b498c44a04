#pragma once

// Access to the Asio io_context that an event loop owns. Only network code
// includes this header; it keeps Asio out of everything else.
//
// Usually the loop polls its io_context itself, on its own thread. In
// I/O-thread mode (EventLoop::Options::ioThread) one thread of the loop's own
// runs it instead. Either way completion handlers run on the loop's thread,
// each as a task of the loop (followed by its microtasks), when they are
// wrapped by bindToLoop (platform/async/asio_binder.h).
//
// An Asio object (socket, acceptor, resolver, TLS stream) is not thread-safe:
// starting, cancelling or closing an operation on the loop's thread while the
// I/O thread runs a step of a composed operation on the same object (a TLS
// read, an HTTP message read) is a data race. So every call on such an object
// (connect, read, write, accept, resolve, handshake, cancel, shutdown, close,
// options) is made through ioDispatch(), on the thread that runs the
// io_context, and checks that it is there with checkOnIoThread(); its
// completion handler is wrapped by bindToLoop.
//
// With a virtual clock, hold an EventLoop::ExternalWork token while an
// operation whose completion is expected soon is in flight (a connect, a
// request awaiting its reply), so runUntilComplete() waits for it in real time
// before moving virtual time to the next timer. Do not hold one for passive
// operations (a listening accept), or the loop would wait for them.
//
// Time-outs and back-offs use the loop's timers (EventLoop::startTimer,
// delay, timeout), never Asio timers, so that virtual time governs them.

#include <exception>
#include <future>
#include <type_traits>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "platform/async/event_loop.h"

namespace qm {

boost::asio::io_context& ioContext(EventLoop& loop);

// Whether the calling thread is the one that runs the loop's io_context: its
// I/O thread in I/O-thread mode, else the thread that runs the loop.
bool onIoThread(EventLoop& loop);

// Writes "<call>: an Asio call off the thread that runs its loop's
// io_context" to standard error and aborts.
[[noreturn]] void failOffIoThread(const char* call);

// In debug builds (without NDEBUG), fails at once, naming `call`, unless the
// calling thread runs the loop's io_context. Does nothing in release builds.
inline void checkOnIoThread([[maybe_unused]] EventLoop& loop, [[maybe_unused]] const char* call) {
#ifndef NDEBUG
  if (!onIoThread(loop)) failOffIoThread(call);
#endif
}

// Runs `fn` on the thread that runs the loop's io_context: at once when the
// loop polls its own io_context (so behaviour there is that of a direct
// call), else posted to the io_context, in order with earlier dispatches.
// `fn` must keep alive what it touches (capture the object's shared state)
// and must not throw; an error thrown on the I/O thread reaches the loop's
// uncaught-error handler. Call on the loop's thread.
template <class Fn>
void ioDispatch(EventLoop& loop, Fn&& fn) {
  if (!loop.hasIoThread()) {
    fn();
    return;
  }
  boost::asio::post(ioContext(loop), std::forward<Fn>(fn));
}

// Runs `fn` on the thread that runs the loop's io_context and returns its
// result (or throws its error), waiting for it in real time in I/O-thread
// mode. For the few calls that must answer at once (opening a listener); the
// I/O thread never waits for the loop, so this cannot deadlock. Call on the
// loop's thread.
template <class Fn>
auto ioCall(EventLoop& loop, Fn fn) -> std::invoke_result_t<Fn&> {
  if (!loop.hasIoThread() || onIoThread(loop)) return fn();
  std::packaged_task<std::invoke_result_t<Fn&>()> task(std::move(fn));
  auto result = task.get_future();
  boost::asio::post(ioContext(loop), [&task] { task(); });
  return result.get();
}

}  // namespace qm
