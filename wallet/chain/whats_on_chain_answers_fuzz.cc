// Block explorer answers from outside: the same text read as a proof
// answer, as the transaction details that date it, as unspent outputs, as a
// history page and as an output's spender. Any text ends in a record or one
// of the readers' own errors (no JSON, a value of the wrong kind, the
// explorer's refusal), and every record read keeps the readers' promises.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "testing/fuzz_check.h"
#include "wallet/chain/whats_on_chain_answers.h"
#include "wallet/core/data_source_exception.h"

namespace {

using qm::Value;
using qm::wallet::WhatsOnChainAnswers;

const std::string kTxid(64, 'a');
const std::string kAddress = "mfWxJ45yp2SFn7UciZyNpvDKrzbhyfKrY8";

// Runs `read`; the readers' own errors end it quietly, anything else
// escapes.
template <class F>
void reading(F&& read) {
  try {
    read();
  } catch (const qm::FormatError&) {
  } catch (const qm::TypeError&) {
  } catch (const qm::wallet::DataSourceException&) {
  }
}

void proof(std::string_view body) {
  Value standardized;
  try {
    standardized = WhatsOnChainAnswers::readTscProof(body, kTxid);
  } catch (const qm::wallet::DataSourceException&) {
    return;
  } catch (const qm::FormatError&) {
    QM_FUZZ_CHECK(body.find("null") == std::string_view::npos);
    return;
  }
  QM_FUZZ_CHECK(body.find("null") == std::string_view::npos);
  QM_FUZZ_CHECK(standardized.isMap() && standardized.size() == 4);
  for (const Value& node : standardized["nodes"].asList()) QM_FUZZ_CHECK(node.isText());

  // The details answer: the same text when it is JSON, none otherwise.
  Value details = Value::emptyMap();
  try {
    details = qm::jsonDecode(body);
  } catch (const qm::FormatError&) {
  }
  reading([&] {
    const qm::wallet::MerkleProofData data = WhatsOnChainAnswers::merkleProof(standardized, details);
    QM_FUZZ_CHECK(data.rawData == standardized);
    QM_FUZZ_CHECK(data.nodes.size() == standardized["nodes"].size());
    QM_FUZZ_CHECK(data.txid == standardized["txOrId"].asText());
  });
}

void utxos(std::string_view body) {
  reading([&] {
    for (const qm::wallet::UtxoInfo& utxo : WhatsOnChainAnswers::readUtxos(body, kAddress)) {
      QM_FUZZ_CHECK(!utxo.txid.empty());
      QM_FUZZ_CHECK(utxo.value > 0);
      QM_FUZZ_CHECK(utxo.address == kAddress);
    }
  });
}

void history(std::string_view body) {
  reading([&] {
    const Value page = WhatsOnChainAnswers::readHistoryPage(body, kAddress);
    QM_FUZZ_CHECK(page.isMap());
    QM_FUZZ_CHECK(page.optionalText("address") == kAddress);
    std::vector<qm::wallet::TransactionInfo> entries;
    const std::optional<std::string> token = WhatsOnChainAnswers::readHistoryEntries(page, entries);
    QM_FUZZ_CHECK(!token || !token->empty());
    QM_FUZZ_CHECK(!token || !entries.empty() || !page["result"].asList().empty());
  });
}

void spender(std::string_view body) {
  reading([&] {
    const std::optional<qm::wallet::OutputSpender> found = WhatsOnChainAnswers::readOutputSpender(body);
    if (!found) return;
    const Value decoded = qm::jsonDecode(body);
    QM_FUZZ_CHECK(decoded.optionalText("txid") == found->txid);
    QM_FUZZ_CHECK(found->confirmed == (decoded["status"] == Value("confirmed")));
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  proof(body);
  utxos(body);
  history(body);
  spender(body);
  return 0;
}
