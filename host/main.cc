#include "platform/log/logger.h"

int main() {
  qm::Logger::get("Quillmoor").info("Quillmoor starting");
  return 0;
}
