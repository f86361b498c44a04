// The two-identity harness's wallets: made, funded from the regtest chain,
// read back (two_identity_harness.h).

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/db_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/brc100_identity_publisher.h"
#include "app/services/brc100_identity_service.h"
#include "app/services/viru_duz_service.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/two_identity/two_identity_harness.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/invoice_messages.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "platform/value/base64.h"
#include "testing/regtest_chain.h"
#include "testing/regtest_worker_headers.h"

namespace qm::ui::testing {

std::string TwoIdentityHarness::fund(HarnessParty& party, std::int64_t sats) {
  if (party.walletId.empty()) makeWallet(party);
  const bsv::Transaction funding = chain.spend(
      {chain.coinbaseCoin(++coinbasesSpent)}, qm::testing::RegtestChain::key(1),
      {bsv::TxOutput{static_cast<std::uint64_t>(sats), bsv::Address::fromString(party.walletAddress).lockingScript()}});
  chain.mine();
  storeHeaders(alice);
  storeHeaders(bob);
  const std::string beef = base64Encode(chain.beef(funding).serialize());
  const std::string txid = funding.txid();
  const std::string walletId = party.walletId;
  auto funded = complete(party, [&party, walletId, beef, txid] {
    auto validating = std::make_shared<const app::worker::ValidateBEEFCommand>(
        app::worker::ValidateBEEFCommandKeys{.walletId = walletId, .beefBytesBase64 = beef});
    return party.wallet()->request<app::worker::BEEFValidationResultEvent>(
        validating, [txid](const app::worker::BEEFValidationResultEvent& e) { return e.txid == txid; });
  });
  EXPECT_TRUE(funded->valid) << party.name << ": " << funded->error.value_or("");
  return txid;
}
// `party`'s wallet as the wallet database lists it (none before `fund`).
std::optional<app::WalletInfo> TwoIdentityHarness::walletInfo(HarnessParty& party) {
  if (party.walletId.empty()) return std::nullopt;
  const std::string id = party.walletId;
  return complete(party, [&party, id] {
    return readWallet(party.databases->walletDb(), id);
  });
}
// Every wallet `party`'s wallet database lists.
std::vector<app::WalletInfo> TwoIdentityHarness::walletsOf(HarnessParty& party) {
  return complete(party, [&party] { return readWallets(party.databases->walletDb()); });
}
// The same, from `party`'s own thread (inside `on`).
std::vector<app::WalletInfo> TwoIdentityHarness::walletsOfHere(HarnessParty& party) {
  Future<std::vector<app::WalletInfo>> reading = readWallets(party.databases->walletDb());
  return party.loop().runUntilComplete(reading);
}
// Hands the chain's headers to `party`'s wallet.
void TwoIdentityHarness::storeHeaders(HarnessParty& party) {
  if (!party.rig) return;
  auto headers = qm::testing::regtestWorkerHeaders(chain, 0);
  auto stored = complete(party, [&party, headers] {
    auto storing = std::make_shared<const app::worker::StoreBlockHeadersCommand>(
        app::worker::StoreBlockHeadersKeys{.headers = headers, .source = "app"});
    return party.wallet()->request<app::worker::BlockHeadersStoredEvent>(
        storing, [](const app::worker::BlockHeadersStoredEvent&) { return true; });
  });
  EXPECT_TRUE(stored->success) << party.name << ": " << stored->error.value_or("");
}

void TwoIdentityHarness::makeWallet(HarnessParty& party) {
  party.walletId = party.name == "Alice" ? "aaaaaaaa-0000-4000-8000-00000000a11c" : "bbbbbbbb-0000-4000-8000-0000000000b0";
  const std::string id = party.walletId;
  const std::string walletName = party.name + "'s wallet";
  const char* phrase = party.phrase;
  auto created = complete(party, [&party, id, walletName, phrase] {
    auto creating = std::make_shared<const app::worker::CreateWalletCommand>(app::worker::CreateWalletKeys{
        .walletId = id, .walletName = walletName, .mnemonic = crypto::SecretBytes(crypto::textBytes(phrase))});
    return party.wallet()->request<app::worker::WalletCreatedEvent>(
        creating, [id](const app::worker::WalletCreatedEvent& e) { return e.walletId == id; });
  });
  EXPECT_TRUE(created->success) << party.name << ": " << created->error.value_or("");
  party.walletAddress = created->rootAddress;
  complete(party, [&party, id] { return party.wallet()->setActiveWalletId(id); });
}

std::string TwoIdentityHarness::designatePaymentKey(HarnessParty& party) {
  const std::string walletId = party.walletId;
  app::Brc100Identity key = complete(party, [&party, walletId] {
    return party.own.brc100Identity->designate(walletId);
  });
  complete(party, [&party] { return party.own.identityPublisher->sync(); });
  return key.identityKey;
}
// One ViruDuz cycle of `party` (sends advanced, its box read).
void TwoIdentityHarness::viruDuzCycle(HarnessParty& party) {
  complete(party, [&party] { return party.own.viruDuz->tick(); }, Duration::seconds(200));
}

}  // namespace qm::ui::testing
