#pragma once

// The device-locales port: the languages the user prefers, most preferred
// first, as BCP 47 tags ("en-GB").

#include <string>
#include <vector>

namespace qm::ui {

class DeviceLocales {
 public:
  virtual ~DeviceLocales() = default;
  virtual std::vector<std::string> preferred() const = 0;
};

}  // namespace qm::ui
