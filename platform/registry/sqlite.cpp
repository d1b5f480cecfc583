/*
 * Turns SQLite's C calls into objects that throw SqlError, carrying the result code and a message,
 * when opening, preparing, binding, stepping or executing fails. A Database owns the connection
 * and hands out cached Statements, on which a caller binds parameters, steps, reads columns and
 * then resets. A Statement only borrows the connection, so it must be finalized before the
 * connection goes.
 */
#include "platform/registry/sqlite.h"

#include <sqlite3.h>

namespace winhost::registry {

namespace {

[[noreturn]] void Throw(sqlite3* db, int code, std::string_view context) {
  std::string what(context);
  what += ": ";
  what += db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  throw SqlError(code, what);
}

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt_,
                              nullptr);
  if (rc != SQLITE_OK) Throw(db, rc, "prepare");
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

Statement& Statement::Bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) Throw(db_, rc, "bind");
  return *this;
}

Statement& Statement::BindText(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go once this returns.
  int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) Throw(db_, rc, "bind");
  return *this;
}

Statement& Statement::BindBlob(int index, const void* data, std::size_t size) {
  // A zero-length blob must still be a blob, not NULL: SQLite needs a non-null pointer for that.
  static const unsigned char kEmpty = 0;
  int rc = sqlite3_bind_blob64(stmt_, index, size == 0 ? &kEmpty : data, size, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) Throw(db_, rc, "bind");
  return *this;
}

Statement& Statement::BindNull(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) Throw(db_, rc, "bind");
  return *this;
}

bool Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The reset ends the failed execution, so the cached statement can run again; the connection's
  // error message still describes the failure.
  sqlite3_reset(stmt_);
  Throw(db_, rc, "step");
}

void Statement::Run() {
  while (Step()) {
  }
  Reset();
}

void Statement::Reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps the bound values, so they are cleared separately.
  sqlite3_clear_bindings(stmt_);
}

std::int64_t Statement::ColumnInt(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

std::string_view Statement::ColumnText(int column) const {
  // Fetch the text before its size: the call may convert the value to UTF-8, which changes the
  // byte count. The view is valid only until the next step or reset.
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)};
}

std::string_view Statement::ColumnBlob(int column) const {
  const void* blob = sqlite3_column_blob(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  if (blob == nullptr) return {};
  return {static_cast<const char*>(blob), static_cast<std::size_t>(size)};
}

bool Statement::ColumnIsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Database::Database(const std::string& path) {
  int rc = sqlite3_open_v2(path.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string what = "open " + path;
    // SQLite usually hands back a handle even when opening fails, and the destructor won't run
    // after a throw from here.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    Throw(nullptr, rc, what);
  }
  // Keeps codes primary, as IsBusy and IsCorruption compare them: SQLITE_BUSY_SNAPSHOT (517)
  // arrives as SQLITE_BUSY (5).
  sqlite3_extended_result_codes(db_, 0);
}

Database::~Database() {
  cache_.clear();
  sqlite3_close_v2(db_);
}

void Database::Exec(const char* sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string what = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    throw SqlError(rc, what);
  }
}

Statement& Database::Prepare(const char* sql) {
  // The cache compares pointers, not text, so pass string literals. Preparing the same literal
  // again rewinds the one shared statement, ending any row loop still using it.
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    it = cache_.emplace(sql, std::make_unique<Statement>(db_, sql)).first;
  } else {
    it->second->Reset();
  }
  return *it->second;
}

std::int64_t Database::LastInsertRowId() const {
  return sqlite3_last_insert_rowid(db_);
}

std::int64_t Database::Changes() const {
  return sqlite3_changes64(db_);
}

bool IsCorruption(int code) {
  // Store::CreateSchema also throws SQLITE_NOTADB for an unknown format number, so that counts as
  // corruption too.
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

bool IsBusy(int code) {
  return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

}  // namespace winhost::registry
