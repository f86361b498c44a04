#pragma once

// `CdnHeaderSyncService`: fills the wallet's header chain from the header
// download service in bulk, a chunk file of 80-byte headers at a time, and
// fills in the headers below the chain's anchor one chunk per step.
//
// A forward pass (`synchronize`) reads the manifest, takes the chunks that
// hold heights above the chain's tip in start-height order, downloads each
// (three attempts, waiting 1 then 2 seconds on the loop's clock), checks its
// SHA-256, cuts it into headers, checks their links to the tip and to each
// other, their proof of work and the manifest's checkpoints, and bulk-imports
// it. A pass never throws: it ends in a CdnSyncResult, and whatever chunks it
// imported before a failure stay in the chain.
//
// A backfill step (`backfillNext`) stores the part of one chunk that lies
// right below the lowest header held (or the genesis header alone, with no
// download); the manifest is fetched once per service.
//
// Outside text never shapes a request beyond its own path segment: chunk
// file names are single segments (cdn_manifest.h) and are percent-encoded.
// Bodies are bounded before they are buffered: the manifest by a setting,
// a chunk by its header count (headerCount * 80 + 1 bytes, so an oversized
// chunk fails its attempt as an invalid chunk size without reading the rest).
//
// The chain, the configuration and the HTTP client are used on the caller's
// loop only; the chain must outlive the service.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/future.h"
#include "platform/bitcoin/block_header.h"
#include "platform/log/duration.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "wallet/chain/block_header_chain.h"
#include "wallet/chain/cdn_manifest.h"
#include "wallet/chain/network_params.h"
#include "wallet/chain/service_answer.h"
#include "wallet/model/enum.h"

namespace qm::net {
class HttpClient;
}

namespace qm::wallet {

// The stage of a forward pass, as its progress reports name it.
QM_ENUM(CdnSyncPhase, fetchingManifest, downloadingChunks, validatingChunks, importingHeaders, complete, fallbackToP2P)

// The failures the header download names itself; text "Exception: <message>".
class CdnSyncException : public NamedError {
 public:
  explicit CdnSyncException(std::string message) : NamedError("Exception", std::move(message)) {}
};

struct CdnHeaderSyncConfig {
  using Progress = std::function<void(std::int64_t done, std::int64_t total, CdnSyncPhase phase)>;
  // Told how the service met a pass that failed (serviceAnswerOf its
  // failure) and the failure's text, before the pass reports
  // fallbackToP2P: whoever shows the service's state has its cause first.
  using PassFailed = std::function<void(ServiceAnswer answer, const std::string& error)>;

  // Absolute https URL of the service; requests go to paths below it.
  std::string baseUrl;
  // "mainnet", "testnet" or "regtest": the service's folder and the chain's
  // parameters.
  std::string network;
  Duration requestTimeout = Duration::seconds(30);
  // Admits a plain http base URL; only tests set it.
  bool allowInsecureHttp = false;
  Progress onProgress;
  PassFailed onPassFailed;
  // Named in the download log lines; a chunk always gets three attempts.
  int retryCount = 3;
  // The largest manifest body read; a longer one fails the fetch unread.
  std::size_t maxManifestBytes = 4 * 1024 * 1024;

  // ArgumentError naming "baseUrl" with the URL as its value: "CDN header sync
  // requires https; set allowInsecureHttp: true only for a local test CDN"
  // for a URL with a host whose scheme is not https (nor http when allowed),
  // "must be an absolute https URL" for one without a scheme or a host.
  void checkBaseUrl() const;
};

// The outcome of one forward pass.
struct CdnSyncResult {
  bool success = false;
  std::int64_t headersImported = 0;
  std::int64_t finalHeight = 0;  // the chain's tip height (0 without a tip)
  Duration elapsed;
  std::optional<std::string> error;  // on failure only
  // How the service met the pass: answered on success; on failure what the
  // failure says of it (serviceAnswerOf): answered with an error or with
  // data that could not be read, too slowly, or not at all.
  ServiceAnswer serviceAnswer = ServiceAnswer::answered;
};

// What one backfill step stored: its lowest and highest height (none when it
// stored nothing) and the lowest height held afterwards (0: everything down
// to genesis is held).
struct CdnBackfillStep {
  std::optional<std::int64_t> fromHeight;
  std::optional<std::int64_t> toHeight;
  std::int64_t lowestHeight = 0;

  bool operator==(const CdnBackfillStep&) const = default;
};

class CdnHeaderSyncService {
 public:
  static constexpr int kAttempts = 3;
  static constexpr std::size_t kHeaderSize = 80;

  // Uses `httpClient`, else the client of the current context. Throws the
  // base URL's ArgumentError (checkBaseUrl) before anything else happens.
  CdnHeaderSyncService(CdnHeaderSyncConfig config, BlockHeaderChain& chain,
                       std::shared_ptr<net::HttpClient> httpClient = nullptr);
  ~CdnHeaderSyncService();
  CdnHeaderSyncService(const CdnHeaderSyncService&) = delete;
  CdnHeaderSyncService& operator=(const CdnHeaderSyncService&) = delete;

  // One forward pass; never fails. Callers run one pass at a time.
  Future<CdnSyncResult> synchronize();

  // Whether the service answers now: one HEAD of the network's manifest
  // (nothing downloaded), at most `timeout`. A HEAD refused with any 4xx
  // or 5xx answer (405 or 501 from a server that takes no HEAD, 403 or 404
  // from one that serves only GET) is followed by a GET of the manifest
  // itself, whose answer decides. Completes on 200; fails with the
  // transport's error or the time-out (no GET follows those), or
  // CdnSyncException "The header CDN answered HTTP <status>" with the
  // status of the last request.
  Future<void> checkAnswers(Duration timeout);

  // One backfill step. Errors are CdnSyncException with the step's message
  // ("The CDN manifest has no chunk holding height <h>", "Chunk <f> rejected:
  // <why>", ...), the manifest's or the transport's own, or the chain's state
  // error "No header held at <h>".
  Future<CdnBackfillStep> backfillNext();

  const CdnHeaderSyncConfig& config() const { return config_; }

  // ---- Reading a downloaded chunk (both passes; pure but for the log) ----

  // The headers of a chunk's downloaded bytes, checked against its manifest
  // entry in this order, each failure a CdnSyncException: the SHA-256 (a
  // mismatch is also logged as a warning on `logger`; "Chunk integrity check
  // failed for <file>"), a size that is a multiple of 80 ("Invalid chunk
  // size: <n> is not a multiple of 80") and the header count ("Header count
  // mismatch in <file>: expected <n>, got <m>").
  static std::vector<bsv::BlockHeader> readChunk(std::string_view bytes, const CdnChunkInfo& chunk, Logger& logger);
  // The first fault of headers read for heights from `startHeight` (with
  // their hashes, in order), or none: a first header that does not link to
  // `previousHash` when one is given, a header that does not link to the one
  // before it, a hash that misses its proof of work under `params`.
  static std::optional<std::string> chunkFailure(const std::vector<bsv::BlockHeader>& headers,
                                                 const std::vector<bsv::Hash>& hashes, std::int64_t startHeight,
                                                 const std::optional<std::string>& previousHash,
                                                 const NetworkParams& params, Logger& logger);
  // CdnSyncException "Checkpoint mismatch at height <h>: ..." when a
  // checkpoint of the manifest within these heights names another hash.
  static void verifyCheckpoints(const std::vector<bsv::Hash>& hashes, std::int64_t startHeight,
                                const CdnManifest& manifest, Logger& logger);

 private:
  Future<CdnManifest> fetchManifest();
  static std::vector<CdnChunkInfo> determineNeededChunks(const CdnManifest& manifest, std::int64_t nextHeight);
  Future<std::string> loadOrDownloadChunk(CdnChunkInfo chunk);
  Future<std::string> downloadOnce(CdnChunkInfo chunk, int attempt);
  void reportProgress(std::int64_t done, std::int64_t total, CdnSyncPhase phase);
  std::string networkUrl() const;

  CdnHeaderSyncConfig config_;
  BlockHeaderChain& chain_;
  const NetworkParams& params_;
  Logger& logger_;
  std::shared_ptr<net::HttpClient> client_;
  std::optional<CdnManifest> backfillManifest_;
};

}  // namespace qm::wallet
