/*
 * Brings block headers from a CDN into a BlockHeaderChain, upwards from the tip in synchronize and
 * downwards from the lowest held header in backfillNext. Both take chunk entries from
 * fetchManifest, get the bytes through loadOrDownloadChunk and turn them into headers with
 * readChunk. The forward pass then checks links, proof of work and checkpoints itself before it
 * imports, while the backfill leaves the fit to the chain's storeBelow. What links one chunk to
 * the next, its height and last hash, is local to a forward pass; the backfill keeps its manifest
 * in the service between steps.
 */
#include "wallet/chain/cdn_header_sync_service.h"

#include <algorithm>
#include <limits>

#include "platform/async/clock.h"
#include "platform/bitcoin/hashes.h"
#include "platform/net/http_client.h"
#include "platform/net/net_errors.h"
#include "platform/net/url.h"
#include "platform/value/hex.h"
#include "platform/value/json.h"

namespace qm::wallet {

namespace {

std::string str(std::int64_t n) { return std::to_string(n); }

// headerCount * 80 + 1, saturating: the most a chunk's answer may carry
// before it is known to be too long.
std::size_t chunkBodyLimit(std::int64_t headerCount) {
  // With no header expected, one byte is still allowed, the same "one too many" as below. For 2000
  // headers the limit is 160001.
  if (headerCount <= 0) return 1;
  const auto count = static_cast<std::uint64_t>(headerCount);
  constexpr std::uint64_t kMax = std::numeric_limits<std::size_t>::max() / 2;
  // Dividing the limit instead of multiplying the count keeps the test itself from overflowing on
  // a huge headerCount from the manifest.
  if (count > (kMax - 1) / CdnHeaderSyncService::kHeaderSize) return static_cast<std::size_t>(kMax);
  return static_cast<std::size_t>(count * CdnHeaderSyncService::kHeaderSize + 1);
}

// Both end heights count, so 1000..1999 needs a headerCount of 1000. An entry of 1000..999 with a
// count of 0 also passes, which is why synchronize still has to deal with a chunk without headers.
bool consistent(const CdnChunkInfo& c) {
  return c.startHeight >= 0 && c.headerCount == c.endHeight - c.startHeight + 1;
}

[[noreturn]] void throwInconsistent(const CdnChunkInfo& c) {
  throw CdnSyncException("Manifest chunk " + c.filename + " is inconsistent: heights " + str(c.startHeight) + ".." +
                         str(c.endHeight) + " but headerCount " + str(c.headerCount));
}

}  // namespace

void CdnHeaderSyncConfig::checkBaseUrl() const {
  // A URL that does not parse or has no host falls through to the last throw; one with a host but
  // the wrong scheme gets the message about https.
  if (std::optional<net::Url> url = net::Url::tryParse(baseUrl); url && !url->host().empty()) {
    if (url->scheme() == "https" || (url->scheme() == "http" && allowInsecureHttp)) return;
    throw ArgumentError("baseUrl", "CDN header sync requires https; set allowInsecureHttp: true only for a local test CDN",
                        baseUrl);
  }
  throw ArgumentError("baseUrl", "must be an absolute https URL", baseUrl);
}

// The parameter config is moved from in the first initializer, so the network is read from
// config_. That works because config_ is declared before params_ in the class, and members are
// initialized in declaration order.
CdnHeaderSyncService::CdnHeaderSyncService(CdnHeaderSyncConfig config, BlockHeaderChain& chain,
                                           std::shared_ptr<net::HttpClient> httpClient)
    : config_(std::move(config)),
      chain_(chain),
      params_(NetworkParams::forNetwork(config_.network)),
      logger_(Logger::get("CdnHeaderSyncService")),
      client_(httpClient ? std::move(httpClient) : net::HttpClient::current()) {
  config_.checkBaseUrl();
}

CdnHeaderSyncService::~CdnHeaderSyncService() = default;

std::string CdnHeaderSyncService::networkUrl() const {
  return config_.baseUrl + "/" + net::encodePathSegment(config_.network);
}

void CdnHeaderSyncService::reportProgress(std::int64_t done, std::int64_t total, CdnSyncPhase phase) {
  // The callback is optional, and calling an empty std::function would throw. It runs
  // synchronously, so the pass goes on only when it returns.
  if (config_.onProgress) config_.onProgress(done, total, phase);
}

// ---- Manifest and chunks ----

Future<void> CdnHeaderSyncService::checkAnswers(Duration timeout) {
  net::HttpRequest request;
  request.method = "HEAD";
  request.url = networkUrl() + "/manifest.json";
  request.timeout = timeout;
  // The request is passed without a move here because the same object, with its URL and timeout,
  // is sent again as a GET below.
  Future<net::HttpResponse> sent = client_->send(request);
  net::HttpResponse response = co_await sent;
  if (response.status >= 400 && response.status < 600) {
    // Some servers refuse HEAD outright (405, 501) and others with 403 or
    // 404 while they serve GET: either is asked what a pass asks, the
    // manifest, before the service is taken as not answering.
    request.method = "GET";
    // Only the GET brings the manifest as a body, so the bound is set here. The body is not
    // parsed: the status alone decides.
    request.maxBodyBytes = config_.maxManifestBytes;
    Future<net::HttpResponse> got = client_->send(std::move(request));
    response = co_await got;
  }
  // Anything but 200 fails, so a 204 or a 3xx that reaches this point ends the check without a GET
  // having been tried.
  if (response.status != 200) throw CdnSyncException("The header CDN answered HTTP " + str(response.status));
}

Future<CdnManifest> CdnHeaderSyncService::fetchManifest() {
  const std::string url = networkUrl() + "/manifest.json";
  logger_.fine("Fetching manifest from " + url);
  net::HttpRequest request;
  request.url = url;
  request.timeout = config_.requestTimeout;
  request.maxBodyBytes = config_.maxManifestBytes;
  Future<net::HttpResponse> sent = client_->send(std::move(request));
  net::HttpResponse response = co_await sent;
  // The status is tested before decoding, so that an error page is reported by its HTTP status and
  // not as broken JSON.
  if (response.status != 200) throw CdnSyncException("Failed to fetch manifest: HTTP " + str(response.status));
  co_return CdnManifest::fromJson(jsonDecode(response.body));
}

std::vector<CdnChunkInfo> CdnHeaderSyncService::determineNeededChunks(const CdnManifest& manifest,
                                                                     std::int64_t nextHeight) {
  std::vector<CdnChunkInfo> needed;
  for (const auto& c : manifest.chunks) {
    // A chunk that reaches nextHeight is kept whole, even if it begins lower. With nextHeight
    // 2500, a chunk 2000..2999 is needed and 0..1999 is not; synchronize cuts off the part already
    // held.
    if (c.endHeight >= nextHeight) needed.push_back(c);
  }
  // The forward pass relies on ascending start heights to extend the chain without gaps. Being
  // stable, the sort leaves entries with the same start height in manifest order, so the first of
  // them is tried first.
  std::stable_sort(needed.begin(), needed.end(),
                   [](const CdnChunkInfo& a, const CdnChunkInfo& b) { return a.startHeight < b.startHeight; });
  return needed;
}

// The chunk is taken by value because a coroutine's parameters live in its frame: a reference
// could dangle once the download suspends.
Future<std::string> CdnHeaderSyncService::downloadOnce(CdnChunkInfo chunk, int attempt) {
  logger_.fine("Downloading " + chunk.filename + " (" + str(chunk.sizeBytes) + " bytes, attempt " + str(attempt) +
               "/" + str(config_.retryCount) + ")");
  net::HttpRequest request;
  request.url = networkUrl() + "/" + net::encodePathSegment(chunk.filename);
  request.timeout = config_.requestTimeout;
  const std::size_t limit = chunkBodyLimit(chunk.headerCount);
  request.maxBodyBytes = limit;
  Future<net::HttpResponse> sent = client_->send(std::move(request));
  net::HttpResponse response;
  bool tooLong = false;
  try {
    response = co_await sent;
  } catch (const net::HttpError& e) {
    // Only the overrun of the size limit is reworded as a chunk error. Timeouts and connection
    // failures pass on unchanged, so that serviceAnswerOf can later judge the original error.
    if (e.kind() != net::HttpError::Kind::bodyTooLarge) throw;
    tooLong = true;
  }
  if (tooLong) {
    throw CdnSyncException("Invalid chunk size: more than " + std::to_string(limit) + " bytes for " +
                           str(chunk.headerCount) + " headers of " + std::to_string(kHeaderSize));
  }
  if (response.status != 200) {
    throw CdnSyncException("Failed to download " + chunk.filename + ": HTTP " + str(response.status));
  }
  co_return std::move(response.body);
}

// Any failure of downloadOnce is retried, a bad status or an oversized body included. The digest
// is checked only afterwards, in readChunk, so a chunk with a wrong SHA-256 is not downloaded
// again within the same call.
Future<std::string> CdnHeaderSyncService::loadOrDownloadChunk(CdnChunkInfo chunk) {
  for (int attempt = 1;; ++attempt) {
    std::exception_ptr failure;
    try {
      Future<std::string> one = downloadOnce(chunk, attempt);
      co_return co_await one;
    } catch (...) {
      // C++ allows no co_await inside a handler, so the exception is kept here and the wait takes
      // place after the handler has ended.
      failure = std::current_exception();
    }
    // The last failure is handed to the caller as it was thrown, with no warning and no further
    // wait.
    if (attempt >= kAttempts) std::rethrow_exception(failure);
    logger_.warning("Download attempt " + str(attempt) + " for " + chunk.filename + " failed: " + errorText(failure));
    Future<void> waited = delay(Duration::seconds(attempt));
    co_await waited;
  }
}

namespace {

bool chunkIntact(std::string_view bytes, const std::string& expectedSha256, Logger& logger) {
  const auto digest =
      bsv::sha256(bsv::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  const std::string computed = hexEncode(digest);
  // The digests are compared as text, so the manifest entry must use the letter case that
  // hexEncode writes.
  if (computed == expectedSha256) return true;
  logger.warning("Chunk integrity mismatch: expected " + expectedSha256 + ", got " + computed);
  return false;
}

std::vector<bsv::BlockHeader> chunkHeaders(std::string_view bytes) {
  constexpr std::size_t kHeaderSize = CdnHeaderSyncService::kHeaderSize;
  // This guarantees that the loop below cuts only full slices and does not read past the end. Zero
  // bytes pass and give an empty list; the count check in readChunk decides whether that is right.
  if (bytes.size() % kHeaderSize != 0) {
    throw CdnSyncException("Invalid chunk size: " + std::to_string(bytes.size()) + " is not a multiple of " +
                           std::to_string(kHeaderSize));
  }
  std::vector<bsv::BlockHeader> headers;
  headers.reserve(bytes.size() / kHeaderSize);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  for (std::size_t at = 0; at < bytes.size(); at += kHeaderSize) {
    headers.push_back(bsv::BlockHeader::deserialize(bsv::ByteView(data + at, kHeaderSize)));
  }
  return headers;
}

// Takes the hash from the caller, who has already computed it for the link checks. The failure is
// dereferenced only after ok() has said no.
std::optional<std::string> proofOfWorkFailure(const NetworkParams& params, const bsv::BlockHeader& header,
                                              const bsv::Hash& hash) {
  const ProofOfWorkCheck check = params.checkProofOfWork(header.bits, hash);
  if (check.ok()) return std::nullopt;
  return params.describeFailure(*check.failure, header.bits, hash.toString());
}

}  // namespace

std::vector<bsv::BlockHeader> CdnHeaderSyncService::readChunk(std::string_view bytes, const CdnChunkInfo& chunk,
                                                              Logger& logger) {
  // The digest comes first so that damaged bytes are not parsed as headers at all.
  if (!chunkIntact(bytes, chunk.sha256, logger)) {
    throw CdnSyncException("Chunk integrity check failed for " + chunk.filename);
  }
  std::vector<bsv::BlockHeader> headers = chunkHeaders(bytes);
  // Both passes turn positions in this list into heights and cut it by height differences. That
  // holds only if the list has exactly as many headers as its entry claims.
  if (static_cast<std::int64_t>(headers.size()) != chunk.headerCount) {
    throw CdnSyncException("Header count mismatch in " + chunk.filename + ": expected " + str(chunk.headerCount) +
                           ", got " + std::to_string(headers.size()));
  }
  return headers;
}

// ---- Checks ----

std::optional<std::string> CdnHeaderSyncService::chunkFailure(const std::vector<bsv::BlockHeader>& headers,
                                                              const std::vector<bsv::Hash>& hashes,
                                                              std::int64_t startHeight,
                                                              const std::optional<std::string>& previousHash,
                                                              const NetworkParams& params, Logger& logger) {
  // An empty list has no fault to name here, and front() below would be undefined on it.
  // synchronize rejects it separately.
  if (headers.empty()) return std::nullopt;
  // Without a previousHash the first link is not judged; synchronize has then already compared the
  // first header with the genesis hash.
  if (previousHash && headers.front().prevBlock.toString() != *previousHash) {
    return "chain continuity break at height " + str(startHeight) + ": expected prevBlock " + *previousHash +
           ", got " + headers.front().prevBlock.toString();
  }
  for (std::size_t i = 1; i < headers.size(); ++i) {
    // hashes must run parallel to headers, with at least as many entries. With startHeight 1000, a
    // break at i = 3 means that header 1003 does not name the hash of header 1002.
    if (headers[i].prevBlock != hashes[i - 1]) {
      return "chain continuity break at height " + str(startHeight + static_cast<std::int64_t>(i)) +
             ": expected prevBlock " + hashes[i - 1].toString() + ", got " + headers[i].prevBlock.toString();
    }
  }
  // Proof of work gets its own loop after all links, so a broken link is reported even when a
  // lower header also misses its proof of work.
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (auto failure = proofOfWorkFailure(params, headers[i], hashes[i])) {
      return "proof-of-work validation failed at height " + str(startHeight + static_cast<std::int64_t>(i)) + ": " +
             *failure;
    }
  }
  // The level is asked first so that the message is not built when nobody will see it.
  if (logger.isLoggable(Level::FINE)) {
    logger.fine("Chain continuity validated for " + std::to_string(headers.size()) + " headers starting at height " +
                str(startHeight));
  }
  return std::nullopt;
}

void CdnHeaderSyncService::verifyCheckpoints(const std::vector<bsv::Hash>& hashes, std::int64_t startHeight,
                                             const CdnManifest& manifest, Logger& logger) {
  const auto count = static_cast<std::int64_t>(hashes.size());
  for (const auto& [height, expected] : manifest.checkpoints) {
    const std::int64_t offset = height - startHeight;
    // Checkpoints outside this run of headers are skipped. With startHeight 2000 and 500 hashes, a
    // checkpoint at 2100 is compared with hashes[100], while one at 2500 has offset 500 and
    // belongs to a later run.
    if (offset < 0 || offset >= count) continue;
    const std::string computed = hashes[static_cast<std::size_t>(offset)].toString();
    if (computed != expected) {
      throw CdnSyncException("Checkpoint mismatch at height " + str(height) + ": expected " + expected + ", got " +
                             computed);
    }
  }
  logger.fine("All applicable manifest checkpoints matched");
}

// ---- The forward pass ----

Future<CdnSyncResult> CdnHeaderSyncService::synchronize() {
  Stopwatch watch;
  watch.start();
  reportProgress(0, 0, CdnSyncPhase::fetchingManifest);
  // These three live outside the try block because the failure result at the end is built from
  // them, including the count of headers imported before the error.
  std::int64_t imported = 0;
  std::string failure;
  ServiceAnswer answer = ServiceAnswer::unanswered;
  try {
    Future<CdnManifest> fetched = fetchManifest();
    const CdnManifest manifest = co_await fetched;
    logger_.info("CDN manifest: " + str(manifest.totalHeaders) + " headers in " + std::to_string(manifest.chunks.size()) +
                 " chunks");

    // A chain without a tip starts at height 0 with no previousHash; that absence is what later
    // triggers the genesis check.
    std::int64_t nextHeight = chain_.tip() ? chain_.tipHeight() + 1 : 0;
    std::optional<std::string> previousHash;
    if (chain_.tip()) previousHash = chain_.tip()->hash().toString();

    const std::vector<CdnChunkInfo> needed = determineNeededChunks(manifest, nextHeight);
    // Being up to date is a success with nothing imported. This path returns without a progress
    // report of the complete phase.
    if (needed.empty()) {
      logger_.info("No CDN chunks needed, already at height " + str(chain_.tipHeight()));
      watch.stop();
      CdnSyncResult done;
      done.success = true;
      done.finalHeight = chain_.tipHeight();
      done.elapsed = watch.elapsed();
      co_return done;
    }
    logger_.info("Need " + std::to_string(needed.size()) + " chunks (next height: " + str(nextHeight) + ")");
    std::int64_t remaining = 0;
    // Holds the headers of all needed chunks and is not lowered in the loop. With 10000 in total
    // and two needed chunks of 2000, done is 6000 for the first and, once that is imported, 8000
    // for the second.
    for (const auto& c : needed) remaining += c.headerCount;

    for (std::size_t p = 0; p < needed.size(); ++p) {
      const CdnChunkInfo& chunk = needed[p];
      const std::int64_t done = manifest.totalHeaders - remaining + imported;
      // Checked before the download, so a contradictory entry costs no transfer. Chunks imported
      // earlier in the pass stay.
      if (!consistent(chunk)) throwInconsistent(chunk);

      reportProgress(done, manifest.totalHeaders, CdnSyncPhase::downloadingChunks);
      Future<std::string> loaded = loadOrDownloadChunk(chunk);
      const std::string bytes = co_await loaded;
      reportProgress(done, manifest.totalHeaders, CdnSyncPhase::validatingChunks);

      std::vector<bsv::BlockHeader> headers = readChunk(bytes, chunk, logger_);

      if (chunk.startHeight < nextHeight) {
        // With nextHeight 2500 and a chunk from 2000, held is 500 and the first 500 headers are
        // dropped.
        const std::int64_t held = nextHeight - chunk.startHeight;
        // Since determineNeededChunks kept only chunks reaching the first nextHeight, this happens
        // when an earlier chunk of the same pass has covered this one, as with overlapping or
        // duplicate entries.
        if (held >= static_cast<std::int64_t>(headers.size())) {
          logger_.fine("Skipping fully imported chunk " + chunk.filename);
          continue;
        }
        logger_.info("Resuming chunk " + chunk.filename + ": skipping " + str(held) + " already-imported headers");
        // From here on headers.front() is the header at nextHeight, so the checks and the import
        // below use nextHeight and not chunk.startHeight.
        headers.erase(headers.begin(), headers.begin() + held);
      } else if (chunk.startHeight > nextHeight) {
        // The chunks are sorted by start height, so no later one could close this gap, and the
        // pass ends.
        std::string message = "Chunk " + chunk.filename + " starts at height " + str(chunk.startHeight) +
                              " but the next height needed is " + str(nextHeight);
        if (nextHeight == 0) message += "; the first chunk on an empty database must begin with the genesis block";
        throw CdnSyncException(message);
      }

      std::vector<bsv::Hash> hashes;
      hashes.reserve(headers.size());
      // Each hash is computed once and then serves the genesis check, the links, the proof of
      // work, the checkpoints and the link to the next chunk.
      for (const auto& h : headers) hashes.push_back(h.hash());

      // True only until the first import into a chain without a tip. Linking alone cannot tell
      // which chain this is, so the first header must be the network's own genesis block.
      if (!previousHash) {
        if (headers.empty()) {
          throw CdnSyncException("Genesis mismatch in " + chunk.filename + ": the chunk holds no header but the " +
                                 params_.name() + " genesis block is " + params_.genesisHash() +
                                 "; refusing an unanchored chain");
        }
        const std::string first = hashes.front().toString();
        if (first != params_.genesisHash()) {
          throw CdnSyncException("Genesis mismatch in " + chunk.filename + ": the first header is " + first +
                                 " but the " + params_.name() + " genesis block is " + params_.genesisHash() +
                                 "; refusing an unanchored chain");
        }
      }
      if (auto reason = chunkFailure(headers, hashes, nextHeight, previousHash, params_, logger_)) {
        throw CdnSyncException("Chunk " + chunk.filename + " rejected: " + *reason);
      }
      if (!manifest.checkpoints.empty()) verifyCheckpoints(hashes, nextHeight, manifest, logger_);

      reportProgress(done, manifest.totalHeaders, CdnSyncPhase::importingHeaders);
      if (headers.empty()) {
        // Nothing to import, and no last header for the next chunk to link to.
        throw CdnSyncException("Chunk " + chunk.filename + " holds no header at height " + str(nextHeight) +
                               " to continue the chain from");
      }
      // The count must be taken before the headers are moved into the import.
      const auto count = static_cast<std::int64_t>(headers.size());
      const std::string lastHash = hashes.back().toString();
      Future<void> written = chain_.bulkImportHeaders(std::move(headers), nextHeight);
      co_await written;

      // Height, hash and count move on only after the import has completed, so a failed import is
      // not counted and the result reports just the chunks stored before it.
      imported += count;
      previousHash = lastHash;
      logger_.fine("Chunk " + std::to_string(p + 1) + "/" + std::to_string(needed.size()) + " imported: " +
                   chunk.filename + " (" + str(count) + " headers)");
      nextHeight += count;
    }

    reportProgress(manifest.totalHeaders, manifest.totalHeaders, CdnSyncPhase::complete);
    watch.stop();
    logger_.info("CDN sync complete: " + str(imported) + " headers imported in " + str(watch.elapsed().inSeconds()) +
                 "s, tip at height " + str(chain_.tipHeight()));
    CdnSyncResult done;
    done.success = true;
    done.headersImported = imported;
    done.finalHeight = chain_.tipHeight();
    done.elapsed = watch.elapsed();
    co_return done;
  } catch (...) {
    // Everything needed from the exception is read inside the handler, the only place where
    // current_exception still returns it.
    failure = errorText(std::current_exception());
    answer = serviceAnswerOf(std::current_exception());
  }
  watch.stop();
  logger_.warning("CDN header sync failed: " + failure);
  if (config_.onPassFailed) config_.onPassFailed(answer, failure);
  // The total of 0 shows that no amount is known for this phase; the first argument is what this
  // pass imported, not the overall position.
  reportProgress(imported, 0, CdnSyncPhase::fallbackToP2P);
  CdnSyncResult failed;
  failed.headersImported = imported;
  failed.finalHeight = chain_.tipHeight();
  failed.elapsed = watch.elapsed();
  failed.error = failure;
  failed.serviceAnswer = answer;
  co_return failed;
}

// ---- The backfill below the anchor ----

Future<CdnBackfillStep> CdnHeaderSyncService::backfillNext() {
  Future<std::int64_t> lowestRead = chain_.lowestHeldHeight();
  const std::int64_t lowest = co_await lowestRead;
  CdnBackfillStep step;
  // Genesis is already held, so the step comes back without heights and with lowestHeight 0.
  if (lowest == 0) co_return step;
  const std::int64_t target = lowest - 1;

  // Only genesis is missing, and the network parameters supply it, so neither the manifest nor a
  // chunk is fetched. lowestHeight keeps its default of 0.
  if (lowest == 1) {
    std::optional<std::string> misfit;
    try {
      std::vector<bsv::BlockHeader> genesis{params_.genesisHeader()};
      Future<std::int64_t> stored = chain_.storeBelow(std::move(genesis), 0);
      co_await stored;
    } catch (const FormatError& e) {
      misfit = e.message();
    }
    if (misfit) {
      throw CdnSyncException("The " + params_.name() + " genesis block does not fit the header held at 1: " + *misfit);
    }
    step.fromHeight = 0;
    step.toHeight = 0;
    co_return step;
  }

  // The member is set only once a fetch has succeeded, so after a failure the next step fetches
  // again. After that, later steps keep using this manifest, whereas synchronize fetches its own
  // on each pass.
  if (!backfillManifest_) {
    Future<CdnManifest> fetched = fetchManifest();
    CdnManifest manifest = co_await fetched;
    backfillManifest_ = std::move(manifest);
  }
  const CdnChunkInfo* found = nullptr;
  for (const auto& c : backfillManifest_->chunks) {
    // The first entry in manifest order that covers the target is taken; the list need not be
    // sorted here.
    if (c.startHeight <= target && target <= c.endHeight) {
      found = &c;
      break;
    }
  }
  if (found == nullptr) throw CdnSyncException("The CDN manifest has no chunk holding height " + str(target));
  // A copy, so that the rest of the step does not depend on a pointer into backfillManifest_
  // across its waits.
  const CdnChunkInfo chunk = *found;
  if (!consistent(chunk)) throwInconsistent(chunk);

  Future<std::string> loaded = loadOrDownloadChunk(chunk);
  const std::string bytes = co_await loaded;
  std::vector<bsv::BlockHeader> headers = readChunk(bytes, chunk, logger_);
  // Drops the headers already held. With lowest 2500 and a chunk 2000..2999, 500 remain, for
  // 2000..2499. The size can only shrink and stays at least 1, because target lies within the
  // chunk and readChunk has confirmed its count.
  headers.resize(static_cast<std::size_t>(lowest - chunk.startHeight));
  std::optional<std::string> rejection;
  try {
    Future<std::int64_t> stored = chain_.storeBelow(std::move(headers), chunk.startHeight);
    // The step reports its heights only after the store has completed; a FormatError from it
    // becomes the rejection thrown below.
    co_await stored;
  } catch (const FormatError& e) {
    rejection = e.message();
  }
  if (rejection) throw CdnSyncException("Chunk " + chunk.filename + " rejected: " + *rejection);
  step.fromHeight = chunk.startHeight;
  step.toHeight = target;
  // The next step carries on from here: after a chunk starting at 2000 its target is 1999, and
  // after one starting at 0 nothing is left to fill.
  step.lowestHeight = chunk.startHeight;
  co_return step;
}

}  // namespace qm::wallet
