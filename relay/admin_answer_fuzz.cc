// Mailbox administration answers from a relay server: each decodes and its
// mailbox and access entries read, or fails with the reader's own errors;
// never anything else.

#include <cstddef>
#include <cstdint>

#include "platform/log/errors.h"
#include "platform/p2p/key_pair.h"
#include "relay/mailbox_manager.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  static const qm::p2p::PeerId owner = qm::p2p::KeyPair::fromSeed(qm::crypto::Bytes(32, 1)).peerId();
  try {
    const auto answer = qm::relay::AdminFrame::decodeResponse(qm::crypto::ByteView(data, size));
    if (answer.mailboxes) {
      for (const qm::Value& entry : *answer.mailboxes) {
        const auto info = qm::relay::MailboxInfo::fromListEntry(entry, owner);
        QM_FUZZ_CHECK(info.address.peerId() == owner);
      }
    }
    if (answer.data && answer.data->isList()) {
      try {
        (void)qm::relay::AdminFrame::decodeMailboxInfoList(answer.data->asList());
      } catch (const qm::Error&) {
      }
      (void)qm::relay::AdminFrame::decodeACLList(answer.data->asList());
    }
    if (answer.data && answer.data->isMap()) (void)qm::relay::MailboxInfo::fromJson(*answer.data);
  } catch (const qm::FormatError&) {
  } catch (const qm::TypeError&) {
  } catch (const qm::ArgumentError&) {
  }
  return 0;
}
