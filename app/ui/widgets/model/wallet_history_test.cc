/*
 * Pins down the words and figures shown for a wallet whose history may not be checked yet. The
 * first tests are tables: a hand-built history state goes through the text functions and the
 * result is compared with the literal sentence in English, Japanese, Arabic or Spanish. The later
 * ones run the real wallet facade on a virtual clock, feed it worker messages through a fake
 * worker, and read the state back through `walletHistoryOf`. Those depend on order: an import has
 * to be running before a message about it is sent, and the loop has to settle before the state is
 * read.
 */
#include "app/services/facade_test_support.h"
#include "app/ui/widgets/model/wallet_history.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/services/amounts.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/network_state_test_support.h"
#include "app/services/wallet_bridge_test_support.h"
#include "app/services/wallet_query_service.h"
#include "app/services/wallet_worker_launcher.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "app/ui/core/services.h"
#include "app/ui/widgets/model/not_spendable_yet.h"
#include "platform/async/event_loop.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "testing/fake_wallet_worker.h"

namespace qm::ui {
namespace {

// The catalogue lookup is dereferenced unchecked, so `language` has to name a catalogue that
// exists; the tables use en, es, ja and ar. The same string picks both the words and the locale,
// so digits and times follow the language under test.
l10n::Formats historyFormats(const std::string& language) {
  return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
}

// `behind` is the name of the wallet ahead, as it is to be shown, not its id. Left out, it stands
// for a wait whose cause is not known, and the line then ends at "waits its turn".
WalletHistoryState queued(std::optional<std::string> behind = std::nullopt) {
  WalletHistoryState state(WalletHistory::queued);
  state.waitsBehind = std::move(behind);
  return state;
}

// The arguments together choose the sentence. With `answers` false the rest does not show; with it
// true and no `nextTryAt` the line is the bare "History not checked yet"; with a `nextTryAt` it
// tells a failure and the time. A `transactionsFailed` above 0 then replaces "the last check
// failed" with the count, so `owed(true, nextTry, std::nullopt, 3)` reads "3 transactions could
// not be loaded · next try at 14:35".
WalletHistoryState owed(bool answers, std::optional<DateTime> nextTryAt = std::nullopt,
                        std::optional<app::ErrorCode> code = std::nullopt, std::int64_t transactionsFailed = 0) {
  WalletHistoryState state(WalletHistory::owed);
  state.networkAnswers = answers;
  state.nextTryAt = nextTryAt;
  state.lastErrorCode = code;
  state.transactionsFailed = transactionsFailed;
  return state;
}

// What each state of a history says in every place that reads it: the
// balance known only once checked, the page's line and its reason, the
// list's mark. "Waits for" the block explorer, by its name, only while it
// does not answer, whatever back-off is left; while it answers the failed
// lookup with the local time of its next try, or the transactions that keep
// failing with their count.
TEST(WalletHistoryTest, EachStateSaysWhatItWaitsForInEveryPlace) {
  const DateTime nextTry = DateTime::local(2026, 3, 1, 14, 35);
  // The next two times fall on the day after the clock's, yet the expected lines carry the time
  // alone, with no date. They bracket the Spanish article: hour 1 takes the singular "a la 1:05",
  // while hour 0 takes the plural "a las 0:40", as 14:35 does.
  const DateTime oneOClock = DateTime::local(2026, 3, 2, 1, 5);
  const DateTime afterMidnight = DateTime::local(2026, 3, 2, 0, 40);
  const char* const kSpanishNotChecked = "Aún sin revisar";
  // Not run in this test; it sets the virtual clock to 14:05, thirty minutes before `nextTry`, so
  // every next try in the table still lies ahead.
  auto loop = EventLoop::createVirtual(DateTime::local(2026, 3, 1, 14, 5));
  // One row is one state and what five functions make of it. An empty optional means that the
  // function has to give no text at all, which differs from giving an empty string.
  struct Case {
    const char* name;
    const char* language;
    WalletHistoryState state;
    bool known;
    std::optional<std::string> notKnown;
    std::optional<std::string> line;
    // Filled in just for a failed lookup whose error code has a sentence of its own. A row with
    // the code `unknown`, with no code, or with failed transactions leaves it empty, though its
    // line still tells of the failure.
    std::optional<std::string> reason;
    // Shorter than the line: an unanswering explorer is left out of it, so `owed(false)` gives
    // "History not checked yet" here and "… · waits for WhatsOnChain" in the line. A next try and
    // a wallet ahead are kept.
    std::optional<std::string> mark;
  };
  const Case cases[] = {
      {"checked", "en", WalletHistoryState(), true, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"owed, the explorer not answering", "en", owed(false), false, "Not checked yet",
       "History not checked yet · waits for WhatsOnChain", std::nullopt, "History not checked yet"},
      {"owed, a back-off left over while the explorer does not answer", "en",
       owed(false, nextTry, app::ErrorCode::chainServiceUnreachable), false, "Not checked yet",
       "History not checked yet · waits for WhatsOnChain", std::nullopt, "History not checked yet"},
      {"owed under an answering network, about to be tried", "en", owed(true), false, "Not checked yet",
       "History not checked yet", std::nullopt, "History not checked yet"},
      {"a lookup that failed, tried again at a set time", "en",
       owed(true, nextTry, app::ErrorCode::chainServiceUnreachable), false, "Not checked yet",
       "History not checked yet · the last check failed · next try at 14:35",
       "WhatsOnChain could not be reached. Check this computer's connection to the internet.",
       "History check failed · next try at 14:35"},
      {"a lookup the explorer answered with an error, tried again at a set time", "en",
       owed(true, nextTry, app::ErrorCode::chainServiceAnsweredError), false, "Not checked yet",
       "History not checked yet · the last check failed · next try at 14:35",
       "WhatsOnChain answered, but with an error or with data that could not be read. This computer's connection is "
       "working.",
       "History check failed · next try at 14:35"},
      {"a lookup the explorer took and answered too slowly, tried again at a set time", "en",
       owed(true, nextTry, app::ErrorCode::chainServiceSlow), false, "Not checked yet",
       "History not checked yet · the last check failed · next try at 14:35",
       "WhatsOnChain takes the requests but answers too slowly. This computer's connection is working.",
       "History check failed · next try at 14:35"},
      {"a failure without a sentence of its own names none", "en", owed(true, nextTry, app::ErrorCode::unknown),
       false, "Not checked yet", "History not checked yet · the last check failed · next try at 14:35", std::nullopt,
       "History check failed · next try at 14:35"},
      {"one transaction that keeps failing", "en", owed(true, nextTry, std::nullopt, 1), false, "Not checked yet",
       "History not checked yet · 1 transaction could not be loaded · next try at 14:35", std::nullopt,
       "1 transaction not loaded · next try at 14:35"},
      {"transactions that keep failing", "en", owed(true, nextTry, std::nullopt, 3), false, "Not checked yet",
       "History not checked yet · 3 transactions could not be loaded · next try at 14:35", std::nullopt,
       "3 transactions not loaded · next try at 14:35"},
      {"checking", "en", WalletHistoryState(WalletHistory::checking), false, "Checking…", "Checking the history…",
       std::nullopt, "Checking the history…"},
      {"owed while the explorer does not answer, in Japanese", "ja", owed(false), false, "未確認",
       "履歴は未確認 · WhatsOnChainの応答待ち", std::nullopt, "履歴は未確認"},
      {"owed while the explorer does not answer, in Arabic", "ar", owed(false), false, "لم يُتحقَّق منه بعد",
       "لم يُتحقَّق من السجل بعد · بانتظار \u2066WhatsOnChain\u2069", std::nullopt, "لم يُتحقَّق من السجل بعد"},
      {"a failed lookup in Japanese", "ja", owed(true, nextTry), false, "未確認",
       "履歴は未確認 · 前回の確認に失敗 · 14:35に再試行", std::nullopt, "履歴の確認に失敗 · 14:35に再試行"},
      {"transactions that keep failing, in Japanese", "ja", owed(true, nextTry, std::nullopt, 3), false, "未確認",
       "履歴は未確認 · 取引3件の読み込みに失敗 · 14:35に再試行", std::nullopt,
       "取引3件の読み込みに失敗 · 14:35に再試行"},
      // Spanish puts the article before a time, singular for one o'clock.
      {"a failed lookup in Spanish", "es", owed(true, nextTry), false, kSpanishNotChecked,
       "Historial aún sin revisar · el último intento falló · próximo intento a las 14:35", std::nullopt,
       "Falló la revisión del historial · próximo intento a las 14:35"},
      {"a failed lookup in Spanish, tried again at one o'clock", "es", owed(true, oneOClock), false,
       kSpanishNotChecked, "Historial aún sin revisar · el último intento falló · próximo intento a la 1:05",
       std::nullopt, "Falló la revisión del historial · próximo intento a la 1:05"},
      {"a transaction that keeps failing in Spanish, tried again at one o'clock", "es",
       owed(true, oneOClock, std::nullopt, 1), false, kSpanishNotChecked,
       "Historial aún sin revisar · no se pudo cargar 1 transacción · próximo intento a la 1:05", std::nullopt,
       "1 transacción sin cargar · próximo intento a la 1:05"},
      {"a failed lookup in Spanish, tried again after midnight", "es", owed(true, afterMidnight), false,
       kSpanishNotChecked, "Historial aún sin revisar · el último intento falló · próximo intento a las 0:40",
       std::nullopt, "Falló la revisión del historial · próximo intento a las 0:40"},
      {"its import waits its turn behind another wallet's", "en", queued("Savings"), false, "Waiting its turn",
       "History not checked yet · waits its turn behind \u2068Savings\u2069", std::nullopt,
       "History not checked yet · waits its turn behind \u2068Savings\u2069"},
      {"its import waits its turn, the wallet ahead not known", "en", queued(), false, "Waiting its turn",
       "History not checked yet · waits its turn", std::nullopt, "History not checked yet · waits its turn"},
      {"its import waits its turn, in Arabic", "ar", queued("Savings"), false, "بانتظار الدور",
       "لم يُتحقَّق من السجل بعد · بانتظار الدور بعد \u2068Savings\u2069", std::nullopt,
       "لم يُتحقَّق من السجل بعد · بانتظار الدور بعد \u2068Savings\u2069"},
  };
  // Counts the rows whose checks were all made. Compared with the table's size after the loop, it
  // fails the test if a later edit makes the loop skip a row or leave early.
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const l10n::Formats formats = historyFormats(c.language);
    EXPECT_EQ(balanceKnown(c.state), c.known);
    // The two calls that take `words()` write no time. The line and the mark may hold a next try,
    // so they need the whole `formats` for the local clock time.
    EXPECT_EQ(balanceNotKnownText(formats.words(), c.state), c.notKnown);
    EXPECT_EQ(walletHistoryLine(formats, c.state), c.line);
    EXPECT_EQ(walletHistoryReason(formats.words(), c.state), c.reason);
    EXPECT_EQ(walletHistoryMark(formats, c.state), c.mark);
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(std::size(cases)));
}

// Sets just the id and the two figures the balance and total functions are tested on; the other
// fields keep their defaults. `onTheWay` goes into `pendingSats`.
app::WalletInfo walletWith(std::string id, std::int64_t available, std::int64_t onTheWay = 0) {
  app::WalletInfo info;
  info.walletId = std::move(id);
  info.availableSats = BigInt(available);
  info.pendingSats = BigInt(onTheWay);
  return info;
}

// A wallet's balance beside its name says what it counts: what it can spend
// now, and what is on its way to it after that, in the words of the
// sidebar's clock, so a wallet whose change waits for a block never reads as
// empty; every amount in the figure the place writes; not known while its
// history is not checked, whatever its figures.
TEST(WalletHistoryTest, AWalletsBalanceSaysWhatItCounts) {
  // Makes the writer that `walletBalanceText` calls for its amounts. `formats` is captured by
  // copy, so the writer does not depend on the caller's object. Four decimals are kept: 100,000
  // sats are 0.00100000 BSV and read "0.0010", while 94,999 are 0.00094999 and read "0.0009". An
  // amount too large for 64 bits would be written as 0 here.
  const auto bsv = [](const l10n::Formats& formats) {
    return [formats](const BigInt& sats) {
      return app::Amounts::bsvFixed(sats.tryToInt64().value_or(0), 4, formats.formattingLocale());
    };
  };
  struct Case {
    const char* name;
    const char* language;
    WalletHistoryState history;
    std::int64_t spendable;
    std::int64_t onTheWay;
    std::string text;
  };
  // A 0 on the way drops the second part, but a spendable 0 is still written, so 0 and 94,999 give
  // "0.0000  +0.0009 waiting for a block". Two spaces part the amounts. The unchecked row holds
  // the same 94,999 and has to show none of it.
  const Case cases[] = {
      {"all of it spendable", "en", WalletHistoryState(), 100000, 0, "0.0010"},
      {"its change on its way", "en", WalletHistoryState(), 0, 94999, "0.0000  +0.0009 waiting for a block"},
      {"some of each", "en", WalletHistoryState(), 50000, 40000, "0.0005  +0.0004 waiting for a block"},
      {"nothing at all", "en", WalletHistoryState(), 0, 0, "0.0000"},
      {"not checked", "en", owed(true), 0, 94999, "Not checked yet"},
      {"in Japanese", "ja", WalletHistoryState(), 0, 94999, "0.0000  +0.0009がブロック待ち"},
  };
  for (const Case& c : cases) {
    const l10n::Formats formats = historyFormats(c.language);
    EXPECT_EQ(walletBalanceText(formats, c.history, BigInt(c.spendable), BigInt(c.onTheWay), bsv(formats)), c.text)
        << c.name;
    // The overload that takes a whole wallet reads its available and pending figures itself. Given
    // the same numbers as the call above, it has to give the same text, which would differ if it
    // mixed up the two fields.
    EXPECT_EQ(walletBalanceText(formats, c.history, walletWith("w", c.spendable, c.onTheWay), bsv(formats)), c.text)
        << c.name;
  }
  // Each amount in the place's own figure.
  const l10n::Formats en = historyFormats("en");
  // Unlike the BSV writer it captures `en` by reference, which holds because both live to the end
  // of the test.
  const auto sats = [&en](const BigInt& amount) {
    return app::Amounts::withUnit(en, amount.toInt64(), app::AmountUnit::sats);
  };
  // Same figures as the row "its change on its way", with another writer. Both amounts change
  // form, 0.0000 to "0 sats" and 0.0009 to "94,999 sats", so neither is written in a fixed unit.
  EXPECT_EQ(walletBalanceText(en, WalletHistoryState(), BigInt(0), BigInt(94999), sats),
            "0 sats  +94,999 sats waiting for a block");
}

// A total over several wallets leaves out the figures of those whose history
// is not checked and says how many; with none checked it has no figure at
// all, and says whether they are being checked; an empty list's 0 is a
// known 0.
TEST(WalletHistoryTest, ATotalLeavesOutWhatIsNotCheckedAndSaysHowMany) {
  using H = WalletHistory;
  struct Case {
    const char* name;
    // The available sats and the history of each wallet, in list order. The amount on the way is
    // not given here: the loop gives every wallet 10, so the expected `onTheWay` is 10 times the
    // number of checked wallets.
    std::vector<std::pair<std::int64_t, H>> wallets;
    std::int64_t sats;
    std::int64_t onTheWay;
    // Set when the total has no figure, which takes at least one wallet and none of them checked.
    // `mark` covers the other mix, some checked and some not, so no row fills in both.
    std::optional<std::string> notKnown;
    std::optional<std::string> mark;
  };
  // Unchecked wallets hold large odd figures so that a leak shows: 1,000 checked beside 9,999 owed
  // has to stay 1,000, not 10,999. "Checking…" needs every wallet to be checking; one owed or
  // queued among them turns the text to "Not checked yet".
  const Case cases[] = {
      {"no wallets", {}, 0, 0, std::nullopt, std::nullopt},
      {"all checked", {{1000, H::checked}, {500, H::checked}}, 1500, 20, std::nullopt, std::nullopt},
      {"one owed beside a checked one", {{1000, H::checked}, {9999, H::owed}}, 1000, 10, std::nullopt,
       "+ 1 wallet not checked yet"},
      {"two not checked beside a checked one", {{1000, H::checked}, {9999, H::owed}, {7777, H::checking}}, 1000, 10,
       std::nullopt, "+ 2 wallets not checked yet"},
      {"the only wallet owed", {{9999, H::owed}}, 0, 0, "Not checked yet", std::nullopt},
      {"every wallet being checked", {{9999, H::checking}, {1, H::checking}}, 0, 0, "Checking…", std::nullopt},
      {"owed and being checked, none checked", {{9999, H::checking}, {1, H::owed}}, 0, 0, "Not checked yet",
       std::nullopt},
      {"one being checked, one waiting its turn", {{9999, H::checking}, {1, H::queued}}, 0, 0, "Not checked yet",
       std::nullopt},
      {"one waiting its turn beside a checked one", {{1000, H::checked}, {1, H::queued}}, 1000, 10, std::nullopt,
       "+ 1 wallet not checked yet"},
  };
  const l10n::Formats en = historyFormats("en");
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<app::WalletInfo> wallets;
    std::map<std::string, H> histories;
    for (const auto& [sats, history] : c.wallets) {
      // The size is read before the wallet is added, so the ids run w0, w1, w2 and stay distinct.
      // The same id keys the history, which is how the total finds it again.
      const std::string id = "w" + std::to_string(wallets.size());
      wallets.push_back(walletWith(id, sats, 10));
      histories[id] = history;
    }
    // The total gets its histories and figures through these callbacks. `at` throws for an id that
    // is not in the map, so asking about a wallet outside the list would fail the test. For two
    // checked wallets of 1,000 and 500 it adds up 1,500 available and 10 + 10 = 20 on the way.
    const HistoryTotal total = historyTotal(
        wallets, [&](const std::string& id) { return WalletHistoryState(histories.at(id)); },
        [](const app::WalletInfo& w) { return w.availableSats; }, [](const app::WalletInfo& w) { return w.pendingSats; });
    EXPECT_EQ(total.sats, BigInt(c.sats));
    EXPECT_EQ(total.onTheWay, BigInt(c.onTheWay));
    // An empty list has no unknown text and so has to have a figure, its 0. That sets it apart
    // from a list with no checked wallet, whose `sats` is 0 as well but may not be shown.
    EXPECT_EQ(total.hasFigure(), !c.notKnown.has_value());
    EXPECT_EQ(totalNotKnownText(en.words(), total), c.notKnown);
    EXPECT_EQ(totalNotCheckedMark(en.words(), total), c.mark);
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(std::size(cases)));
}

// An empty list over several wallets is known to be empty only while every
// one is checked: else it says what the history not checked waits for, the
// one wallet's own line (its back-off included), over several the line they
// share.
TEST(WalletHistoryTest, AnEmptyListOverWalletsNotCheckedSaysWhatTheirHistoryWaitsFor) {
  const DateTime nextTry = DateTime::local(2026, 3, 1, 14, 35);
  auto loop = EventLoop::createVirtual(DateTime::local(2026, 3, 1, 14, 5));
  // A default-constructed state is a checked one; these rows and the tables above rely on that.
  const WalletHistoryState checked;
  const WalletHistoryState checking(WalletHistory::checking);
  struct Case {
    const char* name;
    const char* language;
    std::vector<WalletHistoryState> histories;
    std::optional<std::string> line;
  };
  // Checked wallets are set aside first, so one owed wallet among them still shows its own next
  // try. With several left, the shared line follows a rank: owed with the explorer not answering
  // comes before checking, and checking before queued. What belongs to one wallet is dropped: a
  // back-off beside a plain owed wallet gives "History not checked yet", and waits behind
  // "Savings" and "Daily" name neither.
  const Case cases[] = {
      {"no wallets", "en", {}, std::nullopt},
      {"every wallet checked", "en", {checked, checked}, std::nullopt},
      {"the only wallet owed offline", "en", {owed(false)}, "History not checked yet · waits for WhatsOnChain"},
      {"one owed beside checked ones", "en", {checked, owed(false), checked},
       "History not checked yet · waits for WhatsOnChain"},
      {"the one owed waits out a back-off", "en", {checked, owed(true, nextTry, app::ErrorCode::unknown)},
       "History not checked yet · the last check failed · next try at 14:35"},
      {"one being checked", "en", {checked, checking}, "Checking the history…"},
      {"several being checked", "en", {checking, checking}, "Checking the history…"},
      {"several owed offline", "en", {owed(false), checking, owed(false)},
       "History not checked yet · waits for WhatsOnChain"},
      {"several owed under an answering network, one backing off", "en",
       {owed(true, nextTry, app::ErrorCode::unknown), owed(true)}, "History not checked yet"},
      {"the only wallet owed offline in Arabic", "ar", {owed(false)},
       "لم يُتحقَّق من السجل بعد · بانتظار \u2066WhatsOnChain\u2069"},
      {"the one not checked waits its turn", "en", {checked, queued("Savings")},
       "History not checked yet · waits its turn behind \u2068Savings\u2069"},
      {"one being checked, one waiting its turn", "en", {queued("Savings"), checking}, "Checking the history…"},
      {"several waiting their turn name no wallet ahead", "en", {queued("Savings"), queued("Daily")},
       "History not checked yet · waits its turn"},
      {"one owed offline, one waiting its turn", "en", {queued("Savings"), owed(false)},
       "History not checked yet · waits for WhatsOnChain"},
  };
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const l10n::Formats formats = historyFormats(c.language);
    EXPECT_EQ(historyNotKnownLine(formats, c.histories), c.line);
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(std::size(cases)));
}

// The one sentence every pay screen shows in place of its shortfall while
// the paying wallet's history is not checked: the coins found so far are
// named only when there are some, in the language's digits, and a 0 found
// is no figure to name.
TEST(WalletHistoryTest, APaymentAboveTheCoinsFoundOfAHistoryNotCheckedSaysWhyNotWhatIsShort) {
  struct Case {
    const char* name;
    const char* language;
    // Three different inputs lead to the sentence without a figure: no value at all, 0, and a
    // value below 0. Just an amount above 0 is named.
    std::optional<BigInt> found;
    std::string said;
  };
  // Shared by the rows that name no figure. The sentence with a figure is written out in full
  // below, because its brackets stand in the middle of this one and not at its end.
  const std::string notKnown =
      "This wallet's history is not checked yet, so what it holds is not known. It can pay once its history is "
      "checked.";
  const Case cases[] = {
      {"nothing read", "en", std::nullopt, notKnown},
      {"nothing found", "en", BigInt(0), notKnown},
      {"below 0 is no figure", "en", BigInt(-5), notKnown},
      {"some found", "en", BigInt(1'200),
       "This wallet's history is not checked yet, so what it holds is not known (1,200 sats found so far). It can "
       "pay once its history is checked."},
      {"some found, in Japanese", "ja", BigInt(1'200),
       "このウォレットの履歴はまだ確認されていないため、いくら入っているかはわかりません（これまでに見つかったのは1,"
       "200サトシ）。履歴が確認されると支払えるようになります。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(payHistoryNotCheckedText(historyFormats(c.language), c.found), c.said);
  }
}

// What a pay screen says of each verdict of the one judge: nothing while the
// coins cover it, the warning that it waits for coins on the way, the
// screen's own shortfall, or that the history is not checked, naming the
// coins found so far.
TEST(WalletHistoryTest, EachVerdictOfTheJudgeHasItsSentence) {
  const l10n::Formats en = historyFormats("en");
  // The shortfall sentence belongs to the pay screen, so it is handed in as a callback. Its
  // wording appears nowhere else in the table, so a row that gets it by mistake is easy to tell.
  const auto tooMuch = [](const l10n::Formats&) { return std::string("More than Main holds"); };
  struct Case {
    const char* name;
    WalletHistoryState history;
    std::int64_t spendable;
    std::int64_t onTheWay;
    std::optional<std::string> said;
  };
  // The amount to pay is 5,000 in every row. 1,200 spendable with 3,800 on the way reaches it
  // exactly and waits; 1,200 alone falls short; 5,000 spendable is just enough. The same 1,200 and
  // 3,800 under an unchecked history give the history sentence instead, so the history is weighed
  // before the sums, and the 1,200 it names leaves out what is on the way.
  const Case cases[] = {
      {"not checked, nothing found", WalletHistory::owed, 0, 0,
       "This wallet's history is not checked yet, so what it holds is not known. It can pay once its history is "
       "checked."},
      {"not checked, some found", WalletHistory::checking, 1'200, 3'800,
       "This wallet's history is not checked yet, so what it holds is not known (1,200 sats found so far). It can "
       "pay once its history is checked."},
      {"checked and short", WalletHistoryState(), 1'200, 0, "More than Main holds"},
      {"checked, waiting for coins on the way", WalletHistoryState(), 1'200, 3'800,
       notSpendableYet(en, BigInt(1'200), BigInt(3'800), BigInt(5'000))},
      {"checked and enough", WalletHistoryState(), 5'000, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Mind the order of the figures: the amount to pay comes before the coins here, but last in
    // `notSpendableYet` above. All three are `BigInt`, so the compiler does not notice a swap.
    const app::AmountJudgement judged =
        app::judgeAmount(c.history, BigInt(5'000), BigInt(c.spendable), BigInt(c.onTheWay));
    EXPECT_EQ(amountJudgementText(en, judged, tooMuch), c.said);
  }
}

// Without a wallet facade in the registry nothing is owed: every wallet
// reads as checked, as an empty reader does.
TEST(WalletHistoryTest, AReaderWithoutAFacadeReadsEveryWalletAsChecked) {
  auto loop = EventLoop::createVirtual();
  Services services;
  const WalletHistoryReader reader = walletHistoryReader(services);
  EXPECT_EQ(reader("w1"), WalletHistoryState());
  // Calling an empty `std::function` throws, so a reader that may be empty has to be read through
  // `historyIn`, which answers checked for it.
  EXPECT_EQ(historyIn(WalletHistoryReader(), "w1"), WalletHistoryState());
  // The counterpart: a reader that is there has its answer passed on, so `historyIn` does not
  // simply call every wallet checked.
  EXPECT_EQ(historyIn([](const std::string&) { return WalletHistoryState(WalletHistory::owed); }, "w1").kind,
            WalletHistory::owed);
}

// Over the real facade, its worker a scripted stand-in, on the virtual
// clock: an import that fails while the network answers waits out a
// back-off, said with what failed and the local time of its next try;
// tried again then, transactions that keep failing are named with their
// count; while the explorer does not answer it waits for the explorer
// whatever back-off is left; a whole history leaves it checked, its balance
// known.
TEST(WalletHistoryTest, TheFacadesBackOffIsSaidWithItsNextTryAndTheNetworksAnswer) {
  auto loop = EventLoop::createVirtual(DateTime::local(2026, 3, 1, 14, 5));
  // The directory, the keychain and the fake worker are declared before the facade built over
  // them. Locals go in reverse order, so this function's handle on the facade is released while
  // they still exist.
  db::testing::TempDir documents;
  host::InMemorySecureStorage keychain;
  qm::testing::FakeWalletWorker fake{qm::testing::FakeWalletWorker::Options{}};
  app::BitcoinWalletService::Options options = app::testing::facadeOptionsOver(keychain, documents.path(), fake);
  std::shared_ptr<app::BitcoinWalletService> facade = app::BitcoinWalletService::create(std::move(options));
  // The test keeps its own handle on the network state it gives the facade. Setting it later
  // therefore changes what the facade sees and what `now` reads, both at once.
  auto network = std::make_shared<app::FixedNetworkState>(app::FixedNetworkState::answering());
  facade->setNetworkState(network);
  loop->runUntilComplete(facade->initialize(nullptr, "test"));
  app::testing::settle(*loop);
  const l10n::Formats en = historyFormats("en");
  const std::string id =
      facade->startWalletImport(20, {}, "Looked up", std::nullopt, host::secretText("tprvLookedUp"));
  // Reads afresh at each call, so it follows the import through its stages. Whether the explorer
  // answers is not taken from the facade: it is worked out from the network's facts and passed in.
  const auto now = [&] { return walletHistoryOf(*facade, id, app::canCheckHistory(network->facts())); };
  const auto line = [&] { return walletHistoryLine(en, now()).value_or("(none)"); };
  ASSERT_TRUE(app::testing::settleUntil(*loop, [&] { return facade->importRunning(id); }));
  EXPECT_EQ(now().kind, WalletHistory::checking);
  EXPECT_FALSE(balanceKnown(now()));
  // Ends the running import with a message from the worker. The caller's pairs are set after the
  // defaults, so the last call's `transactionCount` of 5 replaces the 0. A failing ASSERT in here
  // leaves this lambda alone, not the test, so the checks after the call still run.
  const auto completed = [&](std::initializer_list<std::pair<std::string, Value>> pairs) {
    ValueMapBuilder keys;
    keys.set("walletId", Value(id));
    keys.set("addressCount", Value(0));
    keys.set("transactionCount", Value(0));
    for (const auto& [k, v] : pairs) keys.set(k, v);
    fake.emit(qm::testing::FakeWalletWorker::message("WalletImportCompleted", std::move(keys).build()));
    ASSERT_TRUE(app::testing::settleUntil(*loop, [&] { return !facade->importRunning(id); }));
  };
  const auto triedAgain = [&] {
    const std::optional<app::BitcoinWalletService::ImportRetryState> retry = facade->importRetry(id);
    ASSERT_TRUE(retry.has_value());
    // Moves the clock by exactly what is left of the back-off, as the facade reports it, so the
    // test does not depend on how long a back-off is.
    loop->advance(retry->nextTryAt - loop->wallNow());
    ASSERT_TRUE(app::testing::settleUntil(*loop, [&] { return facade->importRunning(id); }));
    EXPECT_EQ(now().kind, WalletHistory::checking);
  };

  completed({{"success", Value(false)}, {"error", Value("Explorer answered 500")},
             {"errorCode", Value("chainServiceUnreachable")}, {"walletKept", Value(true)}});
  EXPECT_FALSE(balanceKnown(now()));
  // The next try shows the minute the test began in: the clock started at 14:05 and the first
  // back-off ends before 14:06. It is a later moment, though the text cannot show it.
  EXPECT_EQ(line(), "History not checked yet · the last check failed · next try at 14:05");
  EXPECT_EQ(walletHistoryReason(en.words(), now()),
            "WhatsOnChain could not be reached. Check this computer's connection to the internet.");
  EXPECT_EQ(walletHistoryMark(en, now()), "History check failed · next try at 14:05");

  triedAgain();
  // The lookup succeeds, yet two transactions are missing, so the history stays owed and a new
  // back-off starts. No error code comes with it, and the one from the first failure may not
  // linger: the reason below has to be empty.
  completed({{"success", Value(true)}, {"transactionsFailed", Value(2)}});
  // Read again after the second failure, since its next try is a new one. The expected texts take
  // their time from here, because the clock has moved on by the first back-off.
  const std::optional<app::BitcoinWalletService::ImportRetryState> retry = facade->importRetry(id);
  ASSERT_TRUE(retry.has_value());
  EXPECT_EQ(line(), "History not checked yet · 2 transactions could not be loaded · next try at " +
                        en.time(retry->nextTryAt));
  EXPECT_EQ(walletHistoryMark(en, now()), "2 transactions not loaded · next try at " + en.time(retry->nextTryAt));
  EXPECT_EQ(walletHistoryReason(en.words(), now()), std::nullopt) << "the lookup itself did not fail";

  // The network goes while the second back-off is still running. The time then disappears from
  // both texts and the line names the explorer instead, though the import was last put off by its
  // transactions.
  network->set(app::FixedNetworkState::offline());
  app::testing::settle(*loop);
  EXPECT_EQ(line(), "History not checked yet · waits for WhatsOnChain");
  EXPECT_EQ(walletHistoryMark(en, now()), "History not checked yet");
  network->set(app::FixedNetworkState::answering());
  app::testing::settle(*loop);
  // With the network back, the facade may have started the import again by itself or may still be
  // waiting out the back-off. `completed` needs a running import, so in the second case the clock
  // is moved to the next try first.
  if (!facade->importRunning(id)) triedAgain();
  completed({{"success", Value(true)}, {"transactionCount", Value(5)}});
  EXPECT_EQ(now(), WalletHistoryState(WalletHistory::checked));
  EXPECT_TRUE(balanceKnown(now()));
  EXPECT_EQ(walletHistoryLine(en, now()), std::nullopt);

  // The facade is shut down while the loop and the fake worker are still there, as its shutdown
  // has to run to the end on that loop. One more second of virtual time lets what it left queued
  // run.
  loop->runUntilComplete(facade->shutdown());
  app::testing::settle(*loop, Duration::seconds(1));
}

// Over the real facade, its worker a scripted stand-in: an import the
// worker says waits its turn reads as waiting (naming the wallet ahead by
// the name its pending entry holds), not as being checked, until the
// worker's first progress of it, its start; a word of a queue that comes
// after its start changes nothing.
TEST(WalletHistoryTest, AnImportTheWorkerHoldsBackWaitsItsTurnUntilItsFirstProgress) {
  auto loop = EventLoop::createVirtual(DateTime::local(2026, 3, 1, 14, 5));
  db::testing::TempDir documents;
  host::InMemorySecureStorage keychain;
  qm::testing::FakeWalletWorker fake{qm::testing::FakeWalletWorker::Options{}};
  app::BitcoinWalletService::Options options = app::testing::facadeOptionsOver(keychain, documents.path(), fake);
  std::shared_ptr<app::BitcoinWalletService> facade = app::BitcoinWalletService::create(std::move(options));
  loop->runUntilComplete(facade->initialize(nullptr, "test"));
  app::testing::settle(*loop);
  const l10n::Formats en = historyFormats("en");
  const std::string first = facade->startWalletImport(20, {}, "Savings", std::nullopt, host::secretText("tprvFirst"));
  const std::string second = facade->startWalletImport(20, {}, "Daily", std::nullopt, host::secretText("tprvSecond"));
  // An import counts as running for the facade as soon as it is handed over, even if the worker
  // then holds it back. That is why `importRunning` cannot tell a waiting import from a checking
  // one, and the checks below look at `waitsTurn` and the state.
  ASSERT_TRUE(app::testing::settleUntil(*loop, [&] { return facade->importRunning(second); }));
  // No network state is given to the facade in this test, so the answer is passed as a plain true.
  const auto of = [&](const std::string& id) { return walletHistoryOf(*facade, id, true); };
  // Settles after sending, so the facade has handled the message by the time this returns and the
  // next line may check the state.
  const auto tell = [&](const char* type, std::initializer_list<std::pair<std::string, Value>> pairs) {
    ValueMapBuilder keys;
    for (const auto& [k, v] : pairs) keys.set(k, v);
    fake.emit(qm::testing::FakeWalletWorker::message(type, std::move(keys).build()));
    app::testing::settle(*loop);
  };
  // The arrival of the message is what counts as the start. Its numbers are fillers; of the rest
  // just the step, "discovering", is read back further down.
  const auto progress = [&](const std::string& id) {
    tell("WalletImportProgress", {{"walletId", Value(id)}, {"phase", Value("setup")}, {"step", Value("discovering")},
                                  {"message", Value("")}, {"progress", Value(0.1)}, {"addressesFound", Value(0)},
                                  {"totalAddresses", Value(0)}, {"transactionsProcessed", Value(0)},
                                  {"totalTransactions", Value(0)}});
  };
  progress(first);
  // The message names the wallet ahead by its id, while the state has to give "Savings", so the
  // facade looks the name up. Progress of the first import was sent before, which is what makes
  // the two differ: one checking, one queued.
  tell("WalletImportQueued", {{"walletId", Value(second)}, {"behindWalletId", Value(first)}});
  EXPECT_EQ(of(first).kind, WalletHistory::checking);
  EXPECT_EQ(of(second).kind, WalletHistory::queued);
  EXPECT_EQ(of(second).waitsBehind, std::optional<std::string>("Savings"));
  EXPECT_EQ(balanceNotKnownText(en.words(), of(second)), "Waiting its turn");
  EXPECT_EQ(walletHistoryLine(en, of(second)), "History not checked yet · waits its turn behind \u2068Savings\u2069");
  ASSERT_TRUE(facade->runningImport(second).has_value());
  EXPECT_TRUE(facade->runningImport(second)->waitsTurn);
  // A word of the queue is not progress: none is recorded until the import starts.
  EXPECT_EQ(facade->runningImport(second)->lastProgress, nullptr);

  // The worker starts it once the first ends.
  tell("WalletImportCompleted", {{"walletId", Value(first)}, {"success", Value(true)}, {"addressCount", Value(0)},
                                 {"transactionCount", Value(0)}});
  // The wallet it waited behind is done, but the facade does not conclude from that that the
  // second one runs. The worker may take a moment to begin, and the wallet reads as queued until
  // then.
  EXPECT_EQ(of(second).kind, WalletHistory::queued) << "until the worker says it started";
  progress(second);
  EXPECT_EQ(of(second).kind, WalletHistory::checking);
  EXPECT_EQ(of(second).waitsBehind, std::nullopt);
  EXPECT_FALSE(facade->runningImport(second)->waitsTurn);
  // ASSERT, not EXPECT, because the next line reads through this pointer.
  ASSERT_NE(facade->runningImport(second)->lastProgress, nullptr);
  EXPECT_EQ(facade->runningImport(second)->lastProgress->step, wallet::ImportStep::discovering);
  // The same message that made it queued before, now sent after its first progress. Taking it
  // again would put a running import back to waiting.
  tell("WalletImportQueued", {{"walletId", Value(second)}, {"behindWalletId", Value(first)}});
  EXPECT_EQ(of(second).kind, WalletHistory::checking) << "a late word of a queue changes nothing once it runs";

  loop->runUntilComplete(facade->shutdown());
  app::testing::settle(*loop, Duration::seconds(1));
}

}  // namespace
}  // namespace qm::ui
