#pragma once

// `PagedList<Row>`: a screen model's list read a page at a time.
//
// loadMore() reads the next page (at most one read at a time; nothing once a
// page came back shorter than the page size); its rows are appended and the
// listeners hear which rows arrived. reset() starts over (a new filter):
// the rows are forgotten at once and a page still being read is dropped when
// it arrives, since it answers the old question. A failed read ends that
// read: the listeners hear the error, the rows stay and the next loadMore()
// asks for the same page again.
//
// Use on one loop's thread. The list may be destroyed while a read is under
// way; the read then ends without a trace.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

#include "app/ui/core/lifetime.h"
#include "platform/async/future.h"
#include "platform/log/errors.h"

namespace qm::ui {

template <class Row>
class PagedList {
 public:
  // Reads up to `limit` rows from `offset` of the current question.
  using Loader = std::function<Future<std::vector<Row>>(std::size_t offset, std::size_t limit)>;

  struct Listener {
    // Rows [first, first + count) arrived.
    std::function<void(std::size_t first, std::size_t count)> appended;
    // Every row was forgotten.
    std::function<void()> reset;
    // A read failed.
    std::function<void(std::exception_ptr)> failed;
    // A read ended with its rows (none too), after `appended`.
    std::function<void()> ended = nullptr;
  };

  // ArgumentError when `pageSize` is zero.
  PagedList(Loader loader, std::size_t pageSize) : loader_(std::move(loader)), pageSize_(pageSize) {
    if (pageSize_ == 0) throw ArgumentError("A page holds at least one row");
  }
  PagedList(const PagedList&) = delete;
  PagedList& operator=(const PagedList&) = delete;

  const std::vector<Row>& rows() const { return rows_; }
  std::size_t pageSize() const { return pageSize_; }
  // Whether a further page may exist.
  bool hasMore() const { return hasMore_; }
  bool isLoading() const { return loading_; }

  // Starts reading the next page; false (nothing started) while a page is
  // being read or when the end was reached.
  bool loadMore() {
    if (loading_ || !hasMore_) return false;
    loading_ = true;
    unawaited(readPage(generation_, rows_.size()));
    return true;
  }

  // Forgets every row and the page being read; with a loader, asks it from
  // now on. Reads nothing by itself.
  void reset(Loader loader = nullptr) {
    if (loader) loader_ = std::move(loader);
    ++generation_;
    loading_ = false;
    hasMore_ = true;
    rows_.clear();
    notify([](const Listener& l) {
      if (l.reset) l.reset();
    });
  }

  std::uint64_t addListener(Listener listener) {
    const std::uint64_t id = nextListenerId_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
  }
  void removeListener(std::uint64_t id) {
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
  }

 private:
  Future<void> readPage(std::uint64_t generation, std::size_t offset) {
    LifeRef life = self_.ref();
    std::vector<Row> page;
    std::exception_ptr error;
    try {
      Future<std::vector<Row>> read = loader_(offset, pageSize_);
      page = co_await read;
    } catch (...) {
      error = std::current_exception();
    }
    if (!life.alive() || generation != generation_) co_return;
    loading_ = false;
    if (error) {
      notify([error](const Listener& l) {
        if (l.failed) l.failed(error);
      });
      co_return;
    }
    if (page.size() < pageSize_) hasMore_ = false;
    if (!page.empty()) {
      const std::size_t first = rows_.size();
      const std::size_t count = page.size();
      rows_.insert(rows_.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
      notify([first, count](const Listener& l) {
        if (l.appended) l.appended(first, count);
      });
    }
    notify([](const Listener& l) {
      if (l.ended) l.ended();
    });
  }

  template <class F>
  void notify(F&& call) {
    auto listeners = listeners_;
    for (const auto& [id, listener] : listeners) call(listener);
  }

  Loader loader_;
  std::size_t pageSize_;
  std::vector<Row> rows_;
  bool loading_ = false;
  bool hasMore_ = true;
  std::uint64_t generation_ = 0;
  std::uint64_t nextListenerId_ = 1;
  std::vector<std::pair<std::uint64_t, Listener>> listeners_;
  Lifetime self_;
};

}  // namespace qm::ui
