#pragma once

// A thin wrapper over one SQLite connection: prepared statements cached by
// their SQL text, values bound by the property type they belong to, and
// SQLite's failures turned into DatabaseError. A connection belongs to the
// thread that opened it.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

#include "platform/db/db_value.h"
#include "platform/db/schema.h"
#include "platform/log/duration.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qm::db {

class Connection;

// A cached prepared statement. Use it through `Statement::Use`, which resets
// it and clears its bindings when done (so no binding outlives the buffer it
// points at).
class Statement {
 public:
  Statement(Connection& conn, sqlite3_stmt* stmt, std::string sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binds by 1-based position. A null binds SQL NULL; the property type says
  // how the value is stored (date-times as UTC microseconds, flags as 0/1,
  // lists as length-prefixed blobs).
  void bind(int pos, const DbValue& value, PropertyType type);
  void bindInt(int pos, std::int64_t v);
  void bindText(int pos, std::string_view v);
  void bindNull(int pos);
  void bindDouble(int pos, double v);
  // A blob of these bytes (an empty one stays an empty blob, not null).
  void bindBlob(int pos, std::span<const std::uint8_t> v);
  // Text and blob without a copy: the buffer must stay valid until the
  // statement is reset and rebound, or its Use scope ends.
  void bindTextNoCopy(int pos, std::string_view v);
  void bindBlobNoCopy(int pos, std::span<const std::uint8_t> v);
  // bind without a copy of a text or bytes value: `value` must stay valid
  // as the buffers above must. Lists are encoded and copied as bind does.
  void bindNoCopy(int pos, const DbValue& value, PropertyType type);

  // Advances; true while a row is available. Retries SQLITE_BUSY before the
  // first row (the busy time-out has already waited each time).
  bool step();
  // Runs a statement that returns no rows.
  void run();
  void reset();
  // Resets for another run with new values, keeping the bindings: for a
  // statement run once per row whose every parameter is bound again.
  void rewind();

  bool isNull(int col) const;
  std::int64_t columnInt(int col) const;
  // A column's text or bytes in place: valid until the next step or reset.
  std::string_view columnText(int col) const;
  std::span<const std::uint8_t> columnBlob(int col) const;
  // Reads a column as a value of `type`; a SQL NULL reads as null.
  DbValue column(int col, PropertyType type) const;

  const std::string& sql() const { return sql_; }

  class Use {
   public:
    explicit Use(Statement& s) : s_(&s) { ++s_->users_; }
    ~Use() {
      --s_->users_;
      s_->reset();
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    Statement* operator->() const { return s_; }
    Statement& operator*() const { return *s_; }

   private:
    Statement* s_;
  };

 private:
  [[noreturn]] void fail(int rc) const;

  friend class Connection;
  Connection& conn_;
  sqlite3_stmt* stmt_;
  std::string sql_;
  bool stepped_ = false;
  int users_ = 0;  // open Use scopes; a statement in use is never evicted
};

class Connection {
 public:
  struct Options {
    Duration busyTimeout = Duration::seconds(5);
    // How many times a statement that met a busy database (after waiting the
    // busy time-out) is tried again before the failure reaches the caller.
    int busyRetries = 12;
    bool readOnly = false;
  };

  // WAL pages after which a commit checkpoints, and the size the WAL file is
  // cut back to afterwards.
  static constexpr int kWalCheckpointPages = 10000;
  static constexpr std::int64_t kWalSizeLimitBytes = 64 * 1024 * 1024;

  // Opens (creating when missing) the file at `path` in WAL mode, each
  // commit synced to the disk (synchronous=FULL) unless the transaction
  // says otherwise (Database::relaxDurability).
  static std::unique_ptr<Connection> open(const std::string& path, Options options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The cached statement for `sql`, prepared on first use. The cache keeps
  // at most kMaxCachedStatements: past that, the statements not in use are
  // dropped (queries whose shape varies, e.g. with the length of a list,
  // must not grow it without end).
  Statement& prepare(const std::string& sql);
  static constexpr std::size_t kMaxCachedStatements = 256;
  std::size_t cachedStatements() const { return cache_.size(); }
  // Drops every cached statement not in use: after the schema changed, the
  // statements prepared against the old one are of no further use.
  void dropUnusedStatements();
  // Runs SQL without parameters (DDL, transaction control); busy-retried.
  void exec(const std::string& sql);

  std::int64_t lastInsertRowid() const;
  std::int64_t changes() const;
  bool inTransaction() const;
  const Options& options() const { return options_; }

  sqlite3* handle() const { return db_; }
  [[noreturn]] void fail(int rc, const std::string& sql) const;

 private:
  Connection(sqlite3* db, Options options) : db_(db), options_(options) {}
  sqlite3* db_;
  Options options_;
  std::unordered_map<std::string, std::unique_ptr<Statement>> cache_;
};

}  // namespace qm::db
