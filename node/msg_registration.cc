/*
 * Fills a registry by letting each message class enter itself under its own command; a class that
 * is not listed here stays an unknown command to that registry, even if its code is otherwise
 * complete.
 */
#include "node/msg_registration.h"

#include "node/msg_chain.h"
#include "node/msg_control.h"

namespace qm::node::messages {

void initializeMessages(MessageRegistry& registry) {
  MsgVersion::registerWithFactory(registry);
  MsgVerAck::registerWithFactory(registry);
  MsgPing::registerWithFactory(registry);
  MsgPong::registerWithFactory(registry);
  MsgInv::registerWithFactory(registry);
  MsgGetData::registerWithFactory(registry);
  MsgTx::registerWithFactory(registry);
  MsgAddr::registerWithFactory(registry);
  MsgMemPool::registerWithFactory(registry);
  MsgReject::registerWithFactory(registry);
  MsgHeaders::registerWithFactory(registry);
  MsgGetHeaders::registerWithFactory(registry);
  MsgBlock::registerWithFactory(registry);
  MsgSendHeaders::registerWithFactory(registry);
}

}  // namespace qm::node::messages
