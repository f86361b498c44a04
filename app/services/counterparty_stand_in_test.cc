#include "app/services/counterparty_stand_in.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/models/app_db_test_support.h"
#include "app/models/db_service.h"
#include "app/services/wallet_query_service.h"
#include "platform/db/database.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::app {
namespace {

using Kind = CounterpartyKind;

TEST(Counterparty, PeerKeepsTheLastSixCharactersAndPrintsForLogs) {
  EXPECT_EQ(Counterparty::peer("12D3KooWAbCdEf123456").label, "123456");
  EXPECT_EQ(Counterparty::peer("abc").label, "abc");
  EXPECT_EQ(Counterparty::peer("12D3KooWAbCdEf123456").toString(), "Counterparty.peer(123456)");
  EXPECT_EQ(Counterparty::unknown().toString(), "Counterparty.unknown(null)");
  EXPECT_EQ(Counterparty::peer("x123456"), Counterparty::peer("y123456"));
}

// The resolver over a name lookup the test scripts, counting its reads.
struct Names {
  int reads = 0;
  StandInCounterpartyResolver resolver{[this](std::string walletId) -> Future<std::optional<std::string>> {
    ++reads;
    if (walletId == "w-named") co_return std::string("Savings");
    if (walletId == "w-blank") co_return std::string();
    if (walletId == "w-closed") throw std::runtime_error("The wallet database is not open");
    co_return std::nullopt;
  }};
};

TEST(StandInCounterpartyResolver, ResolvesEachKindOfMarkerAndAddress) {
  struct Case {
    const char* name;
    std::optional<std::string> address;
    std::optional<std::string> marker;
    Counterparty expected;
  };
  const Case cases[] = {
      {"own wallet with a name", "1Addr", "self:w-named", {Kind::ownWallet, "Savings"}},
      {"own wallet unknown", std::nullopt, "self:w-gone", {Kind::ownWallet, std::nullopt}},
      {"own wallet with an empty name", std::nullopt, "self:w-blank", {Kind::ownWallet, std::nullopt}},
      {"own wallet, database closed", std::nullopt, "self:w-closed", {Kind::ownWallet, std::nullopt}},
      {"a peer beats the address", "1Addr", "12D3KooWPeerXYZ987654", {Kind::peer, "987654"}},
      {"hodlocker address", "hodlocker:1LockAddr", std::nullopt, {Kind::address, "1LockAddr"}},
      {"plain address, empty marker", "1PlainAddr", "", {Kind::address, "1PlainAddr"}},
      {"nothing", std::nullopt, std::nullopt, Counterparty::unknown()},
      {"empty address", "", std::nullopt, Counterparty::unknown()},
  };
  auto loop = EventLoop::createVirtual();
  for (const Case& c : cases) {
    Names names;
    Counterparty got = loop->runUntilComplete(names.resolver.resolve(c.address, c.marker));
    EXPECT_EQ(got, c.expected) << c.name << ": " << got.toString();
  }
}

TEST(StandInCounterpartyResolver, ReadsAnOwnWalletOncePerInstanceFailuresIncluded) {
  auto loop = EventLoop::createVirtual();
  Names names;
  for (int i = 0; i < 3; ++i) {
    loop->runUntilComplete(names.resolver.resolve(std::nullopt, "self:w-named"));
    loop->runUntilComplete(names.resolver.resolve(std::nullopt, "self:w-closed"));
  }
  EXPECT_EQ(names.reads, 2);
  EXPECT_EQ(loop->runUntilComplete(names.resolver.forPeer("12D3KooWxyz")), Counterparty::peer("12D3KooWxyz"));
}

TEST(StandInCounterpartyResolver, ReadsTheNameAsTheWalletStorageWroteIt) {
  testing::AppDbFixture rig;
  auto walletDb = rig.open("wallet", DbService::walletSchemas());
  wallet::WalletMetadataEntity row;
  row.walletId = "w1";
  row.name = "Everyday";
  row.walletType = "hd";
  row.network = "test";
  row.createdAt = DateTime::utc(2026, 3, 1, 12, 0);
  row.lastAccessedAt = row.createdAt;
  row.confirmedBalance = "0";
  row.unconfirmedBalance = "0";
  wallet::walletMetadataEntitys(*walletDb).put(row);
  StandInCounterpartyResolver overStore([walletDb](std::string walletId) -> Future<std::optional<std::string>> {
    WalletQueryService queries(walletDb);
    auto reading = queries.getWallet(std::move(walletId));
    std::optional<WalletInfo> wallet = co_await reading;
    co_return wallet ? std::optional<std::string>(wallet->name) : std::nullopt;
  });
  EXPECT_EQ(rig.loop().runUntilComplete(overStore.resolve(std::nullopt, "self:w1")),
            (Counterparty{Kind::ownWallet, "Everyday"}));
}

}  // namespace
}  // namespace qm::app
