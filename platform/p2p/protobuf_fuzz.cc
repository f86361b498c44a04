// Protobuf messages from peers: a message reads field by field or fails
// with FormatError, never reading past its input; the fields read write back
// to bytes that read as the same fields.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/log/errors.h"
#include "platform/p2p/protobuf.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pb = qm::p2p::pb;
  std::vector<pb::Field> fields;
  try {
    pb::Reader reader(qm::crypto::ByteView(data, size));
    while (auto field = reader.next()) fields.push_back(*field);
  } catch (const qm::FormatError&) {
    return 0;
  }
  pb::Writer writer;
  for (const pb::Field& f : fields) {
    switch (f.type) {
      case pb::WireType::varint:
        writer.varint(f.number, f.value);
        break;
      case pb::WireType::fixed64:
        writer.fixed64(f.number, f.value);
        break;
      case pb::WireType::fixed32:
        writer.fixed32(f.number, static_cast<std::uint32_t>(f.value));
        break;
      case pb::WireType::lengthDelimited:
        writer.bytes(f.number, f.bytes);
        break;
    }
  }
  pb::Reader again(writer.data());
  for (const pb::Field& f : fields) {
    const auto g = again.next();
    QM_FUZZ_CHECK(g && g->number == f.number && g->type == f.type && g->value == f.value &&
                  std::equal(g->bytes.begin(), g->bytes.end(), f.bytes.begin(), f.bytes.end()));
  }
  QM_FUZZ_CHECK(again.atEnd());
  return 0;
}
