#pragma once

// `DocumentFetchActor`: one worker of the pool "document-fetch-pool" (four
// of them behind one address, served in turn), which reads relay documents
// for the user-interface side through the relay client the relay actor
// owns, so that slow reads hold up neither the relay actor nor each other.
//
// A read (BellwakeGetDocumentCommand) answers BellwakeDocumentResponseEvent
// with the command's id: the store's status, entity tag, content type,
// last-modified time and, when the answer has a body, the body as standard
// base64; 304, 403 and 404 pass through unchanged; status 500 and nothing
// else when the client answers nothing or the read fails (an owner id that
// is no peer id included). A metadata read (BellwakeHeadDocumentCommand)
// answers BellwakeDocumentMetadataEvent with the command's id: the
// document's entity tag, content type, last-modified time and length, or
// empty texts and zeros when the document is not there or the read fails.
// Every command is answered. Logs go to the logger "DocumentFetchActor",
// each line beginning "[DocumentFetchActor] ".

#include <memory>

#include "app/p2p_worker/bellwake_store_messages.h"
#include "app/p2p_worker/send_to_main.h"
#include "runtime/actor.h"

namespace qm::relay {
class SFClient;
}

namespace qm::app::p2p_worker {

class DocumentFetchActor final : public runtime::Actor {
 public:
  static constexpr const char* kPoolName = "document-fetch-pool";

  // The client is shared with the relay actor and the other workers.
  DocumentFetchActor(SendToMain sendToMain, std::shared_ptr<relay::SFClient> client);

  Future<void> preStart() override;
  Future<void> onMessage(runtime::MessagePtr message) override;

 private:
  Future<void> handleGetDocument(std::shared_ptr<const BellwakeGetDocumentCommand> command);
  Future<void> handleHeadDocument(std::shared_ptr<const BellwakeHeadDocumentCommand> command);

  SendToMain sendToMain_;
  std::shared_ptr<relay::SFClient> client_;
};

}  // namespace qm::app::p2p_worker
