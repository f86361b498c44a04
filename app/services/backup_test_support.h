#pragma once

// Reading a backup archive with tools that share no code with ours: Python's
// zipfile module and `unzip -t`, so a test shows what a person's own tools
// would make of the archive once it is unsealed.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/crypto/bytes.h"
#include "platform/value/json.h"

namespace qm::app::testing {

// The standard output of a shell command and its exit status.
inline std::string backupRunCommand(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  *status = ::pclose(pipe);
  return out;
}

// What Python's zip reader sees in an archive: whether every entry's
// checksum holds, and each entry's text, Unix mode, compression method and
// name flags.
struct ReadArchive {
  bool intact = false;
  bool unzipAccepts = false;
  std::map<std::string, std::string> content;
  std::map<std::string, std::int64_t> mode;
  std::map<std::string, std::int64_t> method;
  std::vector<std::string> folders;
};

// Writes the archive into `scratch` (a test folder) and reads it back.
inline ReadArchive backupReadZip(crypto::ByteView archive, const std::filesystem::path& scratch) {
  const std::filesystem::path file = scratch / "read_back.zip";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
  static const char* const kScript =
      "import sys, zipfile, json\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "out = {'bad': z.testzip(), 'entries': []}\n"
      "for i in z.infolist():\n"
      "    out['entries'].append({'name': i.filename, 'mode': i.external_attr >> 16, 'method': i.compress_type,\n"
      "                           'dir': i.is_dir(), 'content': z.read(i).decode('utf-8')})\n"
      "print(json.dumps(out, ensure_ascii=False))\n";
  const std::filesystem::path script = scratch / "read_zip.py";
  std::ofstream(script) << kScript;
  int status = -1;
  const std::string text = backupRunCommand("python3 '" + script.string() + "' '" + file.string() + "'", &status);
  EXPECT_EQ(status, 0) << text;
  ReadArchive out;
  const Value json = jsonDecode(text);
  out.intact = json["bad"].isNull();
  for (const auto& entry : json["entries"].asList()) {
    const std::string name = entry["name"].asText();
    if (entry["dir"].asBool()) out.folders.push_back(name);
    out.content[name] = entry["content"].asText();
    out.mode[name] = entry["mode"].asInt();
    out.method[name] = entry["method"].asInt();
  }
  int unzipStatus = -1;
  backupRunCommand("unzip -tq '" + file.string() + "' >/dev/null 2>&1", &unzipStatus);
  out.unzipAccepts = unzipStatus == 0;
  std::filesystem::remove(file);
  std::filesystem::remove(script);
  return out;
}

}  // namespace qm::app::testing
