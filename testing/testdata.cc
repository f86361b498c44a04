/*
 * Finds the folder of test vectors, builds paths inside it and reads a file whole, each step
 * resting on the one before.
 */
#include "testing/testdata.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qm::testing {

// The checkout's top folder, defined by the build (qm_path_constants).
extern const char* const kSourceDir;

std::string testdataDir() {
  // An empty variable counts as unset and gives the checkout's folder.
  if (const char* env = std::getenv("QUILLMOOR_TESTDATA"); env != nullptr && *env != '\0') {
    return env;
  }
  return std::string(kSourceDir) + "/testing/vectors";
}

std::string testdataPath(std::string_view relative) {
  return testdataDir() + "/" + std::string(relative);
}

std::string readTestdata(std::string_view relative) {
  const std::string path = testdataPath(relative);
  // Binary mode keeps the file's bytes free of line-end translation.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read test data file " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace qm::testing
