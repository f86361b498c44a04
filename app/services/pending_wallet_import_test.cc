#include "app/services/pending_wallet_import.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/value/json.h"

namespace qm::app {
namespace {

// The entry's JSON form: the four keys an older reader knows, then
// "historyOwed"; read leniently, and every entry read is owed: a stored
// entry is an import that never ended whole, whether it was written before
// the owed flag existed or as not owed by an earlier build.
TEST(PendingWalletImport, TheJsonFormsWrittenAndRead) {
  auto loop = EventLoop::createVirtual(DateTime::utc(2026, 3, 2, 9, 0));
  const DateTime now = loopNow();
  const DateTime started = DateTime::tryParse("2026-03-01T08:30:00.000").value();
  struct Case {
    const char* name;
    std::string json;
    PendingWalletImport read;
  };
  const Case cases[] = {
      {"all five keys", R"({"walletId":"w1","walletName":"Savings","gapLimit":5,"startedAt":"2026-03-01T08:30:00.000","historyOwed":true})",
       {"w1", "Savings", 5, started, true}},
      {"written before the owed history: owed", R"({"walletId":"w1","walletName":"Savings","gapLimit":5,"startedAt":"2026-03-01T08:30:00.000"})",
       {"w1", "Savings", 5, started, true}},
      {"stored as not owed by an earlier build: owed", R"({"walletId":"w1","walletName":"Savings","gapLimit":5,"startedAt":"2026-03-01T08:30:00.000","historyOwed":false})",
       {"w1", "Savings", 5, started, true}},
      {"only the id", R"({"walletId":"w2"})", {"w2", "", 20, now, true}},
      {"an owed flag that is not a boolean, an unreadable time", R"({"walletId":"w3","startedAt":"yesterday","historyOwed":"yes"})",
       {"w3", "", 20, now, true}},
      {"keys a later version may add are ignored", R"({"walletId":"w4","historyOwed":false,"later":1})",
       {"w4", "", 20, now, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PendingWalletImport entry = PendingWalletImport::fromJson(jsonDecode(c.json).asMap(), now);
    EXPECT_EQ(entry, c.read);
  }
  EXPECT_THROW(PendingWalletImport::fromJson(jsonDecode(R"({"walletId":7})").asMap(), now), TypeError);

  // Written in this order, the owed flag after the four keys an older
  // reader reads.
  const PendingWalletImport owed{"w1", "Savings", 5, started, true};
  const std::string written = pendingWalletImportsJson({owed, PendingWalletImport{"w2", "", 20, started, false}});
  EXPECT_EQ(written,
            std::string(R"([{"walletId":"w1","walletName":"Savings","gapLimit":5,"startedAt":")") +
                started.toLocal().toIso8601String() +
                R"(","historyOwed":true},{"walletId":"w2","walletName":"","gapLimit":20,"startedAt":")" +
                started.toLocal().toIso8601String() + R"(","historyOwed":false}])");
  EXPECT_EQ(PendingWalletImport::fromJson(jsonDecode(written).asList().at(0).asMap(), now), owed);
}

// The stored list's text: the entries that read are taken, an item that
// does not read is kept as it was stored (and written back so), and a text
// that is no JSON array fails.
TEST(PendingWalletImport, TheStoredListsTextReadsEntryByEntry) {
  auto loop = EventLoop::createVirtual(DateTime::utc(2026, 3, 2, 9, 0));
  const DateTime now = loopNow();
  const PendingWalletImportsText read =
      readPendingWalletImportsJson(R"([{"walletId":"w1","historyOwed":true},"w2",{"walletId":7},{"walletId":"w3"}])", now);
  ASSERT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(read.entries[0], (PendingWalletImport{"w1", "", 20, now, true}));
  EXPECT_EQ(read.entries[1].walletId, "w3");
  EXPECT_TRUE(read.entries[1].historyOwed) << "an entry without the owed flag read as checked";
  EXPECT_EQ(read.unread, (std::vector<std::string>{R"("w2")", R"({"walletId":7})"}));
  EXPECT_EQ(readPendingWalletImportsJson(pendingWalletImportsJson(read.entries, read.unread), now).unread, read.unread);
  EXPECT_EQ(readPendingWalletImportsJson("[]", now).entries.size(), 0u);
  EXPECT_THROW(readPendingWalletImportsJson(R"({"walletId":"w1"})", now), FormatError);
  EXPECT_THROW(readPendingWalletImportsJson("[{", now), FormatError);
}

// A text that is no list is an entry only when it is one object that names
// a wallet, as an item of the list would.
TEST(PendingWalletImport, ATextOutsideAListIsAnEntryOnlyWhenItIsOneThatNamesAWallet) {
  auto loop = EventLoop::createVirtual(DateTime::utc(2026, 3, 2, 9, 0));
  const DateTime now = loopNow();
  struct Case {
    const char* text;
    std::optional<PendingWalletImport> entry;
  };
  const Case cases[] = {
      {R"({"walletId":"w1","walletName":"Savings","gapLimit":5})", PendingWalletImport{"w1", "Savings", 5, now, true}},
      {R"( {"walletId":"w2"} )", PendingWalletImport{"w2", "", 20, now, true}},
      {R"({"walletId":""})", std::nullopt},
      {R"({"walletId":7})", std::nullopt},
      {R"({"version":2,"imports":[{"walletId":"w1"}]})", std::nullopt},
      {R"("w1")", std::nullopt},
      {"garbage{", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pendingWalletImportOutsideList(c.text, now), c.entry);
  }
}

}  // namespace
}  // namespace qm::app
