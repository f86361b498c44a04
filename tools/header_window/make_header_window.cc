// Writes a header window file from headers given as hex text.
//
//   qm_make_header_window NETWORK START OUTPUT [HEADERS]
//
// HEADERS is a text file of block headers, one per line, each its 80-byte
// serialization as 160 hex digits, in height order from START (blank lines
// and lines starting with "#" are skipped). Without it the window holds the
// network's genesis header alone, and START must be 0.
//
// The window is decoded again before it is written, with every check the
// wallet applies, so a broken run of headers never becomes a file.

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/log/errors.h"
#include "platform/value/hex.h"
#include "wallet/chain/header_checkpoint.h"
#include "wallet/chain/network_params.h"

namespace {

using qm::wallet::HeaderCheckpoint;
using qm::wallet::NetworkParams;

std::vector<qm::bsv::BlockHeader> readHeaders(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw qm::ArgumentError("HEADERS", "cannot be read", path);
  std::vector<qm::bsv::BlockHeader> headers;
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    if (line.size() != 160) throw qm::FormatError("not an 80-byte header in hex: " + line);
    headers.push_back(qm::bsv::BlockHeader::deserialize(qm::hexDecode(line)));
  }
  return headers;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::cerr << "usage: " << argv[0] << " NETWORK START OUTPUT [HEADERS]\n";
    return 2;
  }
  try {
    const NetworkParams& params = NetworkParams::forNetwork(argv[1]);
    if (params.name() != argv[1]) throw qm::ArgumentError("NETWORK", "is not a canonical network name", argv[1]);
    const long long start = std::stoll(argv[2]);
    std::vector<qm::bsv::BlockHeader> headers;
    if (argc == 5) {
      headers = readHeaders(argv[4]);
    } else {
      if (start != 0) throw qm::ArgumentError("START", "must be 0 for a genesis-only window", argv[2]);
      headers.push_back(params.genesisHeader());
    }
    const qm::bsv::Bytes bytes = HeaderCheckpoint::encode(params.name(), start, headers);
    const HeaderCheckpoint checked = HeaderCheckpoint::decode(bytes, params);
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw qm::StateError(std::string("could not write ") + argv[3]);
    std::cout << "Wrote " << argv[3] << ": " << params.name() << " headers " << checked.startHeight << ".."
              << checked.startHeight + static_cast<long long>(checked.headers.size()) - 1 << " (" << bytes.size()
              << " bytes)\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << qm::errorText(e) << "\n";
    return 1;
  }
}
