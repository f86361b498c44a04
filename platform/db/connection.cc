#include "platform/db/connection.h"

#include <sqlite3.h>

#include <cstring>

#include "platform/db/db_errors.h"

namespace qm::db {

namespace {

void putU32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void putU64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

template <class Seq>
Bytes encodeChunks(const std::vector<Seq>& items) {
  Bytes out;
  std::size_t total = 0;
  for (const auto& s : items) total += 4 + s.size();
  out.reserve(total);
  for (const auto& s : items) {
    if (s.size() > 0xFFFFFFFFu) throw DatabaseError("List element too large to store");
    putU32(out, static_cast<std::uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

Bytes encodeInts(const std::vector<std::int64_t>& items) {
  Bytes out;
  out.reserve(items.size() * 8);
  for (auto v : items) putU64(out, static_cast<std::uint64_t>(v));
  return out;
}

[[noreturn]] void corrupt() { throw DatabaseError("Stored list value is malformed"); }

template <class Seq>
std::vector<Seq> decodeChunks(const std::uint8_t* p, std::size_t n) {
  std::vector<Seq> out;
  std::size_t i = 0;
  while (i < n) {
    if (n - i < 4) corrupt();
    std::uint32_t len = 0;
    for (int k = 0; k < 4; ++k) len |= static_cast<std::uint32_t>(p[i + k]) << (8 * k);
    i += 4;
    if (n - i < len) corrupt();
    out.emplace_back(reinterpret_cast<const typename Seq::value_type*>(p + i),
                     reinterpret_cast<const typename Seq::value_type*>(p + i + len));
    i += len;
  }
  return out;
}

std::vector<std::int64_t> decodeInts(const std::uint8_t* p, std::size_t n) {
  if (n % 8 != 0) corrupt();
  std::vector<std::int64_t> out(n / 8);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v |= static_cast<std::uint64_t>(p[i * 8 + k]) << (8 * k);
    out[i] = static_cast<std::int64_t>(v);
  }
  return out;
}

}  // namespace

// ---- Statement ----

Statement::Statement(Connection& conn, sqlite3_stmt* stmt, std::string sql)
    : conn_(conn), stmt_(stmt), sql_(std::move(sql)) {}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::fail(int rc) const { conn_.fail(rc, sql_); }

void Statement::bindInt(int pos, std::int64_t v) {
  int rc = sqlite3_bind_int64(stmt_, pos, v);
  if (rc != SQLITE_OK) fail(rc);
}

void Statement::bindText(int pos, std::string_view v) {
  int rc = sqlite3_bind_text64(stmt_, pos, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) fail(rc);
}

void Statement::bindNull(int pos) {
  int rc = sqlite3_bind_null(stmt_, pos);
  if (rc != SQLITE_OK) fail(rc);
}

void Statement::bindDouble(int pos, double v) {
  int rc = sqlite3_bind_double(stmt_, pos, v);
  if (rc != SQLITE_OK) fail(rc);
}

namespace {
int bindBlobTo(sqlite3_stmt* s, int pos, std::span<const std::uint8_t> b, void (*lifetime)(void*)) {
  // A null pointer would bind SQL NULL; an empty value must stay an empty blob.
  if (b.empty()) return sqlite3_bind_zeroblob(s, pos, 0);
  return sqlite3_bind_blob64(s, pos, b.data(), b.size(), lifetime);
}
int bindBlobTo(sqlite3_stmt* s, int pos, const Bytes& b) { return bindBlobTo(s, pos, b, SQLITE_TRANSIENT); }
}  // namespace

void Statement::bindBlob(int pos, std::span<const std::uint8_t> v) {
  int rc = bindBlobTo(stmt_, pos, v, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) fail(rc);
}

void Statement::bindTextNoCopy(int pos, std::string_view v) {
  // An empty view may have no buffer at all; "" keeps it an empty text.
  int rc = sqlite3_bind_text64(stmt_, pos, v.empty() ? "" : v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) fail(rc);
}

void Statement::bindBlobNoCopy(int pos, std::span<const std::uint8_t> v) {
  int rc = bindBlobTo(stmt_, pos, v, SQLITE_STATIC);
  if (rc != SQLITE_OK) fail(rc);
}

void Statement::bind(int pos, const DbValue& value, PropertyType type) {
  if (value.isNull()) return bindNull(pos);
  int rc = SQLITE_OK;
  switch (type) {
    case PropertyType::Text: return bindText(pos, value.asText());
    case PropertyType::Int: return bindInt(pos, value.asInt());
    case PropertyType::Bool: return bindInt(pos, value.asBool() ? 1 : 0);
    case PropertyType::DateTime: return bindInt(pos, value.asDateTime().microsecondsSinceEpoch());
    case PropertyType::Double: rc = sqlite3_bind_double(stmt_, pos, value.asDouble()); break;
    case PropertyType::Bytes: rc = bindBlobTo(stmt_, pos, value.asBytes()); break;
    case PropertyType::TextList: rc = bindBlobTo(stmt_, pos, encodeChunks(value.asTextList())); break;
    case PropertyType::IntList: rc = bindBlobTo(stmt_, pos, encodeInts(value.asIntList())); break;
    case PropertyType::BytesList: rc = bindBlobTo(stmt_, pos, encodeChunks(value.asBytesList())); break;
  }
  if (rc != SQLITE_OK) fail(rc);
}

void Statement::bindNoCopy(int pos, const DbValue& value, PropertyType type) {
  if (value.isNull()) return bindNull(pos);
  if (type == PropertyType::Text) return bindTextNoCopy(pos, value.asText());
  if (type == PropertyType::Bytes) return bindBlobNoCopy(pos, value.asBytes());
  bind(pos, value, type);
}

bool Statement::step() {
  for (int attempt = 0;; ++attempt) {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
      stepped_ = true;
      return true;
    }
    if (rc == SQLITE_DONE) return false;
    if ((rc & 0xff) == SQLITE_BUSY && !stepped_ && attempt < conn_.options().busyRetries) {
      sqlite3_reset(stmt_);
      continue;
    }
    fail(rc);
  }
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  stepped_ = false;
}

void Statement::rewind() {
  sqlite3_reset(stmt_);
  stepped_ = false;
}

bool Statement::isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::int64_t Statement::columnInt(int col) const { return sqlite3_column_int64(stmt_, col); }

std::string_view Statement::columnText(int col) const {
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col));
  return p == nullptr ? std::string_view() : std::string_view(p, n);
}

std::span<const std::uint8_t> Statement::columnBlob(int col) const {
  auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
  const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col));
  return p == nullptr ? std::span<const std::uint8_t>() : std::span<const std::uint8_t>(p, n);
}

DbValue Statement::column(int col, PropertyType type) const {
  int ct = sqlite3_column_type(stmt_, col);
  if (ct == SQLITE_NULL) return {};
  switch (type) {
    case PropertyType::Text: {
      auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
      int n = sqlite3_column_bytes(stmt_, col);
      return std::string(p ? p : "", static_cast<std::size_t>(n));
    }
    case PropertyType::Int: return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col));
    case PropertyType::Bool: return sqlite3_column_int64(stmt_, col) != 0;
    case PropertyType::DateTime:
      return DateTime::fromMicrosecondsSinceEpoch(sqlite3_column_int64(stmt_, col), false);
    case PropertyType::Double: return sqlite3_column_double(stmt_, col);
    default: break;
  }
  auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
  auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col));
  switch (type) {
    case PropertyType::Bytes: return p ? Bytes(p, p + n) : Bytes{};
    case PropertyType::TextList: return decodeChunks<std::string>(p, n);
    case PropertyType::IntList: return decodeInts(p, n);
    case PropertyType::BytesList: return decodeChunks<Bytes>(p, n);
    default: break;
  }
  return {};
}

// ---- Connection ----

std::unique_ptr<Connection> Connection::open(const std::string& path, Options options) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw DatabaseError("Cannot open database file " + path + ": " + msg);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, static_cast<int>(options.busyTimeout.inMilliseconds()));
  std::unique_ptr<Connection> conn(new Connection(db, options));
  // WAL lets readers keep a committed snapshot while a writer works; a full
  // sync at each commit keeps a committed wallet write through a power cut.
  conn->exec("PRAGMA journal_mode=WAL");
  conn->exec("PRAGMA synchronous=FULL");
  conn->exec("PRAGMA foreign_keys=OFF");
  // SQLite's temporary files (statement journals of a savepoint or of a
  // statement that may fail half-way, sorts) serve only a transaction still
  // open, so keeping them in memory costs no durability; on disk, a batch
  // of inserts into random places of an index spilled one for almost every
  // batch.
  conn->exec("PRAGMA temp_store=MEMORY");
  // Up to 16 MiB of pages per connection (SQLite's default is 2 MiB): a
  // wallet's indexes outgrow the default soon, and then every lookup reads
  // its pages from the file again. Only pages in use are held.
  conn->exec("PRAGMA cache_size=-16384");
  // A write transaction of many rows with random keys (txids) dirties pages
  // all over its indexes, so one commit of a projection round can pass
  // SQLite's default of 1,000 WAL pages by itself, and then every commit is
  // followed by a checkpoint that copies and syncs the database file. At
  // 10,000 pages (40 MiB) a checkpoint comes every several rounds; the WAL
  // file is cut back to 64 MiB after one, so it does not keep its largest
  // size for good.
  conn->exec("PRAGMA wal_autocheckpoint=" + std::to_string(kWalCheckpointPages));
  conn->exec("PRAGMA journal_size_limit=" + std::to_string(kWalSizeLimitBytes));
  if (options.readOnly) conn->exec("PRAGMA query_only=1");
  return conn;
}

Connection::~Connection() {
  cache_.clear();  // finalizes every statement before the close
  sqlite3_close_v2(db_);
}

void Connection::dropUnusedStatements() {
  for (auto e = cache_.begin(); e != cache_.end();) e = e->second->users_ == 0 ? cache_.erase(e) : std::next(e);
}

Statement& Connection::prepare(const std::string& sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end()) return *it->second;
  if (cache_.size() >= kMaxCachedStatements) dropUnusedStatements();
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size() + 1), SQLITE_PREPARE_PERSISTENT,
                              &stmt, nullptr);
  if (rc != SQLITE_OK) fail(rc, sql);
  auto s = std::make_unique<Statement>(*this, stmt, sql);
  Statement& ref = *s;
  cache_.emplace(sql, std::move(s));
  return ref;
}

void Connection::exec(const std::string& sql) {
  for (int attempt = 0;; ++attempt) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    sqlite3_free(err);
    if (rc == SQLITE_OK) return;
    if ((rc & 0xff) == SQLITE_BUSY && attempt < options_.busyRetries) continue;
    fail(rc, sql);
  }
}

std::int64_t Connection::lastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
bool Connection::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

void Connection::fail(int rc, const std::string& sql) const {
  std::string msg = sqlite3_errmsg(db_);
  if (rc == SQLITE_CONSTRAINT_UNIQUE) {
    // "UNIQUE constraint failed: T.a, T.b": the caller maps the columns to
    // the index's name.
    static const std::string prefix = "UNIQUE constraint failed: ";
    std::string columns = msg.rfind(prefix, 0) == 0 ? msg.substr(prefix.size()) : msg;
    std::string table = columns.substr(0, columns.find('.'));
    throw UniqueViolationError(table, columns);
  }
  if (msg.empty() || msg == "not an error") msg = sqlite3_errstr(rc);
  throw DatabaseError(msg + " (SQLite code " + std::to_string(rc) + ") in: " + sql);
}

}  // namespace qm::db
