// Document store answers: the frame decodes, each header accessor gives its
// type or fails, and the list and directory bodies read or fail with the
// readers' own errors.

#include <cstddef>
#include <cstdint>

#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "relay/document_handler.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  try {
    const auto r = qm::relay::DocumentFrame::decodeResponse(qm::crypto::ByteView(data, size));
    try {
      (void)r.etag();
      (void)r.contentType();
      (void)r.lastModified();
      (void)r.contentLength();
      (void)r.version();
      (void)r.history();
      (void)r.error();
      (void)r.visibility();
    } catch (const qm::FormatError&) {
    }
    if (r.body) {
      const qm::Value body = qm::relay::storeBodyJson(r);
      try {
        const auto listed = qm::relay::parseDocumentList(body);
        QM_FUZZ_CHECK(listed.size() <= size);
      } catch (const qm::FormatError&) {
      } catch (const qm::TypeError&) {
      }
      (void)qm::relay::parseDirectoryPage(body);
    }
  } catch (const qm::FormatError&) {
  } catch (const qm::TypeError&) {
  }
  return 0;
}
