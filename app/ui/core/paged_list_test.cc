/*
 * Drives PagedList with a loader whose reads stay pending until the test answers them, so resets,
 * failures and destruction can be placed between a request and its rows. HeldReads records each
 * request in order, and ListLog turns the list's notifications into lines to compare. An answer
 * takes effect when the virtual loop runs, so the tests run it until idle before looking at the
 * list.
 */
#include "app/ui/core/paged_list.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"

namespace qm::ui {
namespace {

// A loader whose reads the test answers one by one, numbering rows from the
// offset asked with the question's prefix.
struct HeldReads {
  struct Read {
    std::size_t offset;
    std::size_t limit;
    std::string prefix;
    Completer<std::vector<std::string>> answer;
  };

  // The returned loader points back at this object, so a HeldReads has to be declared before the
  // list that uses it.
  PagedList<std::string>::Loader loader(std::string prefix) {
    return [this, prefix](std::size_t offset, std::size_t limit) {
      reads.push_back(Read{offset, limit, prefix, {}});
      return reads.back().answer.future();
    };
  }
  // Answers read `i` with `count` rows.
  void answer(std::size_t i, std::size_t count) {
    std::vector<std::string> rows;
    // Each row is named after its place in the whole list: prefix "r", offset 3 and count 2 give
    // "r3" and "r4".
    for (std::size_t k = 0; k < count; ++k) rows.push_back(reads[i].prefix + std::to_string(reads[i].offset + k));
    reads[i].answer.complete(std::move(rows));
  }
  std::deque<Read> reads;
};

struct ListLog {
  // The ended callback is left out and stays null, so the end of a read adds no line here.
  explicit ListLog(PagedList<std::string>& list) {
    list.addListener({[this](std::size_t first, std::size_t count) {
                        lines.push_back("rows " + std::to_string(first) + "+" + std::to_string(count));
                      },
                      [this] { lines.push_back("reset"); },
                      [this](std::exception_ptr) { lines.push_back("failed"); }});
  }
  std::vector<std::string> lines;
};

TEST(PagedListTest, LoadMoreAsksForTheNextPageOnceAndAppendsItsRows) {
  auto loop = EventLoop::createVirtual();
  HeldReads held;
  PagedList<std::string> list(held.loader("r"), 3);
  ListLog log(list);
  EXPECT_TRUE(list.loadMore());
  EXPECT_FALSE(list.loadMore());  // one read at a time
  // The loader is called within loadMore() itself, before the loop runs.
  ASSERT_EQ(held.reads.size(), 1u);
  EXPECT_EQ(held.reads[0].offset, 0u);
  EXPECT_EQ(held.reads[0].limit, 3u);
  held.answer(0, 3);
  loop->runUntilIdle();
  EXPECT_TRUE(list.loadMore());
  ASSERT_EQ(held.reads.size(), 2u);
  EXPECT_EQ(held.reads[1].offset, 3u);
  held.answer(1, 2);  // a short page is the last
  loop->runUntilIdle();
  EXPECT_FALSE(list.hasMore());
  EXPECT_FALSE(list.loadMore());
  EXPECT_EQ(held.reads.size(), 2u);
  EXPECT_EQ(list.rows(), (std::vector<std::string>{"r0", "r1", "r2", "r3", "r4"}));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"rows 0+3", "rows 3+2"}));
}

TEST(PagedListTest, APageThatArrivesAfterAResetIsNotShown) {
  auto loop = EventLoop::createVirtual();
  HeldReads held;
  PagedList<std::string> list(held.loader("old"), 2);
  ListLog log(list);
  list.loadMore();
  // The reset raises the generation, which makes read 0 stale, and clears the loading flag, so the
  // next loadMore() starts at once although read 0 is unanswered.
  list.reset(held.loader("new"));
  EXPECT_TRUE(list.loadMore());
  held.answer(1, 2);
  held.answer(0, 2);  // the old question's answer comes last
  loop->runUntilIdle();
  EXPECT_EQ(list.rows(), (std::vector<std::string>{"new0", "new1"}));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"reset", "rows 0+2"}));
  // Two rows fill a page of two, so the list can't yet tell that it has ended.
  EXPECT_TRUE(list.hasMore());
}

TEST(PagedListTest, AFailedReadKeepsTheRowsAndAsksForTheSamePageAgain) {
  auto loop = EventLoop::createVirtual();
  HeldReads held;
  PagedList<std::string> list(held.loader("r"), 2);
  ListLog log(list);
  list.loadMore();
  held.answer(0, 2);
  loop->runUntilIdle();
  list.loadMore();
  held.reads[1].answer.completeError(StateError("offline"));
  loop->runUntilIdle();
  EXPECT_FALSE(list.isLoading());
  EXPECT_TRUE(list.loadMore());
  // The offset is the number of rows held, and the failed read added none, so it is 2 again.
  EXPECT_EQ(held.reads[2].offset, 2u);
  EXPECT_EQ(list.rows().size(), 2u);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"rows 0+2", "failed"}));
}

TEST(PagedListTest, AReadEndingAfterTheListIsGoneChangesNothing) {
  auto loop = EventLoop::createVirtual();
  HeldReads held;
  {
    PagedList<std::string> list(held.loader("r"), 2);
    list.loadMore();
  }
  // The read resumes with its list gone; it has to see that through its LifeRef before it touches
  // any member.
  held.answer(0, 2);
  loop->runUntilIdle();
  // With pages of zero rows no page could come back shorter than asked, so the end would never be
  // found.
  EXPECT_THROW(PagedList<std::string>(held.loader("r"), 0), ArgumentError);
}

TEST(PagedListTest, EveryReadThatLandsEndsAlsoAnEmptyOne) {
  auto loop = EventLoop::createVirtual();
  HeldReads held;
  PagedList<std::string> list(held.loader("r"), 2);
  std::vector<std::string> lines;
  PagedList<std::string>::Listener listener;
  listener.appended = [&lines](std::size_t first, std::size_t count) {
    lines.push_back("rows " + std::to_string(first) + "+" + std::to_string(count));
  };
  // hasMore() is already up to date when ended is called, so a listener may rely on it.
  listener.ended = [&lines, &list] { lines.push_back(list.hasMore() ? "ended, more" : "ended"); };
  list.addListener(std::move(listener));
  list.loadMore();
  held.answer(0, 2);
  loop->runUntilIdle();
  list.loadMore();
  // An empty page skips appended but still calls ended, and being shorter than two it also ends
  // the list.
  held.answer(1, 0);
  loop->runUntilIdle();
  EXPECT_EQ(lines, (std::vector<std::string>{"rows 0+2", "ended, more", "ended"}));
}

}  // namespace
}  // namespace qm::ui
