/*
 * Every pop goes through popTop() and every replacement through replaceTop(), which keep one
 * order: the stack changes and the leaving route's lifetime ends, observers are told, the page is
 * destroyed, and only then the route's future completes. Coroutines here check the navigator's own
 * lifetime after a wait before they touch it.
 */
#include "app/ui/core/navigator.h"

#include <algorithm>

namespace qm::ui {

Navigator::Navigator(AnyRoute first) {
  // The first route closes only when replaced; its future is not awaited.
  Future<void> closed = first.push_(*this);
  (void)closed;
}

Navigator::~Navigator() {
  // Ended first, so a maybePop() or followFrom() still waiting finds its ref dead and leaves the
  // navigator alone.
  self_.end();
  observers_.clear();
  // The top route's page goes first, as when the stack is popped.
  while (!stack_.empty()) {
    stack_.back()->life_.end();
    stack_.pop_back();
  }
}

void Navigator::buildPage(RouteEntry& entry, const PageFactory& factory) {
  // The factory runs before the entry joins the stack, so a page under construction still sees the
  // old top route, and a factory that throws leaves the stack as it was.
  entry.id_ = nextRouteId_++;
  if (factory) entry.page_ = factory(PageContext{*this, entry.life_.ref()});
}

void Navigator::checkResultType(const RouteEntry& entry, const std::type_info& given) {
  // Types must match exactly, without conversion: a std::string route refuses a const char* value.
  // Checking here keeps the any_cast in the route's completion from throwing.
  if (entry.resultType_ != nullptr && *entry.resultType_ != given) {
    throw ArgumentError("The route \"" + entry.name_ + "\" closes with a value of another type");
  }
}

void Navigator::pushEntry(std::unique_ptr<RouteEntry> entry) {
  stack_.push_back(std::move(entry));
  const RouteEntry* below = stack_.size() > 1 ? stack_[stack_.size() - 2].get() : nullptr;
  notify(NavigationEvent{NavigationEvent::Kind::Push, *stack_.back(), below});
}

void Navigator::replaceTop(std::unique_ptr<RouteEntry> entry, std::any replacedResult) {
  std::unique_ptr<RouteEntry> old = std::move(stack_.back());
  old->life_.end();
  stack_.back() = std::move(entry);
  const RouteEntry* below = stack_.size() > 1 ? stack_[stack_.size() - 2].get() : nullptr;
  notify(NavigationEvent{NavigationEvent::Kind::Replace, *stack_.back(), below, old.get()});
  auto complete = std::move(old->complete_);
  old.reset();
  complete(std::move(replacedResult));
}

// Callers first make sure that a route lies below, because the event reads stack_.back() after the
// removal.
void Navigator::popTop(std::any value) {
  std::unique_ptr<RouteEntry> old = std::move(stack_.back());
  stack_.pop_back();
  old->life_.end();
  notify(NavigationEvent{NavigationEvent::Kind::Pop, *old, stack_.back().get()});
  // Moved out because the entry, and its page with it, is destroyed before the result is
  // delivered.
  auto complete = std::move(old->complete_);
  old.reset();
  complete(std::move(value));
}

bool Navigator::pop() {
  if (stack_.size() <= 1) return false;
  popTop(std::any());
  return true;
}

void Navigator::popUntilFirst() {
  while (stack_.size() > 1) popTop(std::any());
}

Future<bool> Navigator::maybePop() {
  if (stack_.size() <= 1) co_return false;
  const RouteEntry* asked = stack_.back().get();
  // Kept as a number because the entry may be destroyed during the wait; ids are not reused, so a
  // match means the same route.
  const std::uint64_t askedId = asked->id_;
  if (asked->willPop_) {
    LifeRef navigatorLife = self_.ref();
    Future<bool> answer = asked->willPop_();
    const bool agreed = co_await answer;
    if (!agreed || !navigatorLife.alive()) co_return false;
    // The route may have left, or another covered it, while the guard thought.
    if (stack_.size() <= 1 || stack_.back()->id_ != askedId) co_return false;
  }
  popTop(std::any());
  co_return true;
}

std::vector<const RouteEntry*> Navigator::routes() const {
  std::vector<const RouteEntry*> out;
  out.reserve(stack_.size());
  for (const auto& entry : stack_) out.push_back(entry.get());
  return out;
}

std::uint64_t Navigator::addObserver(std::function<void(const NavigationEvent&)> observer) {
  const std::uint64_t id = nextObserverId_++;
  observers_.emplace_back(id, std::move(observer));
  return id;
}

void Navigator::removeObserver(std::uint64_t id) {
  std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

void Navigator::notify(const NavigationEvent& event) {
  // An observer may add or remove observers; each one present now hears it
  // unless it was removed meanwhile.
  std::vector<std::uint64_t> ids;
  ids.reserve(observers_.size());
  for (const auto& [id, fn] : observers_) ids.push_back(id);
  for (std::uint64_t id : ids) {
    auto it = std::find_if(observers_.begin(), observers_.end(), [id](const auto& e) { return e.first == id; });
    if (it == observers_.end()) continue;
    // A copy, since an observer that removes itself would otherwise destroy the function while it
    // runs.
    auto fn = it->second;
    fn(event);
  }
}

Future<void> Navigator::followFrom(Future<std::optional<AnyRoute>> closed) {
  LifeRef navigatorLife = self_.ref();
  std::optional<AnyRoute> next = co_await closed;
  if (!next || !navigatorLife.alive()) co_return;
  // If the next route also closes with a route, its push_ leads back here, so the first future
  // completes only after the last route closes.
  Future<void> rest = next->push_(*this);
  co_await rest;
}

}  // namespace qm::ui
