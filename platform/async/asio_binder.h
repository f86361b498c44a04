#pragma once

// The one way network code hands a completion handler to Asio: bindToLoop()
// wraps the handler so that it always runs as a task of the loop that started
// the operation, whichever thread runs the io_context.
//
// Operations are started through ioDispatch (platform/async/asio_context.h),
// with the handler bound here. Usually the
// loop polls its io_context itself and the handler runs at once, inside the
// loop's I/O task. When another thread runs the io_context (a loop in
// I/O-thread mode, which a toolkit's loop drives), the handler is posted to
// the loop instead, so futures and the loop's state are only ever touched on
// the loop's thread. A handler whose loop is gone by then is dropped without
// running.
//
// Asio-free: it only needs the loop, so it can be included beside any Asio
// header without pulling more in.

#include <memory>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/async/event_loop.h"

namespace qm {

// The thread that runs `loop` (the last one to run it, or the one that made
// it).
std::thread::id loopThreadOf(EventLoop& loop);

template <class Handler>
class LoopBoundHandler {
 public:
  LoopBoundHandler(EventLoop& loop, Handler handler)
      : handle_(loop.handle()), thread_(loopThreadOf(loop)), handler_(std::move(handler)) {}

  template <class... Args>
  void operator()(Args&&... args) {
    if (std::this_thread::get_id() == thread_) {
      handler_(std::forward<Args>(args)...);
      return;
    }
    // std::function needs a copyable task; a shared box keeps move-only
    // handlers and arguments usable. The box moves into the task, so that
    // the handler's captures are released on the loop's thread, not here.
    auto box = std::make_shared<std::tuple<Handler, std::decay_t<Args>...>>(std::move(handler_),
                                                                         std::forward<Args>(args)...);
    handle_.post([box = std::move(box)] { std::apply([](Handler& h, auto&... a) { h(std::move(a)...); }, *box); });
  }

 private:
  LoopHandle handle_;
  std::thread::id thread_;
  Handler handler_;
};

// Wraps `handler` so that it runs as a task of `loop` (see the top of this
// file): directly when it is called on the loop's thread (inside the loop's
// poll of its io_context), else posted to the loop.
template <class Handler>
LoopBoundHandler<std::decay_t<Handler>> bindToLoop(EventLoop& loop, Handler&& handler) {
  return LoopBoundHandler<std::decay_t<Handler>>(loop, std::forward<Handler>(handler));
}

}  // namespace qm
