// Scripts into chunks: any bytes end in chunks or a FormatError at the first
// push that runs past the end; the chunks tile the script, each keeps its
// push form, and written back they give the script's own bytes. The
// template recognisers and the assembly text never fail on such bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/bitcoin/script.h"
#include "platform/bitcoin/templates.h"
#include "platform/log/errors.h"
#include "testing/fuzz_check.h"

namespace {

using qm::bsv::Bytes;
using qm::bsv::Script;
using qm::bsv::ScriptChunk;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Script script(Bytes(data, data + size));
  const std::optional<std::vector<ScriptChunk>> chunks = script.tryChunks();
  try {
    const std::vector<ScriptChunk> thrown = script.chunks();
    QM_FUZZ_CHECK(chunks && thrown == *chunks);
  } catch (const qm::FormatError& e) {
    QM_FUZZ_CHECK(!chunks);
    QM_FUZZ_CHECK(e.offset() && *e.offset() < size);
  }

  const std::string assembly = script.toAsm();
  QM_FUZZ_CHECK(chunks || assembly.ends_with("[error]"));

  if (chunks) {
    std::size_t next = 0;
    for (const ScriptChunk& c : *chunks) {
      QM_FUZZ_CHECK(c.offset == next);
      QM_FUZZ_CHECK(c.size >= 1 && c.size >= c.data.size());
      QM_FUZZ_CHECK(c.isPush() || c.data.empty());
      next += c.size;
      (void)c.isMinimalPush();
    }
    QM_FUZZ_CHECK(next == size);
    QM_FUZZ_CHECK(Script::fromChunks(*chunks) == script);
  }

  (void)qm::bsv::classify(script);
  (void)qm::bsv::p2pkhHashOf(script);
  (void)qm::bsv::p2pkPublicKeyOf(script);
  (void)qm::bsv::parseMultisig(script);
  (void)qm::bsv::p2shHashOf(script);
  (void)qm::bsv::opReturnData(script);

  // Script numbers of any push, with and without the minimal rule.
  if (size <= 9) {
    for (bool minimal : {false, true}) {
      try {
        const std::int64_t n = qm::bsv::decodeScriptNumber(script.bytes(), minimal);
        if (minimal) QM_FUZZ_CHECK(qm::bsv::encodeScriptNumber(n) == script.bytes());
      } catch (const qm::FormatError&) {
      }
    }
  }
  return 0;
}
