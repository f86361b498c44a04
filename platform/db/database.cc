/*
 * Keeps typed rows in one SQLite file through two connections: a writer for the schema upgrade and
 * everything inside a write transaction, and a query-only reader for the rest. Opening builds each
 * collection's SQL texts, brings the file's tables and indexes to the declared schemas, and
 * registers the instance for the opening thread. Row operations ask the database which connection
 * applies, and writes run between BEGIN IMMEDIATE and COMMIT. Inside a transaction, chosen
 * collections may hold changed rows in memory; the commit writes them first, and operations that
 * would bypass them flush and forget them beforehand.
 */
#include "platform/db/database.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <thread>

#include "platform/db/collection_core.h"
#include "platform/db/connection.h"
#include "platform/db/kept_rows.h"
#include "platform/log/errors.h"

namespace qm::db {

namespace detail {

// The affinities follow what Statement::bind stores: a DateTime is an integer count of
// microseconds, a Bool is 0 or 1, and bytes and the list types fall through to BLOB. applySchema
// compares columns by name alone, so a changed type here affects new columns and leaves those of
// existing files as they are.
const char* CollectionCore::columnType(PropertyType t) {
  switch (t) {
    case PropertyType::Text: return "TEXT";
    case PropertyType::Int:
    case PropertyType::Bool:
    case PropertyType::DateTime: return "INTEGER";
    case PropertyType::Double: return "REAL";
    default: return "BLOB";
  }
}

// Builds the SQL texts once per collection; Connection::prepare looks statements up by their text,
// so a fixed text also means a reused statement. `table` reads `schema`, so the class must declare
// `schema` first.
CollectionCore::CollectionCore(CollectionSchema s)
    : schema(std::make_shared<const CollectionSchema>(std::move(s))), table(quoted(schema->name())) {
  const auto& props = schema->properties();
  // The id comes first and the properties follow in schema order. readRow depends on this: the id
  // is column 0 and property i is column i + 1.
  columns = quoted(schema->idName());
  std::string names, marks;
  for (const auto& p : props) {
    // `names` and `marks` start with a comma. For properties a and b they become ",a,b" and ",?,?"
    // (quoting aside), which the upsert appends straight after its id, while the plain insert cuts
    // off the first character.
    columns += ',';
    columns += quoted(p.name);
    names += ',';
    names += quoted(p.name);
    marks += ",?";
  }
  std::string plainNames = names.empty() ? "" : names.substr(1);
  std::string plainMarks = marks.empty() ? "" : marks.substr(1);
  // The insert leaves the id out so that SQLite assigns one. With no properties the column list
  // would be an empty pair of brackets, which SQLite does not accept, hence DEFAULT VALUES.
  insertSql = props.empty() ? "INSERT INTO " + table + " DEFAULT VALUES"
                            : "INSERT INTO " + table + " (" + plainNames + ") VALUES (" + plainMarks + ")";
  // Parameter 1 is the id and property i is parameter i + 2. The conflict clause names the id
  // alone, so a clash on another unique index still fails instead of silently overwriting a
  // different row.
  upsertSql = "INSERT INTO " + table + " (" + quoted(schema->idName()) + names + ") VALUES (?" + marks +
              ") ON CONFLICT(" + quoted(schema->idName()) + ") DO ";
  if (props.empty()) {
    // There is nothing to set on an existing row without properties, and an empty SET list would
    // not parse.
    upsertSql += "NOTHING";
  } else {
    upsertSql += "UPDATE SET ";
    for (std::size_t i = 0; i < props.size(); ++i) {
      if (i) upsertSql += ",";
      upsertSql += quoted(props[i].name) + "=excluded." + quoted(props[i].name);
    }
  }
  getByIdSql = "SELECT " + columns + " FROM " + table + " WHERE " + quoted(schema->idName()) + "=?";
  deleteByIdSql = "DELETE FROM " + table + " WHERE " + quoted(schema->idName()) + "=?";
  clearSql = "DELETE FROM " + table;
  countSql = "SELECT COUNT(*) FROM " + table;

  bool otherUnique = false;
  for (const auto& ix : schema->indexes()) {
    if (!ix.unique) continue;
    if (!ix.replace) {
      otherUnique = true;
      continue;
    }
    // Deletes the other rows that hold the same key, before the new row is written. For a
    // case-sensitive part a and a case-insensitive part b the condition reads a=? AND b=? COLLATE
    // NOCASE AND id IS NOT ?, so the parameters are the parts in order, then the id.
    std::string sql = "DELETE FROM " + table + " WHERE ";
    for (const auto& part : ix.parts) {
      sql += quoted(part.property) + "=?" + (part.caseSensitive ? "" : " COLLATE NOCASE") + " AND ";
    }
    // IS NOT rather than <> because a new row binds NULL here: "id <> NULL" is never true and
    // would delete nothing, while "id IS NOT NULL" holds for every stored row.
    sql += quoted(schema->idName()) + " IS NOT ?";
    replaceDeletes.emplace_back(&ix, std::move(sql));
  }
  // With a single replace index and no other unique one, the delete has already removed the only
  // possible clash. With a second unique index of either kind, a later statement can fail after an
  // earlier delete succeeded, and that delete must then be undone.
  putNeedsSavepoint = !replaceDeletes.empty() && (otherUnique || replaceDeletes.size() > 1);
}

// The table carries no uniqueness or default rules: uniqueness lives in the indexes and defaults
// are applied by applySchema and readRow. AUTOINCREMENT keeps the id of a deleted row from being
// handed out again.
std::string CollectionCore::createTableSql() const {
  std::string sql = "CREATE TABLE IF NOT EXISTS " + table + " (" + quoted(schema->idName()) +
                    " INTEGER PRIMARY KEY AUTOINCREMENT";
  for (const auto& p : schema->properties()) sql += ", " + quoted(p.name) + " " + columnType(p.type);
  return sql + ")";
}

// SQLite's index names are shared by the whole database, so the collection's name is put in front:
// index byA of T becomes T.byA. applySchema looks up the same text without the quotes.
std::string CollectionCore::indexSqlName(const IndexSchema& ix) const {
  // Both halves are identifiers (no dots), so the joined name is unambiguous.
  return quoted(schema->name() + "." + ix.name);
}

// applySchema compares this text character by character with the one SQLite stored. Even a change
// of spacing or part order here makes existing files drop and rebuild their indexes on the next
// open.
std::string CollectionCore::createIndexSql(const IndexSchema& ix) const {
  std::string sql = std::string(ix.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + indexSqlName(ix) + " ON " +
                    table + " (";
  for (std::size_t i = 0; i < ix.parts.size(); ++i) {
    if (i) sql += ", ";
    sql += quoted(ix.parts[i].property);
    if (!ix.parts[i].caseSensitive) sql += " COLLATE NOCASE";
  }
  sql += ")";
  // A partial index covers the rows where this column is set, so a unique one puts no constraint
  // on rows where it is null.
  if (!ix.onlyWhereSet.empty()) sql += " WHERE " + quoted(ix.onlyWhereSet) + " IS NOT NULL";
  return sql;
}

// Finds the declared unique index behind a failure. Connection::fail knows the columns but not the
// index, so callers pass the text it put into the error. Parts must match in number and order; the
// first match wins, and "?" is returned when none does.
std::string CollectionCore::indexForColumns(const std::string& columnList) const {
  // columnList: "T.a, T.b"
  std::vector<std::string> cols;
  std::size_t pos = 0;
  // For "T.a, T.b" the first separator is at 3, giving "T.a" and then a; the search goes on at 5,
  // finds no further separator, takes "T.b" as b and stops.
  while (pos <= columnList.size()) {
    std::size_t end = columnList.find(", ", pos);
    std::string item = columnList.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    std::size_t dot = item.find('.');
    cols.push_back(dot == std::string::npos ? item : item.substr(dot + 1));
    if (end == std::string::npos) break;
    pos = end + 2;
  }
  for (const auto& ix : schema->indexes()) {
    if (!ix.unique || ix.parts.size() != cols.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < cols.size() && same; ++i) same = ix.parts[i].property == cols[i];
    if (same) return ix.name;
  }
  return "?";
}

}  // namespace detail

namespace {

// Reduces the thread's id to a plain number that open can store and checkUsable can compare.
std::size_t currentThreadKey() { return std::hash<std::thread::id>()(std::this_thread::get_id()); }

// Each thread has its own map, so no lock is needed and one name may be open on several threads at
// once. The weak pointers do not keep an instance alive.
std::unordered_map<std::string, std::weak_ptr<Database>>& registry() {
  thread_local std::unordered_map<std::string, std::weak_ptr<Database>> instances;
  return instances;
}

// The name becomes part of a file name, so separators, control characters, "." and ".." are
// refused, and the limit counts bytes. The loop variable is unsigned on purpose: as a signed char,
// the bytes of a non-ASCII UTF-8 name would be negative and fail the test against 0x20.
void checkInstanceName(const std::string& name) {
  bool ok = !name.empty() && name.size() <= 200 && name != "." && name != "..";
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') ok = false;
  }
  if (!ok) throw ArgumentError("name", "is not a valid database instance name", name);
}

}  // namespace

std::string Database::dataFilePath(const std::string& directory, const std::string& name) {
  return directory + "/" + name + std::string(kDataFileExtension);
}

// Finds instances of the calling thread only. An entry whose instance is gone or closed is removed
// when it is met here, so the name can be opened again.
std::shared_ptr<Database> Database::instanceNamed(std::string_view name) {
  auto& reg = registry();
  auto it = reg.find(std::string(name));
  if (it == reg.end()) return nullptr;
  auto db = it->second.lock();
  if (!db || !db->isOpen()) {
    reg.erase(it);
    return nullptr;
  }
  return db;
}

// The order matters: arguments are checked before any file is touched, the writer creates the file
// and upgrades it, the reader follows, and the instance is registered last, so a failed open
// leaves no entry behind.
std::shared_ptr<Database> Database::open(Options options) {
  checkInstanceName(options.name);
  if (options.directory.empty()) throw ArgumentError("directory", "must not be empty", options.directory);
  if (instanceNamed(options.name)) {
    throw StateError("Database instance " + options.name + " is already open on this thread");
  }
  // Names are compared in lower case because SQLite ignores ASCII case in table names: "Coins" and
  // "coins" would end up as one table.
  std::set<std::string> seen;
  for (const auto& s : options.schemas) {
    std::string key = s.name();
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    if (!seen.insert(key).second) throw ArgumentError("schemas", "name a collection twice", s.name());
  }

  std::shared_ptr<Database> db(new Database());
  db->name_ = options.name;
  db->directory_ = options.directory;
  db->path_ = dataFilePath(options.directory, options.name);
  db->threadId_ = currentThreadKey();
  for (auto& s : options.schemas) {
    // The cores live on the heap and `byName_` points at them, so growing `cores_` leaves those
    // pointers valid. RowCollection objects are given the same pointers.
    auto core = std::make_unique<detail::CollectionCore>(std::move(s));
    db->byName_.emplace(core->schema->name(), core.get());
    db->cores_.push_back(std::move(core));
  }
  Connection::Options copts;
  copts.busyTimeout = options.busyTimeout;
  copts.busyRetries = options.busyRetries;
  db->writer_ = Connection::open(db->path_, copts);
  db->prepareSchema();
  // The reader opens after the upgrade, so it meets the tables in their final form. With
  // query_only set it could not have created them itself.
  copts.readOnly = true;
  db->reader_ = Connection::open(db->path_, copts);
  // Until this point a throw destroys the instance without close(); its connections are then
  // closed by their owning pointers.
  db->open_ = true;
  registry()[db->name_] = db;
  return db;
}

// Upgrades the file in two passes. The first only looks and ends at the first difference; the
// second, run when there is one, makes the changes in a single transaction, so a failure half-way
// leaves the old layout intact.
void Database::prepareSchema() {
  Connection& c = *writer_;
  // Runs `step` in a transaction opened with `begin`, rolled back on failure.
  auto inTransaction = [&c](const char* begin, auto step) {
    // BEGIN stays outside the try block: when it fails there is no transaction to roll back.
    c.exec(begin);
    try {
      const bool result = step();
      c.exec("COMMIT");
      return result;
    } catch (...) {
      // A failing ROLLBACK is swallowed so that the caller sees the error that caused it.
      try {
        c.exec("ROLLBACK");
      } catch (...) {
      }
      throw;
    }
  };
  // Look first without the write lock: a file that is already up to date
  // opens even while another connection holds a long write transaction.
  if (!inTransaction("BEGIN", [this] { return applySchema(false); })) return;
  // Everything is compared again under the write lock, because another connection may have
  // upgraded the file between the two transactions. In that case the second pass finds nothing to
  // do.
  inTransaction("BEGIN IMMEDIATE", [this] { return applySchema(true); });
  // The tables changed under the statements prepared so far.
  c.dropUnusedStatements();
}

namespace {
// One hook serves the whole process, unlike the registry, which is kept per thread. It stays set
// until it is replaced, and an empty function turns it off.
std::function<void(const std::string&)>& schemaStepHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}
}  // namespace

void Database::setSchemaStepHookForTesting(std::function<void(const std::string&)> hook) {
  schemaStepHook() = std::move(hook);
}

// The hook sees the statement before it runs, so a hook that throws stops the upgrade just short
// of that step and prepareSchema rolls the earlier ones back.
void Database::schemaStep(const std::string& sql) {
  if (schemaStepHook()) schemaStepHook()(sql);
  writer_->exec(sql);
}

// Compares the file with the declared schemas. Without `apply` it returns true at the first
// difference and changes nothing; with it, it makes each change and returns whether there was one.
// It expects the caller's transaction around it, which is what makes the steps all-or-nothing.
bool Database::applySchema(bool apply) {
  Connection& c = *writer_;
  bool needed = false;
  // Every index's stored definition, read in one pass: a look-up per index
  // would scan the whole schema table once for each.
  std::unordered_map<std::string, std::string> storedIndexes;
  {
    Statement::Use st(c.prepare("SELECT name, sql FROM sqlite_master WHERE type='index'"));
    while (st->step()) {
      DbValue name = st->column(0, PropertyType::Text);
      DbValue sql = st->column(1, PropertyType::Text);
      if (name.isNull()) continue;
      // SQLite keeps no SQL text for indexes it creates by itself; they are recorded with an empty
      // one.
      storedIndexes.emplace(name.asText(), sql.isNull() ? "" : sql.asText());
    }
  }
  for (const auto& core : cores_) {
    const CollectionSchema& s = *core->schema;
    // Columns the file already has (SQLite compares names without case).
    std::set<std::string> have;
    {
      Statement::Use st(c.prepare("SELECT name FROM pragma_table_info(?)"));
      st->bindText(1, s.name());
      while (st->step()) {
        DbValue v = st->column(0, PropertyType::Text);
        std::string n = v.isNull() ? "" : v.asText();
        std::transform(n.begin(), n.end(), n.begin(), [](unsigned char ch) { return std::tolower(ch); });
        have.insert(n);
      }
    }
    // An empty set means the table is missing, since an existing one has at least its id column.
    // Adding the new table's names to the set keeps the loop below from adding the same columns
    // again.
    if (have.empty()) {
      needed = true;
      if (!apply) return true;
      schemaStep(core->createTableSql());
      have.insert(s.idName());
      for (const auto& p : s.properties()) {
        std::string key = p.name;
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char ch) { return std::tolower(ch); });
        have.insert(key);
      }
    }
    for (const auto& p : s.properties()) {
      std::string key = p.name;
      std::transform(key.begin(), key.end(), key.begin(), [](unsigned char ch) { return std::tolower(ch); });
      if (have.count(key)) continue;
      needed = true;
      if (!apply) return true;
      // SQLite appends the column at the end of the table, whatever its place in the schema. That
      // does no harm because the statements name their columns. Columns whose property has left
      // the schema are not touched.
      schemaStep("ALTER TABLE " + core->table + " ADD COLUMN " + detail::quoted(p.name) + " " +
                 detail::CollectionCore::columnType(p.type));
      // Rows written before the property existed read its default, in
      // queries as well as in rows. An optional property with a declared
      // default gets it here too: those rows never chose "no value", while a
      // null stored later stays null.
      DbValue d = p.optional ? p.defaultValue : p.readDefault();
      // A new column already reads NULL in every old row, so a null default needs no update.
      if (!d.isNull()) {
        Statement::Use st(c.prepare("UPDATE " + core->table + " SET " + detail::quoted(p.name) + "=? WHERE " +
                                    detail::quoted(p.name) + " IS NULL"));
        st->bind(1, d, p.type);
        st->run();
      }
    }
    // Indexes come after the columns because a definition may name a column that was added just
    // above.
    for (const auto& ix : s.indexes()) {
      std::optional<std::string> stored;
      if (auto found = storedIndexes.find(s.name() + "." + ix.name); found != storedIndexes.end()) stored = found->second;
      if (!ix.servedBy.empty() || !ix.stored) {
        // Another index (or the table) answers its queries: a file of an
        // older layout loses its own copy of it.
        if (!stored) continue;
        needed = true;
        if (!apply) return true;
        schemaStep("DROP INDEX " + core->indexSqlName(ix));
        continue;
      }
      std::string want = core->createIndexSql(ix);
      if (stored && *stored == want) continue;
      needed = true;
      if (!apply) return true;
      // A changed definition (parts, uniqueness) replaces the old index.
      if (stored) schemaStep("DROP INDEX " + core->indexSqlName(ix));
      schemaStep(want);
    }
    // These names are no longer declared, so the loop above cannot meet them. An index in the file
    // that is neither declared nor listed here stays.
    for (const auto& dropped : s.droppedIndexes()) {
      if (!storedIndexes.count(s.name() + "." + dropped)) continue;
      needed = true;
      if (!apply) return true;
      schemaStep("DROP INDEX " + detail::quoted(s.name() + "." + dropped));
    }
  }
  // The last step: the transaction commits next.
  if (apply && needed && schemaStepHook()) schemaStepHook()("COMMIT");
  return needed;
}

// An instance whose open failed has open_ still false and was never registered, so there is
// nothing for close() to undo.
Database::~Database() {
  if (open_) close();
}

// May be called again without effect. Rows still held in memory are dropped, not written, because
// the transaction they belong to is rolled back as well.
void Database::close() {
  if (!open_) return;
  open_ = false;
  txnOpen_ = false;
  syncDepth_ = 0;
  kept_.clear();
  reader_.reset();
  writer_.reset();  // closing rolls back a transaction still open
  auto& reg = registry();
  auto it = reg.find(name_);
  // When the destructor calls this, the weak pointer has already expired; on an explicit close it
  // still locks to this object. An entry that belongs to another live instance of the same name is
  // left in place.
  if (it != reg.end() && (it->second.expired() || it->second.lock().get() == this)) reg.erase(it);
}

// The connections are opened with SQLite's own locking turned off (NOMUTEX), so using them from a
// second thread has to be stopped here.
void Database::checkUsable() const {
  if (!open_) throw StateError("Database instance " + name_ + " has been closed");
  if (currentThreadKey() != threadId_) {
    throw StateError("Database instance " + name_ + " belongs to another thread; open an instance per thread");
  }
}

bool Database::hasCollection(std::string_view name) const { return byName_.count(std::string(name)) != 0; }

std::vector<std::string> Database::collectionNames() const {
  std::vector<std::string> out;
  for (const auto& c : cores_) out.push_back(c->schema->name());
  return out;
}

// The collection is given a shared pointer to this database, but that does not keep the instance
// open: after close() its reads and writes fail in checkUsable.
RowCollection Database::collection(std::string_view name) {
  checkUsable();
  auto it = byName_.find(std::string(name));
  if (it == byName_.end()) throw MissingCollectionError(std::string(name), name_);
  return RowCollection(shared_from_this(), it->second);
}

// A synchronous body occupies the thread until it ends, so a depth above zero is proof enough. An
// asynchronous transaction can be open while an unrelated task runs on the same thread; that task
// lacks the marker and must count as outside, or it would see and join uncommitted work.
bool Database::inWriteScope() const { return syncDepth_ > 0 || (txnOpen_ && asyncScopeActive()); }

// Inside the scope a read must go to the writer, or it would miss the rows this transaction has
// just written. Outside it, the reader shows the last committed state.
Connection& Database::readConnection() {
  checkUsable();
  return inWriteScope() ? *writer_ : *reader_;
}

Connection& Database::writeConnection() {
  checkUsable();
  if (!inWriteScope()) throw StateError("Write outside a write transaction of " + name_);
  return *writer_;
}

// Refuses rather than waits when a transaction is open, since a synchronous call would block the
// thread the other task needs to finish. The state fields change only after BEGIN has succeeded,
// so a busy database leaves them as they were.
void Database::beginOwnSync() {
  checkUsable();
  if (txnOpen_) {
    throw StateError("A write transaction of another task is open on database instance " + name_ +
                     "; use writeTxn to wait for it");
  }
  restoreSync();
  // The temporary Use lasts until the end of this line, so the statement is reset as soon as it
  // has run. The other one-line uses below rely on the same thing.
  Statement::Use(writer_->prepare("BEGIN IMMEDIATE"))->run();
  txnOpen_ = true;
  // A new serial makes the scope markers and kept rows of earlier transactions stop matching.
  ++txnSerial_;
  syncDepth_ = 1;
}

// Any failure here, whether from a held row or from COMMIT itself, rolls the whole transaction
// back before the error is passed on, so the caller finds no transaction open afterwards.
void Database::commitOwn() {
  checkUsable();
  try {
    // The held rows belong to this transaction: they land with it or not at
    // all.
    for (auto& kept : kept_) writeHeldRows(*kept);
    kept_.clear();
    Statement::Use(writer_->prepare("COMMIT"))->run();
  } catch (...) {
    rollbackOwn();
    throw;
  }
  txnOpen_ = false;
  syncDepth_ = 0;
  restoreSync();
}

// Lets no error from SQLite out, so it can run while another error is on its way. The flags are
// cleared first: even if ROLLBACK fails, the instance does not go on believing that a transaction
// is open.
void Database::rollbackOwn() {
  syncDepth_ = 0;
  txnOpen_ = false;
  kept_.clear();
  if (!open_ || !writer_) return;
  try {
    // SQLite ends the transaction by itself on some errors, such as a full disk, and a ROLLBACK
    // without one would be an error of its own.
    if (writer_->inTransaction()) Statement::Use(writer_->prepare("ROLLBACK"))->run();
  } catch (...) {
    // The transaction is gone either way; the body's error is what counts.
  }
  try {
    restoreSync();
  } catch (...) {
    // Tried again before the next transaction begins.
  }
}

void Database::restoreSync() {
  if (!relaxed_ || !writer_ || writer_->inTransaction()) return;
  writer_->exec("PRAGMA synchronous=FULL");
  relaxed_ = false;
}

// One marker serves all databases. Its list pairs a database with the serial of the transaction
// whose body the task is running in.
const TaskLocal<std::shared_ptr<const Database::ScopeList>>& Database::scopeMarker() {
  static const TaskLocal<std::shared_ptr<const ScopeList>> marker;
  return marker;
}

// The serial guards against a task that outlives its transaction: a marker holding serial 5 no
// longer matches once transaction 6 has begun. Between the two, txnOpen_ is false and inWriteScope
// says no already.
bool Database::asyncScopeActive() const {
  const auto* scopes = scopeMarker().get();
  if (!scopes || !*scopes) return false;
  for (const auto& [db, serial] : **scopes) {
    if (db == this && serial == txnSerial_) return true;
  }
  return false;
}

// Copies the outer list before adding to it, so a body nested in another database's transaction
// belongs to both, and the outer task's list stays unchanged. It must run after the begin, which
// sets the serial recorded here.
std::shared_ptr<const Database::ScopeList> Database::scopesWithOwn() const {
  auto list = std::make_shared<ScopeList>();
  if (const auto* outer = scopeMarker().get(); outer && *outer) *list = **outer;
  list->emplace_back(this, txnSerial_);
  return list;
}

// Opens the transaction of an asynchronous body. `syncDepth_` is left alone: only tasks carrying
// the marker with the new serial are inside. With `rebuildable`, commits in WAL mode are not
// synced one by one, so a power cut may lose the latest of them.
void Database::beginOwnAsync(bool rebuildable) {
  checkUsable();
  // The turn is ours (writeLock_), and a synchronous transaction never
  // outlives its call, so nothing can be open here.
  if (txnOpen_) throw StateError("Write transaction already open on database instance " + name_);
  restoreSync();
  if (rebuildable) {
    // SQLite takes the safety level only between transactions.
    writer_->exec("PRAGMA synchronous=NORMAL");
    relaxed_ = true;
  }
  try {
    Statement::Use(writer_->prepare("BEGIN IMMEDIATE"))->run();
  } catch (...) {
    // Without this, a failed BEGIN would leave the connection at the lower level with no
    // transaction to show for it.
    restoreSync();
    throw;
  }
  txnOpen_ = true;
  ++txnSerial_;
}

// A guard for code that writes rows which cannot be rebuilt: it throws when the surrounding
// transaction was begun as rebuildable, before such a row is written.
void Database::requireDurability() const {
  checkUsable();
  if (!txnOpen_ || !inWriteScope()) throw StateError("Durability is asked for only inside a write transaction of " + name_);
  if (relaxed_) {
    throw StateError("The write transaction of " + name_ +
                     " commits without a sync and cannot hold rows kept nowhere else");
  }
}

void Database::keepRowsUntilCommit(const std::vector<std::string>& collections) {
  checkUsable();
  if (!txnOpen_ || !inWriteScope()) throw StateError("Rows are kept only inside a write transaction of " + name_);
  // The first call in a transaction discards what an earlier one left; later calls in the same
  // transaction add to the list.
  if (keptSerial_ != txnSerial_) {
    kept_.clear();
    keptSerial_ = txnSerial_;
  }
  for (const std::string& name : collections) {
    auto it = byName_.find(name);
    if (it == byName_.end()) throw MissingCollectionError(name, name_);
    const detail::CollectionCore* core = it->second;
    // Skipped without an error: a put there has to delete clashing rows at once, so its rows
    // cannot wait in memory. Such collections simply go on writing directly.
    if (!core->replaceDeletes.empty()) continue;
    const bool already = std::any_of(kept_.begin(), kept_.end(), [core](const auto& k) { return k->core == core; });
    if (!already) kept_.push_back(std::make_unique<detail::KeptCollection>(core));
  }
}

// A null result means that the caller works on SQLite directly. A task outside the write scope
// also gets null, since the kept rows may hold changes that are not committed.
detail::KeptCollection* Database::keptRowsOf(const detail::CollectionCore* core) {
  if (kept_.empty() || !txnOpen_ || keptSerial_ != txnSerial_ || !inWriteScope()) return nullptr;
  for (auto& kept : kept_) {
    if (kept->core == core) return kept.get();
  }
  return nullptr;
}

namespace {

// Writes the row with its id (inserting or replacing that row).
void upsertById(Connection& c, const detail::CollectionCore& core, const Row& row) {
  const auto& props = core.schema->properties();
  Statement::Use st(c.prepare(core.upsertSql));
  st->bindInt(1, row.id());
  // `row` outlives the Use scope, which clears the bindings.
  for (std::size_t i = 0; i < props.size(); ++i) st->bindNoCopy(static_cast<int>(i + 2), row.values()[i], props[i].type);
  st->run();
}

}  // namespace

// Brings SQLite up to date with the held rows but leaves them in memory for further reads. Each
// row's flag falls only after its own write, so after a failure the remaining rows still count as
// held.
void Database::writeHeldRows(detail::KeptCollection& kept) {
  if (kept.held == 0) return;
  for (auto& [id, row] : kept.rows) {
    if (!row.held) continue;
    try {
      upsertById(*writer_, *kept.core, row.row);
    } catch (const UniqueViolationError& e) {
      throw UniqueViolationError(kept.core->schema->name(), kept.core->indexForColumns(e.index()));
    }
    row.held = false;
    row.inSqlite.reset();
    --kept.held;
  }
}

// Called before an operation that changes the table without going through the kept rows, whose
// copies would then be out of date. Writing comes first, since clearing alone would lose the held
// changes.
void Database::forgetKeptRows(detail::KeptCollection& kept) {
  writeHeldRows(kept);
  kept.rows.clear();
  kept.byKey.clear();
}

// ---- RowCollection ----

const CollectionSchema& RowCollection::schema() const { return *core_->schema; }
const std::shared_ptr<const CollectionSchema>& RowCollection::schemaPtr() const { return core_->schema; }

namespace detail {

// Expects the columns in the order of CollectionCore::columns. A stored NULL is replaced by the
// property's read default.
Row readRow(const std::shared_ptr<const CollectionSchema>& schema, const Statement& st) {
  Row row(schema);
  row.setId(st.columnInt(0));
  auto& values = row.mutableValues();
  const auto& props = schema->properties();
  for (std::size_t i = 0; i < props.size(); ++i) {
    DbValue v = st.column(static_cast<int>(i + 1), props[i].type);
    values[i] = v.isNull() ? props[i].readDefault() : std::move(v);
  }
  return row;
}

}  // namespace detail

// Kept rows are asked first because a held one is newer than the row in the table. A row read from
// SQLite is handed to the kept rows; an id that is not found is not remembered, so asking for it
// again runs the query again.
std::optional<Row> RowCollection::get(std::int64_t id) const {
  detail::KeptCollection* kept = db_->keptRowsOf(core_);
  if (kept != nullptr) {
    if (auto it = kept->rows.find(id); it != kept->rows.end()) return it->second.row;
  }
  Statement::Use st(db_->readConnection().prepare(core_->getByIdSql));
  st->bindInt(1, id);
  if (!st->step()) return std::nullopt;
  Row row = detail::readRow(core_->schema, *st);
  if (kept != nullptr) return kept->keepRead(std::move(row));
  return row;
}

bool RowCollection::keepsRows() const { return db_->keptRowsOf(core_) != nullptr; }

// Returns one entry per id in the same order, empty where no row exists; a repeated id gives a
// repeated row.
std::vector<std::optional<Row>> RowCollection::getAll(const std::vector<std::int64_t>& ids) const {
  std::vector<std::optional<Row>> out;
  out.reserve(ids.size());
  for (auto id : ids) out.push_back(get(id));
  return out;
}

// Needs a value for every part of the index, so a prefix of the key is refused. On an index that
// is not unique, one of the matching rows is returned.
std::optional<Row> RowCollection::getByIndex(const std::string& index, std::vector<DbValue> key) const {
  const IndexSchema* ix = schema().index(index);
  if (!ix) throw ArgumentError("index", "is not an index of " + name(), index);
  if (key.size() != ix->parts.size()) {
    throw ArgumentError("key", "needs one value per part of index " + index, std::to_string(key.size()));
  }
  return where(index, WhereClause::equalTo(std::move(key))).findFirst();
}

std::vector<std::optional<Row>> RowCollection::getAllByIndex(const std::string& index,
                                                             const std::vector<std::vector<DbValue>>& keys) const {
  std::vector<std::optional<Row>> out;
  out.reserve(keys.size());
  for (const auto& k : keys) out.push_back(getByIndex(index, k));
  return out;
}

// Writes one row inside an open write scope: first the deletions that the replace indexes ask for,
// then an upsert when the row has an id or an insert when it has none. The caller decides on the
// savepoint, because only it knows what undoes a failure.
std::int64_t RowCollection::putInTransaction(Row& row, bool savepoint) const {
  Connection& c = db_->writeConnection();
  // The same schema object is accepted at once; a row built from another schema object of the same
  // name passes too. The count check below then makes sure that its values can be matched to the
  // columns by position.
  if (row.schemaPtr() != core_->schema && row.schema().name() != name()) {
    throw ArgumentError("row", "belongs to collection " + row.schema().name() + ", not " + name(),
                        std::to_string(row.id()));
  }
  const auto& props = core_->schema->properties();
  if (row.values().size() != props.size()) {
    throw ArgumentError("row", "has " + std::to_string(row.values().size()) + " values for " +
                                   std::to_string(props.size()) + " properties", name());
  }
  if (savepoint) Statement::Use(c.prepare("SAVEPOINT qm_put"))->run();
  try {
    for (const auto& [ix, sql] : core_->replaceDeletes) {
      // A null part never clashes (SQLite keeps nulls distinct in an index).
      bool complete = true;
      for (const auto& part : ix->parts) complete = complete && !row.values()[*schema().propertyNumber(part.property)].isNull();
      if (!complete) continue;
      Statement::Use st(c.prepare(sql));
      int pos = 1;
      for (const auto& part : ix->parts) {
        std::size_t n = *schema().propertyNumber(part.property);
        st->bind(pos++, row.values()[n], props[n].type);
      }
      // The row's own id is spared by the deletion, so an existing row is later updated in place
      // and keeps its identity.
      if (row.hasId()) {
        st->bindInt(pos, row.id());
      } else {
        st->bindNull(pos);
      }
      st->run();
    }
    std::int64_t id;
    // The row outlives each statement's Use scope, which clears the
    // bindings: its texts and bytes are bound in place, not copied.
    if (row.hasId()) {
      Statement::Use st(c.prepare(core_->upsertSql));
      st->bindInt(1, row.id());
      for (std::size_t i = 0; i < props.size(); ++i) st->bindNoCopy(static_cast<int>(i + 2), row.values()[i], props[i].type);
      st->run();
      id = row.id();
    } else {
      Statement::Use st(c.prepare(core_->insertSql));
      for (std::size_t i = 0; i < props.size(); ++i) st->bindNoCopy(static_cast<int>(i + 1), row.values()[i], props[i].type);
      st->run();
      // Must be read before any other insert on this connection, which would replace the value.
      id = c.lastInsertRowid();
    }
    if (savepoint) Statement::Use(c.prepare("RELEASE qm_put"))->run();
    // Set only once everything has succeeded: a row whose insert failed still has no id, and
    // putting it again is a fresh insert.
    row.setId(id);
    return id;
  } catch (const UniqueViolationError& e) {
    if (savepoint) {
      // ROLLBACK TO undoes the changes but leaves the savepoint open, so a RELEASE has to follow.
      Statement::Use(c.prepare("ROLLBACK TO qm_put"))->run();
      Statement::Use(c.prepare("RELEASE qm_put"))->run();
    }
    throw UniqueViolationError(name(), core_->indexForColumns(e.index()));
  } catch (...) {
    if (savepoint) {
      Statement::Use(c.prepare("ROLLBACK TO qm_put"))->run();
      Statement::Use(c.prepare("RELEASE qm_put"))->run();
    }
    throw;
  }
}

// In a kept collection, a row already in memory whose unique keys are unchanged is only updated
// there, which saves a statement per change. A new row, one not yet in memory or one with changed
// keys goes to SQLite at once, so a clash shows at the put that caused it.
std::int64_t RowCollection::put(Row& row) const {
  if (detail::KeptCollection* kept = db_->keptRowsOf(core_)) {
    if (row.hasId()) {
      auto it = kept->rows.find(row.id());
      if (it != kept->rows.end() && (row.schemaPtr() == core_->schema || row.schema().name() == name()) &&
          row.values().size() == core_->schema->properties().size() && kept->sameKeys(it->second.row, row)) {
        // Its unique keys stay, so no clash can come of it: held until a
        // query or the commit needs it.
        kept->hold(it->second, row);
        return row.id();
      }
    }
    // Kept collections have no replace deletion, so a failed write leaves
    // nothing behind and needs no savepoint.
    const std::int64_t id = putInTransaction(row, false);
    // Reached only when the write succeeded, so a failed put leaves the kept rows as they were.
    kept->keepWritten(row);
    return id;
  }
  // A put that is its own transaction is undone whole by the rollback; one
  // that joins a larger transaction must not leave a replace deletion behind
  // when its insert fails and the body goes on.
  const bool savepoint = core_->putNeedsSavepoint && db_->inWriteScope();
  // The savepoint is decided before this call because inside the body inWriteScope is true in both
  // cases, and a transaction of its own could no longer be told from a joined one.
  return db_->writeTxnSync([&] { return putInTransaction(row, savepoint); });
}

namespace {

// Whether a batch joining a transaction needs its own savepoint: only when
// the body may catch its error and go on, and when more than one statement
// could have written (a single failed insert leaves nothing).
bool batchNeedsSavepoint(const Database& db, BatchScope scope, bool severalStatements) {
  return scope == BatchScope::savepoint && db.inWriteScope() && severalStatements;
}

// Runs `write` as one batch of the write transaction, in a savepoint when
// asked; on failure the savepoint is rolled back and `undo` runs.
template <class W, class U>
void inBatch(Connection& c, bool savepoint, W&& write, U&& undo) {
  if (savepoint) Statement::Use(c.prepare("SAVEPOINT qm_put_all"))->run();
  try {
    write();
    if (savepoint) Statement::Use(c.prepare("RELEASE qm_put_all"))->run();
  } catch (...) {
    if (savepoint) {
      Statement::Use(c.prepare("ROLLBACK TO qm_put_all"))->run();
      Statement::Use(c.prepare("RELEASE qm_put_all"))->run();
    }
    // Runs after the database has been rolled back and before the error goes on. `undo` must not
    // throw, or its error would take the place of the original.
    undo();
    throw;
  }
}

}  // namespace

std::vector<std::int64_t> RowCollection::putAll(std::vector<Row>& rows, BatchScope scope) const {
  // A batch that fails half-way is undone by its savepoint, which the kept
  // rows could not follow.
  if (detail::KeptCollection* kept = db_->keptRowsOf(core_)) db_->forgetKeptRows(*kept);
  // A single row counts as several statements only when its put deletes first and can still fail
  // afterwards. One row in a collection without replace indexes therefore gets no savepoint.
  const bool savepoint =
      batchNeedsSavepoint(*db_, scope, rows.size() > 1 || (rows.size() == 1 && core_->putNeedsSavepoint));
  return db_->writeTxnSync([&] {
    std::vector<std::int64_t> ids;
    ids.reserve(rows.size());
    std::vector<std::int64_t> before;
    before.reserve(rows.size());
    // Remembers the ids from before the batch, including the value that marks a row without one,
    // so that a failed batch can be put again as it was.
    for (const auto& r : rows) before.push_back(r.id());
    inBatch(
        db_->writeConnection(), savepoint,
        [&] {
          // The batch as a whole is undone on failure, so no row needs a
          // savepoint of its own.
          for (auto& r : rows) ids.push_back(putInTransaction(r, false));
        },
        [&] {
          // Nothing was written, so no row keeps an id it was given on the way.
          for (std::size_t i = 0; i < rows.size(); ++i) rows[i].setId(before[i]);
        });
    return ids;
  });
}

// A replace index needs the row's key values for its deletion before the insert, while a RowBinder
// passes values straight into the insert and keeps none of them.
bool RowCollection::bindsDirectly() const { return core_->replaceDeletes.empty(); }

// Writes `count` rows without building Row objects: idOf(i) gives the id, or kAutoIncrement for a
// new row, and bind(i) then fills in the properties. Texts and bytes are bound in place, so their
// buffers must at least outlive that row's run. New and existing rows may be mixed, and the ids
// come back in row order.
std::vector<std::int64_t> RowCollection::putAllBound(std::size_t count,
                                                     const std::function<std::int64_t(std::size_t)>& idOf,
                                                     const std::function<void(std::size_t, RowBinder&)>& bind,
                                                     BatchScope scope) const {
  if (!bindsDirectly()) {
    throw ArgumentError("collection", "has a unique index with replace, whose writes need whole rows", name());
  }
  if (detail::KeptCollection* kept = db_->keptRowsOf(core_)) db_->forgetKeptRows(*kept);
  const bool savepoint = batchNeedsSavepoint(*db_, scope, count > 1);
  return db_->writeTxnSync([&] {
    Connection& c = db_->writeConnection();
    std::vector<std::int64_t> ids;
    ids.reserve(count);
    inBatch(
        c, savepoint,
        [&] {
          // Each statement is prepared once per batch and rebound row after
          // row; its Use scope clears the bindings at the end, so none
          // outlives the buffers it points at.
          std::optional<Statement::Use> insert;
          std::optional<Statement::Use> upsert;
          std::unique_ptr<RowBinder> insertRow;
          std::unique_ptr<RowBinder> upsertRow;
          for (std::size_t i = 0; i < count; ++i) {
            const std::int64_t id = idOf(i);
            const bool isNew = id == kAutoIncrement;
            std::optional<Statement::Use>& use = isNew ? insert : upsert;
            std::unique_ptr<RowBinder>& binder = isNew ? insertRow : upsertRow;
            if (!use) {
              // The open Use also protects the statement from eviction: preparing the second one
              // may clear a full cache of everything not in use, while the binder still points at
              // the first.
              use.emplace(c.prepare(isNew ? core_->insertSql : core_->upsertSql));
              // The insert has property 0 at position 1; in the upsert the id takes position 1 and
              // moves the properties up by one. Property 3 is thus position 4 in the insert and 5
              // in the upsert.
              binder.reset(new RowBinder(**use, schema(), isNew ? 1 : 2));
            } else {
              (*use)->rewind();
            }
            if (!isNew) (*use)->bindInt(1, id);
            binder->startRow();
            bind(i, *binder);
            // rewind keeps the old bindings, so a property that `bind` forgot would quietly store
            // the previous row's value. This check stops the batch before that row runs.
            binder->checkComplete();
            try {
              (*use)->run();
            } catch (const UniqueViolationError& e) {
              throw UniqueViolationError(name(), core_->indexForColumns(e.index()));
            }
            ids.push_back(isNew ? c.lastInsertRowid() : id);
          }
        },
        [] {});
    return ids;
  });
}

// ---- RowBinder ----

RowBinder::RowBinder(Statement& statement, const CollectionSchema& schema, int firstPosition)
    : statement_(&statement),
      schema_(&schema),
      firstPosition_(firstPosition),
      boundInRow_(schema.properties().size(), 0) {}

// Moving to the next number makes all marks stale at once, with no array to clear: a property
// marked in row 4 counts as unbound in row 5 until it is bound again.
void RowBinder::startRow() { ++row_; }

void RowBinder::checkComplete() const {
  for (std::size_t i = 0; i < boundInRow_.size(); ++i) {
    if (boundInRow_[i] != row_) {
      throw StateError("Property " + schema_->properties()[i].name + " of a " + schema_->name() +
                       " row was not bound");
    }
  }
}

// Every setter passes through here: it checks the type, marks the property as bound in this row
// and returns its position in the statement. The check comes first, so a mismatch leaves neither a
// mark nor a binding.
int RowBinder::expect(std::size_t property, PropertyType type) {
  const PropertySchema& p = schema_->property(static_cast<std::int64_t>(property));
  if (p.type != type) {
    throw ArgumentError(p.name, "expects a " + std::string(typeName(p.type)) + " value",
                        "a " + std::string(typeName(type)) + " value");
  }
  boundInRow_[property] = row_;
  return firstPosition_ + static_cast<int>(property);
}

RowBinder& RowBinder::text(std::size_t property, std::string_view value) {
  statement_->bindTextNoCopy(expect(property, PropertyType::Text), value);
  return *this;
}

RowBinder& RowBinder::integer(std::size_t property, std::int64_t value) {
  statement_->bindInt(expect(property, PropertyType::Int), value);
  return *this;
}

RowBinder& RowBinder::flag(std::size_t property, bool value) {
  statement_->bindInt(expect(property, PropertyType::Bool), value ? 1 : 0);
  return *this;
}

RowBinder& RowBinder::real(std::size_t property, double value) {
  statement_->bindDouble(expect(property, PropertyType::Double), value);
  return *this;
}

RowBinder& RowBinder::dateTime(std::size_t property, const DateTime& value) {
  statement_->bindInt(expect(property, PropertyType::DateTime), value.microsecondsSinceEpoch());
  return *this;
}

RowBinder& RowBinder::bytes(std::size_t property, std::span<const std::uint8_t> value) {
  statement_->bindBlobNoCopy(expect(property, PropertyType::Bytes), value);
  return *this;
}

RowBinder& RowBinder::intList(std::size_t property, const std::vector<std::int64_t>& value) {
  const int pos = expect(property, PropertyType::IntList);
  // An empty list is an empty blob, as Statement::bind writes it.
  if (value.empty()) {
    statement_->bindBlob(pos, {});
  } else {
    // The DbValue is a temporary, which is fine because `bind` encodes the list and has SQLite
    // copy the result.
    statement_->bind(pos, DbValue(value), PropertyType::IntList);
  }
  return *this;
}

// Null is handled first, as it has no kind to compare with the property's. Unlike text() and
// bytes(), this copies what it binds, so the value may be a temporary.
RowBinder& RowBinder::value(std::size_t property, const DbValue& value) {
  if (value.isNull()) return null(property);
  const PropertySchema& p = schema_->property(static_cast<std::int64_t>(property));
  if (value.kind() != valueKind(p.type)) {
    throw ArgumentError(p.name, "expects a " + std::string(typeName(p.type)) + " value", value.debugString());
  }
  statement_->bind(expect(property, p.type), value, p.type);
  return *this;
}

// Accepts any property, optional or not; readRow turns the stored NULL into the read default.
RowBinder& RowBinder::null(std::size_t property) {
  const PropertySchema& p = schema_->property(static_cast<std::int64_t>(property));
  statement_->bindNull(expect(property, p.type));
  return *this;
}

bool RowCollection::deleteById(std::int64_t id) const {
  // A held copy of this row would otherwise be upserted at the commit and bring the deleted row
  // back.
  if (detail::KeptCollection* kept = db_->keptRowsOf(core_)) db_->forgetKeptRows(*kept);
  return db_->writeTxnSync([&] {
    Connection& c = db_->writeConnection();
    Statement::Use st(c.prepare(core_->deleteByIdSql));
    st->bindInt(1, id);
    st->run();
    return c.changes() > 0;
  });
}

namespace detail {
namespace {

// An UPDATE for one list of properties: parameter k + 1 takes the property numbers[k], and the
// last parameter is the id.
struct PartialUpdate {
  std::string sql;
  std::vector<std::size_t> numbers;  // the properties' numbers, in the list's order
};

// The statement text of each property list a collection's rows are updated
// with, and the lists' property numbers: a store updating hundreds of rows
// with one list builds them once. A few lists per thread are remembered; an
// entry counts only when its table, id column and property names are the
// ones asked for, and its numbers name those properties in the schema.
struct PartialUpdateCache {
  static constexpr std::size_t kEntries = 8;
  struct Entry {
    std::string table;
    std::string idName;
    std::vector<std::string> properties;
    // Shared, so a caller still using the update keeps it even if the slot is overwritten
    // meanwhile.
    std::shared_ptr<const PartialUpdate> update;
  };
  std::array<Entry, kEntries> entries;
  std::size_t nextSlot = 0;
};

// The order of the list counts: a, b and b, a are separate entries. The numbers are checked as
// well because two databases on one thread may have a table of the same name whose schemas order
// the properties differently.
bool partialUpdateFits(const PartialUpdateCache::Entry& e, const CollectionCore& core,
                       const std::vector<std::string>& properties) {
  if (e.properties != properties || e.table != core.table || e.idName != core.schema->idName()) return false;
  const auto& props = core.schema->properties();
  for (std::size_t i = 0; i < properties.size(); ++i) {
    const std::size_t n = e.update->numbers[i];
    if (n >= props.size() || props[n].name != properties[i]) return false;
  }
  return true;
}

// Throws ArgumentError for a name the schema lacks.
std::shared_ptr<const PartialUpdate> partialUpdateOf(const CollectionCore& core,
                                                     const std::vector<std::string>& properties) {
  thread_local PartialUpdateCache cache;
  for (const auto& e : cache.entries) {
    if (e.update && partialUpdateFits(e, core, properties)) return e.update;
  }
  PartialUpdate update;
  update.numbers.reserve(properties.size());
  update.sql = "UPDATE " + core.table + " SET ";
  for (const std::string& property : properties) {
    const std::optional<std::size_t> n = core.schema->propertyNumber(property);
    // Thrown before a slot is touched, so a wrong name pushes no good entry out of the cache.
    if (!n) throw ArgumentError("properties", "names no property of " + core.schema->name(), property);
    if (!update.numbers.empty()) update.sql += ",";
    update.sql += quoted(property) + "=?";
    update.numbers.push_back(*n);
  }
  update.sql += " WHERE " + quoted(core.schema->idName()) + "=?";
  PartialUpdateCache::Entry& slot = cache.entries[cache.nextSlot];
  // The slots are reused in a ring: after slot 7 comes (7 + 1) % 8 = 0, the one filled longest
  // ago.
  cache.nextSlot = (cache.nextSlot + 1) % PartialUpdateCache::kEntries;
  slot = PartialUpdateCache::Entry{core.table, core.schema->idName(), properties,
                                  std::make_shared<const PartialUpdate>(std::move(update))};
  return slot.update;
}

}  // namespace
}  // namespace detail

// Writes only the listed properties of an existing row and returns false when no row has that id;
// it never inserts. Other values in `row` are ignored, even where they differ from the stored
// ones.
bool RowCollection::updateProperties(const Row& row, const std::vector<std::string>& properties) const {
  if (row.schemaPtr() != core_->schema && row.schema().name() != name()) {
    throw ArgumentError("row", "belongs to collection " + row.schema().name() + ", not " + name(),
                        std::to_string(row.id()));
  }
  if (!row.hasId()) throw ArgumentError("row", "has no id to update", name());
  const auto& props = core_->schema->properties();
  if (row.values().size() != props.size()) {
    throw ArgumentError("row", "has " + std::to_string(row.values().size()) + " values for " +
                                   std::to_string(props.size()) + " properties", name());
  }
  // A list naming a property of an index with replace is refused (after any
  // unknown name before it in the list).
  if (!core_->replaceDeletes.empty()) {
    for (const std::string& property : properties) {
      if (!schema().propertyNumber(property)) {
        throw ArgumentError("properties", "names no property of " + name(), property);
      }
      for (const auto& [ix, deletion] : core_->replaceDeletes) {
        for (const auto& part : ix->parts) {
          if (part.property == property) {
            throw ArgumentError("properties", "names a property of an index with replace, which needs a whole put",
                                property);
          }
        }
      }
    }
  }
  const std::shared_ptr<const detail::PartialUpdate> update = detail::partialUpdateOf(*core_, properties);
  const std::vector<std::size_t>& numbers = update->numbers;
  const std::string& sql = update->sql;
  // With an empty list the SET clause would be empty and could not run, so the call just answers
  // whether the row exists.
  if (numbers.empty()) return get(row.id()).has_value();
  // Kept rows would no longer match the stored ones.
  if (detail::KeptCollection* kept = db_->keptRowsOf(core_)) db_->forgetKeptRows(*kept);
  return db_->writeTxnSync([&] {
    Connection& c = db_->writeConnection();
    Statement::Use st(c.prepare(sql));
    int pos = 1;
    for (std::size_t n : numbers) st->bind(pos++, row.values()[n], props[n].type);
    st->bindInt(pos, row.id());
    try {
      st->run();
    } catch (const UniqueViolationError& e) {
      throw UniqueViolationError(name(), core_->indexForColumns(e.index()));
    }
    return c.changes() > 0;
  });
}

// The outer transaction makes the deletions one unit, which each deleteById joins. Only rows that
// existed are counted: for ids 3, 3 and 9 with only 3 stored, the result is 1.
std::int64_t RowCollection::deleteAll(const std::vector<std::int64_t>& ids) const {
  return db_->writeTxnSync([&] {
    std::int64_t n = 0;
    for (auto id : ids) n += deleteById(id) ? 1 : 0;
    return n;
  });
}

// Returns how many rows were removed. The AUTOINCREMENT counter is not reset, so later rows get
// ids above those used before.
std::int64_t RowCollection::clear() const {
  if (detail::KeptCollection* kept = db_->keptRowsOf(core_)) db_->forgetKeptRows(*kept);
  return db_->writeTxnSync([&] {
    Connection& c = db_->writeConnection();
    Statement::Use(c.prepare(core_->clearSql))->run();
    return c.changes();
  });
}

// Needs no flush of held rows: a held row replaces one already read from or written to the table,
// so the number of rows is the same. COUNT gives one row even for an empty table, which is why the
// result of step is not tested.
std::int64_t RowCollection::count() const {
  Statement::Use st(db_->readConnection().prepare(core_->countSql));
  st->step();
  return st->columnInt(0);
}

}  // namespace qm::db
