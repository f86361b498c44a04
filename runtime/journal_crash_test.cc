// The journal killed in the middle of its appends: a child process appends
// batches and reports each one after its append completed; the parent kills
// it with SIGKILL at a moment of its choosing, reopens the file and checks
// that every reported batch is there and that no batch is there in part.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "runtime/journal_test_support.h"

namespace qm::runtime::testing {
namespace {

constexpr const char* kStream = "Test_crash";

std::string eventIdOf(int batch, int i) { return "evt_" + std::to_string(batch) + "_" + std::to_string(i); }

// The batch sizes vary, so that a kill lands on batches of every size.
int batchSize(int batch) { return 1 + (batch * 7) % 40; }

// The child: appends batches until it is killed, writing each batch's number
// to `report` once its append has completed.
[[noreturn]] void appendUntilKilled(const std::string& directory, int report) {
  int status = 0;
  try {
    auto loop = EventLoop::createVirtual(DateTime::utc(2024, 5, 1));
    auto database = db::Database::open({directory, "journal", journalSchemas()});
    auto store = std::make_shared<DbEventStore>(database, testRegistry());
    std::int64_t head = loop->runUntilComplete(store->getHighestSequenceNumber(kStream));
    for (int batch = 0; batch < 100000; ++batch) {
      std::vector<EventPtr> events;
      for (int i = 0; i < batchSize(batch); ++i) {
        events.push_back(std::make_shared<NoteEvent>("crash", std::to_string(batch), Bytes(64 * i, 0x42),
                                                     EventOptions{.eventId = eventIdOf(batch, i)}));
      }
      loop->runUntilComplete(store->persistEvents(kStream, events, head));
      head += static_cast<std::int64_t>(events.size());
      if (write(report, &batch, sizeof batch) != sizeof batch) break;
    }
  } catch (...) {
    status = 1;
  }
  _exit(status);
}

class JournalCrashTest : public JournalTest {};

TEST_F(JournalCrashTest, KilledDuringAppendsKeepsEveryReportedBatchAndNoPartOfAnother) {
  // This test's own store stays unused: the child writes another instance.
  run(store->close());
  std::mt19937 random(20240501);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    db::testing::TempDir folder;
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipeEnds[0]);
      appendUntilKilled(folder.path(), pipeEnds[1]);
    }
    close(pipeEnds[1]);

    // Kill it after a chosen number of reports, while it writes on.
    const int killAfter = 1 + static_cast<int>(random() % 60);
    int lastReported = -1;
    int batch = 0;
    while (lastReported + 1 < killAfter && read(pipeEnds[0], &batch, sizeof batch) == sizeof batch) {
      lastReported = batch;
    }
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own with status " << status;
    // Reports written before the kill count too.
    while (read(pipeEnds[0], &batch, sizeof batch) == sizeof batch) lastReported = batch;
    close(pipeEnds[0]);
    ASSERT_GE(lastReported, killAfter - 1);

    auto reopened = db::Database::open({folder.path(), "journal", journalSchemas()});
    auto journal = std::make_shared<DbEventStore>(reopened, registry);
    const auto events = run(journal->getEvents(kStream, 0));
    // Whole batches, in order: every reported one, at most one more.
    std::size_t at = 0;
    int batches = 0;
    while (at < events.size()) {
      const int size = batchSize(batches);
      ASSERT_GE(events.size() - at, static_cast<std::size_t>(size)) << "batch " << batches << " is there in part";
      for (int i = 0; i < size; ++i, ++at) {
        ASSERT_EQ(events[at]->eventId(), eventIdOf(batches, i));
        ASSERT_EQ(noteOf(events[at]), std::to_string(batches));
      }
      ++batches;
    }
    EXPECT_GE(batches, lastReported + 1);
    EXPECT_LE(batches, lastReported + 2);
    const auto head = static_cast<std::int64_t>(events.size());
    EXPECT_EQ(run(journal->getHighestSequenceNumber(kStream)), head);

    // The reopened journal takes the next batch where the last one ended.
    run(journal->persistEvents(kStream, notes("crash", 2, "after"), head));
    EXPECT_EQ(run(journal->getHighestSequenceNumber(kStream)), head + 2);
    run(journal->close());
  }
}

}  // namespace
}  // namespace qm::runtime::testing
