/*
 * Names a message by its dynamic class for the fall-through's texts.
 */
#include "runtime/message_dispatch.h"

#include <typeinfo>

namespace qm::runtime {

std::string messageClassName(const Message& message) { return typeNameOf(typeid(message)); }

}  // namespace qm::runtime
