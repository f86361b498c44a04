#pragma once

// The program's command-line flags, for measuring a start from a prepared
// folder:
//
//   --documents <folder>      the documents in <folder>, with the
//                             application-support and temporary folders in
//                             its subfolders "application-support" and
//                             "temporary", so one folder holds a whole
//                             profile (the sealed secret file included)
//   --exit-after-first-frame  once the overview has painted its wallets'
//                             data, print "first-frame-ms <n>" (from the
//                             start of the process, loading included) and
//                             leave through the ordinary shutdown
//
// Anything else on the command line is left to Qt.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/folders.h"

namespace qm::host {

struct ProgramFlags {
  std::optional<std::filesystem::path> documents;
  bool exitAfterFirstFrame = false;
  // A flag without its value, else empty.
  std::string error;

  // The folders the flags ask for (none overridden without --documents).
  Folders::Overrides folderOverrides() const;
};

ProgramFlags parseProgramFlags(const std::vector<std::string>& arguments);

// How long ago the kernel started this process (loading the program and its
// libraries included), to the kernel's clock tick; zero when it cannot be
// read.
std::chrono::milliseconds sinceProcessStart();

}  // namespace qm::host
