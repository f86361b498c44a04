// Token scripts from outside (overlay hosts, peers, received outputs): any
// bytes are answered without an error; a script read as a token is written
// back by `lock` to a script that reads as the very same token; the plugin
// names and describes exactly the scripts that read as tokens; an unlocking
// script either gives its one signature back or is refused with the
// builder's own errors.

#include <cstddef>
#include <cstdint>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "testing/fuzz_check.h"
#include "wallet/model/pushdrop.h"
#include "wallet/model/pushdrop_plugin.h"

namespace {

using namespace qm::wallet;
namespace bsv = qm::bsv;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto loop = qm::EventLoop::createVirtual();
  const bsv::Script script(bsv::Bytes(data, data + size));

  const std::optional<PushDropToken> token = PushDrop::decode(script);
  QM_FUZZ_CHECK(PushDrop::isToken(script) == token.has_value());
  const PushDropPlugin plugin(bsv::Network::mainnet);
  QM_FUZZ_CHECK(plugin.identifyScript(script).has_value() == token.has_value());
  const std::optional<qm::Value> metadata = plugin.extractMetadata(script);
  QM_FUZZ_CHECK(metadata.has_value() == token.has_value());

  if (token) {
    QM_FUZZ_CHECK(token->lockingPublicKey.size() == 66);
    QM_FUZZ_CHECK(!token->fields.empty());
    QM_FUZZ_CHECK((*metadata)["fields"].size() == token->fields.size());
    const bsv::Script written = PushDrop::lock(token->fields, token->lockingPublicKey);
    // An empty field is written as OP_0, which reads as the byte 0.
    PushDropToken expected = *token;
    for (bsv::Bytes& field : expected.fields) {
      if (field.empty()) field = {0x00};
    }
    const std::optional<PushDropToken> again = PushDrop::decode(written);
    QM_FUZZ_CHECK(again.has_value() && *again == expected);
    QM_FUZZ_CHECK(written.size() <= script.size());
  }

  PushDropUnlockBuilder unlocker;
  try {
    unlocker.parse(script);
    QM_FUZZ_CHECK(unlocker.signatures().size() == 1);
    QM_FUZZ_CHECK(unlocker.getScriptSig().chunks().size() == 1);
  } catch (const ScriptException&) {
    QM_FUZZ_CHECK(unlocker.signatures().empty());
  } catch (const qm::FormatError&) {
    QM_FUZZ_CHECK(unlocker.signatures().empty());
  }
  return 0;
}
