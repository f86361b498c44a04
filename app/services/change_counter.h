#pragma once

// `ChangeCounter`: a listenable count of a store's committed writes. Stores
// keep one for the whole process and raise it after each write that
// committed, so screens reload when anything changed, whoever wrote it. Use
// on the user-interface loop's thread.

#include <cstdint>

#include "app/services/listenable_service.h"

namespace qm::app {

class ChangeCounter : public ListenableService {
 public:
  std::int64_t value() const { return value_; }
  void bump() {
    ++value_;
    notifyListeners();
  }

 private:
  std::int64_t value_ = 0;
};

}  // namespace qm::app
