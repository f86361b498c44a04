#pragma once

// `Navigator`: one pane's stack of pages, and `Route<T>`, a page that closes
// with a value of type T.
//
// A route has a name, a page factory and an optional guard. The factory makes
// the route's page object when the route is pushed: the view layer supplies a
// widget page, tests plain stand-ins. Each route on the stack has its own
// Lifetime, ended when the route leaves the stack, so a page's model knows
// after every wait whether its page is still there.
//
// `push` returns a future of the value the route closes with: `pop(value)`
// gives the value, `pop()`, `popUntilFirst()`, a replacement without a value
// and an agreed `maybePop()` give nothing. The first route (the pane's root
// page) is never popped: pop() and maybePop() refuse, and popUntilFirst()
// stops above it; `pushReplacement` may replace it.
//
// A route whose page closes by naming the page to show next has the result
// type AnyRoute; pushed as an AnyRoute itself (or through pushFollowing) the
// next route is pushed on the same navigator at once, and so on down the
// chain.
//
// Observers hear every change of the stack after it is made, with the route
// concerned and the route now below it, so a caller can tell the first page
// closing. The page of a route that left is destroyed after the observers
// return; its future completes after that, as a microtask.
//
// Futures of routes still on the stack when the navigator is destroyed stay
// incomplete; their lifetimes end. Use on one loop's thread.

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "app/ui/core/lifetime.h"
#include "platform/async/future.h"
#include "platform/log/errors.h"

namespace qm::ui {

class Navigator;

// The view layer's object for a route's page.
class Page {
 public:
  virtual ~Page() = default;
};

// What a page factory is given: the navigator the route is pushed on and the
// route's lifetime.
struct PageContext {
  Navigator& navigator;
  LifeRef life;
};

using PageFactory = std::function<std::unique_ptr<Page>(const PageContext&)>;

// The name that marks a route whose page takes the whole width of its pane
// (every other pushed page is framed narrower).
inline constexpr std::string_view kWideRouteName = "desktop-wide";

// The name of a route whose page is a sheet or a modal card standing over
// the page below it (app/ui/kit/adaptive_sheet.h shows them).
inline constexpr const char* kSheetRouteName = "adaptive-sheet";

// A route's result type for a page that closes with no value.
using NoResult = std::monostate;

template <class T>
struct Route {
  static_assert(!std::is_void_v<T>, "a page that closes with no value has the result type NoResult");
  // A result passes through the navigator as a copy.
  static_assert(std::is_copy_constructible_v<T>, "a route's result type must be copyable");
  std::string name;
  PageFactory page;
  // Asked by maybePop(): the page stays when it answers false. Unset: yes.
  std::function<Future<bool>()> willPop;
};

// A route whose page takes the whole width of its pane.
template <class T>
Route<T> wideRoute(PageFactory page, std::function<Future<bool>()> willPop = nullptr) {
  return Route<T>{std::string(kWideRouteName), std::move(page), std::move(willPop)};
}

// A route of any result type; the value it closes with is dropped (except a
// route closing with the next route to show, which is followed).
class AnyRoute {
 public:
  template <class T>
  AnyRoute(Route<T> route);  // NOLINT: implicit on purpose, any route is one

  const std::string& name() const { return name_; }

 private:
  friend class Navigator;
  std::string name_;
  // Pushes the route on the navigator; completes when it closed (for a chain:
  // when its last route closed).
  std::function<Future<void>(Navigator&)> push_;
  // Replaces the navigator's top route with this one.
  std::function<Future<void>(Navigator&)> replace_;
};

// One route on a navigator's stack, as observers and the view layer see it.
class RouteEntry {
 public:
  const std::string& name() const { return name_; }
  bool isWide() const { return name_ == kWideRouteName; }
  // The route's page object (null when its factory made none).
  Page* page() const { return page_.get(); }
  LifeRef life() const { return life_.ref(); }
  // A number of its own within the navigator, in order of pushing.
  std::uint64_t id() const { return id_; }

 private:
  friend class Navigator;
  std::string name_;
  std::uint64_t id_ = 0;
  std::unique_ptr<Page> page_;
  Lifetime life_;
  std::function<Future<bool>()> willPop_;
  const std::type_info* resultType_ = nullptr;
  // Completes the route's future; an empty value means nothing.
  std::function<void(std::any)> complete_;
};

struct NavigationEvent {
  enum class Kind { Push, Pop, Replace };
  Kind kind;
  // The route pushed, popped, or put in place of `replaced`.
  const RouteEntry& route;
  // The route below it now (for a pop: the one now on top); null when none.
  const RouteEntry* below;
  // For Replace: the route that left.
  const RouteEntry* replaced = nullptr;
};

class Navigator {
 public:
  // A navigator whose first route is `first` (its page is made at once).
  explicit Navigator(AnyRoute first);
  ~Navigator();
  Navigator(const Navigator&) = delete;
  Navigator& operator=(const Navigator&) = delete;

  // Pushes `route`; the future gives the value it closes with, or nothing.
  template <class T>
  Future<std::optional<T>> push(Route<T> route) {
    Completer<std::optional<T>> done;
    auto entry = makeEntry<T>(std::move(route), done);
    pushEntry(std::move(entry));
    return done.future();
  }
  // Pushes a route of any result type; completes when it closed.
  Future<void> push(const AnyRoute& route) { return route.push_(*this); }
  // Pushes `route` and, whenever a route of the chain closes with the next
  // route to show, pushes that one; completes when a route of the chain closes
  // with nothing or with a value that is no route.
  Future<void> pushFollowing(Route<AnyRoute> route) { return push(AnyRoute(std::move(route))); }

  // Puts `route` in place of the top route, which closes with nothing.
  template <class T>
  Future<std::optional<T>> pushReplacement(Route<T> route) {
    Completer<std::optional<T>> done;
    auto entry = makeEntry<T>(std::move(route), done);
    replaceTop(std::move(entry), std::any());
    return done.future();
  }
  // As above; the replaced route closes with `replacedResult` (ArgumentError,
  // and nothing changes, when its route expects another type).
  template <class T, class U>
  Future<std::optional<T>> pushReplacement(Route<T> route, U replacedResult) {
    checkResultType(*stack_.back(), typeid(U));
    Completer<std::optional<T>> done;
    auto entry = makeEntry<T>(std::move(route), done);
    replaceTop(std::move(entry), std::any(std::move(replacedResult)));
    return done.future();
  }
  Future<void> pushReplacement(const AnyRoute& route) { return route.replace_(*this); }

  // Closes the top route with `value`. False, and nothing changes, when the
  // top route is the first one; ArgumentError when the top route expects a
  // value of another type.
  template <class T>
  bool pop(T value) {
    if (stack_.size() <= 1) return false;
    checkResultType(*stack_.back(), typeid(T));
    popTop(std::any(std::move(value)));
    return true;
  }
  // Closes the top route with nothing; false when it is the first one.
  bool pop();
  // Closes every route above the first, the top one first, each with nothing.
  void popUntilFirst();
  // Asks the top route's guard and closes it with nothing only when the guard
  // agrees and the route is still on top then. False for the first route.
  Future<bool> maybePop();

  bool canPop() const { return stack_.size() > 1; }
  std::size_t depth() const { return stack_.size(); }
  const RouteEntry& top() const { return *stack_.back(); }
  const RouteEntry& first() const { return *stack_.front(); }
  // The routes from the first to the top.
  std::vector<const RouteEntry*> routes() const;

  // `observer` hears every change of the stack until removed.
  std::uint64_t addObserver(std::function<void(const NavigationEvent&)> observer);
  void removeObserver(std::uint64_t id);

 private:
  friend class AnyRoute;

  // Follows a chain from a route's future (see AnyRoute).
  Future<void> followFrom(Future<std::optional<AnyRoute>> closed);

  template <class T>
  std::unique_ptr<RouteEntry> makeEntry(Route<T> route, Completer<std::optional<T>> done) {
    auto entry = std::make_unique<RouteEntry>();
    entry->name_ = std::move(route.name);
    entry->willPop_ = std::move(route.willPop);
    entry->resultType_ = &typeid(T);
    entry->complete_ = [done](std::any value) mutable {
      if (done.isCompleted()) return;
      if (!value.has_value()) {
        done.complete(std::optional<T>());
      } else {
        done.complete(std::optional<T>(std::any_cast<T>(std::move(value))));
      }
    };
    buildPage(*entry, route.page);
    return entry;
  }
  void buildPage(RouteEntry& entry, const PageFactory& factory);
  static void checkResultType(const RouteEntry& entry, const std::type_info& given);
  void pushEntry(std::unique_ptr<RouteEntry> entry);
  void replaceTop(std::unique_ptr<RouteEntry> entry, std::any replacedResult);
  void popTop(std::any value);
  void notify(const NavigationEvent& event);

  std::vector<std::unique_ptr<RouteEntry>> stack_;
  std::uint64_t nextRouteId_ = 1;
  std::uint64_t nextObserverId_ = 1;
  std::vector<std::pair<std::uint64_t, std::function<void(const NavigationEvent&)>>> observers_;
  Lifetime self_;
};

namespace detail {

// Waits for a route's future and drops its value.
template <class T>
Future<void> waitClosed(Future<std::optional<T>> closed) {
  co_await closed;
}

}  // namespace detail

template <class T>
AnyRoute::AnyRoute(Route<T> route) : name_(route.name) {
  auto shared = std::make_shared<Route<T>>(std::move(route));
  if constexpr (std::is_same_v<T, AnyRoute>) {
    push_ = [shared](Navigator& navigator) -> Future<void> {
      Future<std::optional<AnyRoute>> closed = navigator.push(*shared);
      return navigator.followFrom(std::move(closed));
    };
    replace_ = [shared](Navigator& navigator) -> Future<void> {
      Future<std::optional<AnyRoute>> closed = navigator.pushReplacement(*shared);
      return navigator.followFrom(std::move(closed));
    };
  } else {
    push_ = [shared](Navigator& navigator) { return detail::waitClosed(navigator.push(*shared)); };
    replace_ = [shared](Navigator& navigator) { return detail::waitClosed(navigator.pushReplacement(*shared)); };
  }
}

}  // namespace qm::ui
