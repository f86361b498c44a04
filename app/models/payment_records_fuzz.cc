// Payment documents from outside: an offline payment message's bytes from a
// peer, and the received-payment and offline-send objects of a backup file.
// Each reader either gives a record that its own form gives back, or fails
// with FormatError or TypeError.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/models/offline_payment_message.h"
#include "app/models/offline_payment_send.h"
#include "app/models/payment_received.h"
#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  try {
    const auto message = qm::app::OfflinePaymentMessage::fromBytes(qm::Bytes(data, data + size));
    QM_FUZZ_CHECK(qm::app::OfflinePaymentMessage::fromBytes(message.toBytes()) == message);
  } catch (const qm::FormatError&) {
  } catch (const qm::TypeError&) {
  }
  qm::Value object;
  try {
    object = qm::jsonDecode(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const qm::FormatError&) {
    return 0;
  }
  try {
    const auto received = qm::app::PaymentReceived::fromJson(object);
    QM_FUZZ_CHECK(qm::app::PaymentReceived::fromJson(received.toJson()) == received);
  } catch (const qm::FormatError&) {
  } catch (const qm::TypeError&) {
  }
  try {
    const auto send = qm::app::OfflinePaymentSend::fromBackupJson(object);
    QM_FUZZ_CHECK(qm::app::OfflinePaymentSend::fromBackupJson(send.toBackupJson()) == send);
  } catch (const qm::FormatError&) {
  } catch (const qm::TypeError&) {
  }
  return 0;
}
