#pragma once

#include <string>
#include <string_view>

namespace qm::testing {

// The folder of public test vectors: $QUILLMOOR_TESTDATA, or the checkout's
// own copy in testing/vectors (its README names each file's source and
// licence).
std::string testdataDir();

// A path inside that folder.
std::string testdataPath(std::string_view relative);

// The whole content of a file inside that folder; throws when it cannot be read.
std::string readTestdata(std::string_view relative);

}  // namespace qm::testing
