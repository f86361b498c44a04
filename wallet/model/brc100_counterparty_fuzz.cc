// BRC-100 counterparty texts from outside (a key request of an application
// or a peer): any text is "self", "anyone" or a public key, or fails with
// the key reader's error (as the counterparty's ArgumentError within a
// request). A counterparty read writes a text that reads back to it, stands
// for the key it names, and a request naming it derives the same key as the
// counterparty itself.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/crypto/ec_keys.h"
#include "platform/log/errors.h"
#include "testing/fuzz_check.h"
#include "wallet/model/brc100_keys.h"
#include "wallet/model/brc100_protocol.h"
#include "wallet/model/brc100_request.h"

namespace {

using qm::wallet::Brc100Counterparty;

const qm::wallet::Brc100Keys& keys() {
  static const qm::wallet::Brc100Keys instance(qm::crypto::PrivateKey::fromHex(std::string(63, '0') + "7"));
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::optional<Brc100Counterparty> parsed;
  try {
    parsed = Brc100Counterparty::parse(text);
  } catch (const qm::FormatError&) {
  } catch (const qm::ArgumentError&) {
  }

  qm::wallet::Brc100KeyRequest request(qm::wallet::Brc100KeyRequest::Fields{
      .operation = qm::wallet::Brc100KeyOperation::getPublicKey,
      .securityLevel = 2,
      .protocolName = "fuzzing counterparties",
      .keyID = "1",
      .counterparty = text,
  });
  if (!parsed) {
    try {
      qm::wallet::Brc100Keys::requestCounterparty(request);
      QM_FUZZ_CHECK(false);
    } catch (const qm::ArgumentError&) {
    }
    return 0;
  }

  const Brc100Counterparty& counterparty = *parsed;
  QM_FUZZ_CHECK((counterparty.kind() == Brc100Counterparty::Kind::self) == (text == "self"));
  QM_FUZZ_CHECK((counterparty.kind() == Brc100Counterparty::Kind::anyone) == (text == "anyone"));
  const std::string written = counterparty.toString();
  QM_FUZZ_CHECK(Brc100Counterparty::parse(written) == counterparty);

  const qm::crypto::PublicKey root = qm::crypto::PrivateKey::fromHex(std::string(63, '0') + "7").publicKey();
  const qm::crypto::PublicKey key = counterparty.key(root);
  if (counterparty.kind() == Brc100Counterparty::Kind::publicKey) {
    QM_FUZZ_CHECK(key.toHex() == written);
    QM_FUZZ_CHECK(qm::crypto::PublicKey::fromHex(text).toHex() == written);
  }

  QM_FUZZ_CHECK(qm::wallet::Brc100Keys::requestCounterparty(request) == counterparty);
  const qm::wallet::Brc100KeyResult result = keys().run(request);
  const qm::wallet::Brc43Protocol protocol(2, "fuzzing counterparties");
  QM_FUZZ_CHECK(result.publicKey == keys().derivePublicKey(protocol, "1", counterparty).toHex());
  return 0;
}
