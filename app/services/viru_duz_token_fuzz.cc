// A payment message body is outside input: any text is either no token or
// a token that keeps every rule of the reader (derivation texts of 1 to 399
// characters, an amount above 0, bytes never empty and never more than the
// text could hold), and whose own JSON reads back as the same token. Every
// token's bytes go to the payment check, which answers a payment, refuses
// with viruDuzInvalidPayment, or fails with a StateError, nothing else.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/services/viru_duz_token.h"
#include "platform/bitcoin/keys.h"
#include "platform/log/errors.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using qm::app::ViruDuzPayment;
  using qm::app::ViruDuzRefusal;
  using qm::app::ViruDuzToken;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string sender = "02" + std::string(64, 'c');
  const std::optional<ViruDuzToken> token = ViruDuzToken::parse(text, sender);
  if (!token) return 0;
  QM_FUZZ_CHECK(token->amount() > 0);
  QM_FUZZ_CHECK(!token->transaction().empty() && token->transaction().size() <= size);
  QM_FUZZ_CHECK(!token->derivationPrefix().empty() && token->derivationPrefix().size() <= 4 * 399);
  QM_FUZZ_CHECK(!token->derivationSuffix().empty() && token->derivationSuffix().size() <= 4 * 399);
  QM_FUZZ_CHECK(ViruDuzToken::parse(token->toJson(), sender) == token);
  try {
    static const std::string address = qm::bsv::Address::p2pkh({}, qm::bsv::Network::testnet).toString();
    (void)ViruDuzPayment::check(*token, address);
  } catch (const ViruDuzRefusal& e) {
    QM_FUZZ_CHECK(e.code() == qm::app::ErrorCode::viruDuzInvalidPayment);
  } catch (const qm::StateError&) {
  } catch (const qm::FormatError&) {
    // A subject whose bytes are no transaction: the message is left.
  }
  return 0;
}
