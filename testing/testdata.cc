#include "testing/testdata.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qm::testing {

std::string testdataDir() {
  if (const char* env = std::getenv("QUILLMOOR_TESTDATA"); env != nullptr && *env != '\0') {
    return env;
  }
  return std::string(QM_SOURCE_DIR) + "/../shared/testdata";
}

std::string testdataPath(std::string_view relative) {
  return testdataDir() + "/" + std::string(relative);
}

std::string readTestdata(std::string_view relative) {
  const std::string path = testdataPath(relative);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read test data file " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace qm::testing
