#pragma once

// `PushDropPlugin`: the wallet's script plugin "pushdrop" for PushDrop tokens
// (wallet/model/pushdrop.h). The registry asks it to recognise and describe
// token scripts and to lock a plugin output; the payment coordinator asks it
// to build and check the transactions that make or spend tokens:
//
//   outputSpec(label, spends, outputs)   the plugin output a caller pays
//   buildTransaction(request)            inputs: the token spends, then the
//                                        funding coins; outputs: the tokens,
//                                        then the change (none when 0)
//   validateTransactionStructure(tx, a)  "spend": no token output left;
//                                        anything else: at least one
//
// The plugin holds only its address network (for the owner address of the
// metadata); every operation is a function of its arguments and of what the
// request's `keyForHash` answers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bitcoin/network.h"
#include "wallet/model/pushdrop.h"
#include "wallet/model/script_plugin.h"

namespace qm::wallet {

class PushDropPlugin final : public TransactionBuilderPlugin {
 public:
  static constexpr const char* kId = "pushdrop";

  explicit PushDropPlugin(bsv::Network network) : network_(network) {}
  bsv::Network network() const { return network_; }

  std::string pluginId() const override { return kId; }
  // "pushdrop" for a token script, else none.
  std::optional<std::string> identifyScript(const bsv::Script& script) const override;
  // {"ownerAddress": the P2PKH address of the key on the plugin's network,
  // "lockingPublicKey": hex, "fields": the fields as lower-case hex} for a
  // token script, else none. Never throws.
  std::optional<Value> extractMetadata(const bsv::Script& script) const override;
  // The builder of the first token output of a plugin output; null when it
  // has none. ArgumentError "Not a PushDrop locking script" for an output
  // script that is no token.
  std::shared_ptr<const LockingScriptBuilder> createLockBuilder(const PluginOutputSpec& spec) const override;

  // "create" and "spend".
  std::vector<std::string> supportedActions() const override;
  // One wallet coin pays the fee of either action.
  std::int64_t fundingUtxoCount(const std::string& action) const override;

  // The signed transaction of a plugin output's parameters. Fails with
  //   StateError "A PushDrop transaction needs a funding input for its fee";
  //   ArgumentError "<txid>:<vout> is not a PushDrop token" for a spend;
  //   ArgumentError "Not a PushDrop locking script" for an output;
  //   StateError "The funding (<n> satoshis) does not cover <n> satoshis of
  //     tokens and the <n> fee" when the inputs fall short;
  //   RangeError for a negative amount;
  //   and whatever `keyForHash` fails with.
  // The spends' keys are asked one after the other, in order.
  Future<TransactionBuilderResult> buildTransaction(PluginTransactionRequest request) override;
  bool validateTransactionStructure(const bsv::Transaction& transaction, const std::string& action) const override;

  // The plugin output of a token transaction: its amount covers the token
  // outputs and a fee estimate of one satoshi for every ten bytes, plus one.
  // ArgumentError "A PushDrop transaction makes or spends at least one
  // token" with neither outputs nor spends.
  static PluginOutputSpec outputSpec(std::optional<std::string> label, const std::vector<PushDropSpend>& spends,
                                     const std::vector<PushDropOutput>& outputs = {});

 private:
  // The token outputs of a parameter map's "outputs" (none when absent).
  static std::vector<PushDropOutput> outputs(const Value& params);
  // The serialised size of an output whose script is `scriptLength` bytes.
  static std::int64_t outputSize(std::size_t scriptLength);
  // The estimated size of the funding coin's input once signed.
  static std::int64_t fundingInputSize(const PluginFundingInput& input);

  bsv::Network network_;
};

}  // namespace qm::wallet
