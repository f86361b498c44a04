#pragma once

// `DeferredPaymentPurpose`: the purpose texts of held payments that the wallet
// reads back. A reclaim of a payment is itself held, under the purpose
// "reclaim:" followed by the txid of the payment it takes back; the read
// model finds the reclaimed payment from that text alone.

#include <optional>
#include <string>
#include <string_view>

namespace qm::wallet {

class DeferredPaymentPurpose {
 public:
  DeferredPaymentPurpose() = delete;

  // "reclaim:" followed by the txid.
  static std::string reclaimOf(std::string_view txid);
  // The text after "reclaim:" when the purpose starts with it and names
  // something; none for any other purpose, a missing one and a bare
  // "reclaim:".
  static std::optional<std::string> reclaimedTxid(std::optional<std::string_view> purpose);
};

}  // namespace qm::wallet
