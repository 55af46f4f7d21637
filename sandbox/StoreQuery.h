#pragma once

// The store's prepared statements in use, for SandboxStore's own files.

#include "core/Error.h"

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zkt::sandbox {

// Counter numbers reserved in the database at a time.
inline constexpr std::int64_t NumberBlockSize = 100;

// A prepared statement in use: bound from 1, reset on leaving so the cached
// statement is ready for the next caller. Texts and blobs are bound where
// they are, not copied: whatever is bound outlives the query, whose bindings
// are cleared when it leaves.
class Query {
  public:
    explicit Query(sqlite3_stmt *statement) : FStatement(statement) {}
    ~Query()
    {
        sqlite3_reset(FStatement);
        sqlite3_clear_bindings(FStatement);
    }
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    Query &Bind(std::string_view text)
    {
        sqlite3_bind_text(FStatement, ++FIndex, text.data(), static_cast<int>(text.size()),
                          SQLITE_STATIC);
        return *this;
    }
    Query &Bind(std::int64_t number)
    {
        sqlite3_bind_int64(FStatement, ++FIndex, number);
        return *this;
    }
    Query &BindBlob(std::string_view bytes)
    {
        sqlite3_bind_blob(FStatement, ++FIndex, bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_STATIC);
        return *this;
    }

    // True while there is a row; throws on failure.
    bool Step()
    {
        const int status = sqlite3_step(FStatement);
        if (status == SQLITE_ROW)
            return true;
        if (status == SQLITE_DONE)
            return false;
        throw Error(std::string("The sandbox database failed: ") +
                    sqlite3_errmsg(sqlite3_db_handle(FStatement)));
    }

    std::string Text(int column) const
    {
        const auto *text = sqlite3_column_text(FStatement, column);
        return text
                   ? std::string(reinterpret_cast<const char *>(text),
                                 static_cast<std::size_t>(sqlite3_column_bytes(FStatement, column)))
                   : std::string();
    }
    std::string Blob(int column) const
    {
        const auto *bytes = static_cast<const char *>(sqlite3_column_blob(FStatement, column));
        return bytes
                   ? std::string(bytes,
                                 static_cast<std::size_t>(sqlite3_column_bytes(FStatement, column)))
                   : std::string();
    }
    std::int64_t Number(int column) const { return sqlite3_column_int64(FStatement, column); }

  private:
    sqlite3_stmt *FStatement;
    int FIndex = 0;
};

} // namespace zkt::sandbox
