// A thin owner of one SQLite connection and its cached prepared statements.
//
// Errors surface as SqlError, which the registry calls turn into Win32 codes at their boundary.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace winhost::registry {

class SqlError : public std::runtime_error {
 public:
  SqlError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// One prepared statement. Bind* take 1-based parameter numbers; Column* take 0-based columns.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, std::int64_t value);
  Statement& BindText(int index, std::string_view text);
  Statement& BindBlob(int index, const void* data, std::size_t size);
  Statement& BindNull(int index);

  // Runs one step: true when a row is ready, false when the statement is done.
  bool Step();
  // Steps to completion (for statements that return no rows) and resets.
  void Run();
  // Clears the bindings and rewinds the statement; done automatically by Run and by Database::Prepare.
  void Reset();

  std::int64_t ColumnInt(int column) const;
  std::string_view ColumnText(int column) const;
  std::string_view ColumnBlob(int column) const;  // bytes; empty for NULL
  bool ColumnIsNull(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  // Opens (creating when missing) the database file; throws SqlError on failure.
  explicit Database(const std::string& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs one or more statements that return nothing.
  void Exec(const char* sql);
  // A cached prepared statement for this text, reset and ready to bind.
  Statement& Prepare(const char* sql);

  std::int64_t LastInsertRowId() const;
  std::int64_t Changes() const;
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::unordered_map<const char*, std::unique_ptr<Statement>> cache_;
};

// Whether an SqlError code says the store is corrupt (rather than busy or out of space).
bool IsCorruption(int code);
// Whether an SqlError code says the store is locked by another writer.
bool IsBusy(int code);

}  // namespace winhost::registry
