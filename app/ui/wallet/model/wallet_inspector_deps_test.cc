/*
 * Builds the inspector's deps over a real wallet database with one paid invoice and questions
 * their notes source directly, without an inspector model.
 */
#include "app/ui/wallet/model/wallet_inspector_deps.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/ui/wallet/model/wallet_model_test_support.h"
#include "wallet/storage/invoice_entity.h"

namespace qm::ui {
namespace wallet_inspector_deps_test {

using testing::WalletScreensRig;

// The wallet screen's inspector shows the note stored with the invoice a
// transaction paid in its wallet database when the row has none of its own.
TEST(WalletInspectorDeps, NotesComeFromTheRowElseThePaidInvoice) {
  WalletScreensRig rig;
  rig.wallet("w", "Spending");
  wallet::InvoiceEntity invoice;
  invoice.invoiceId = "i1";
  invoice.walletId = "w";
  invoice.paymentTxid = "tx-paid";
  // The surrounding spaces are deliberate input: the expected note is the trimmed "Rent for
  // March".
  invoice.description = " Rent for March ";
  wallet::invoiceEntitys(*rig.walletDb()).put(invoice);
  // Left without any ports, since the test only reads notes.
  TransactionActionPorts actions;
  TransactionInspectorModel::Deps deps =
      walletInspectorDeps(rig.walletDb(), [] {
        const l10n::Locale en = l10n::Locale::parse("en");
        return l10n::Formats("en", en, l10n::lookupCatalogue(en));
      }, std::move(actions));
  // Stops the test here on a null source, which the loop below would dereference.
  ASSERT_NE(deps.notes, nullptr);
  struct Case {
    const char* name;
    const char* txid;
    std::optional<std::string> rowNote;
    std::optional<std::string> expected;
  };
  // A row note of two spaces counts as none, so the invoice's note is used, while "lunch" wins
  // although the same txid has an invoice. With neither, the result is an empty optional and not
  // an empty string.
  const Case cases[] = {
      {"the paid invoice's note", "tx-paid", std::nullopt, "Rent for March"},
      {"a blank row note gives way", "tx-paid", "  ", "Rent for March"},
      {"the row's own note first", "tx-paid", "lunch", "lunch"},
      {"no invoice, no note", "tx-other", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rig.loop().runUntilComplete(deps.notes->forTransaction(c.txid, c.rowNote)), c.expected) << c.name;
  }
}

}  // namespace wallet_inspector_deps_test
}  // namespace qm::ui
