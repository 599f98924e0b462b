#include "collector/store/postgres_database.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <memory>

namespace userstat_collector {
namespace {

constexpr Oid bytea_oid = 17;

class postgres_database : public database {
  public:
    postgres_database(const std::string& uri, store_open mode) : connection_(connect(uri)) {
        if (!connection_ || PQstatus(connection_) != CONNECTION_OK) {
            std::string why = connection_ ? PQerrorMessage(connection_) : "out of memory";
            PQfinish(connection_);
            connection_ = nullptr;
            throw store_unavailable("cannot connect to PostgreSQL: " + one_line(why));
        }
        PQsetNoticeProcessor(
            connection_, [](void*, const char*) {}, nullptr);
        try {
            execute("SET client_encoding = 'UTF8'", {});
            // A reader's session refuses every write, whatever its role may do.
            if (mode == store_open::read_only) execute("SET default_transaction_read_only = on", {});
        } catch (...) {
            PQfinish(connection_);  // no destructor runs for a constructor that throws
            throw;
        }
    }
    ~postgres_database() override { PQfinish(connection_); }

    bool is_postgresql() const override { return true; }

    void rollback() noexcept override {
        if (PQstatus(connection_) == CONNECTION_OK && PQtransactionStatus(connection_) != PQTRANS_IDLE)
            PQclear(PQexec(connection_, "ROLLBACK"));
    }

  private:
    // libpq waits for an answer from each host as long as the system's TCP
    // connect does (minutes) on one that drops packets, and tries the next
    // of a failover address only then. Unless the address or the
    // environment gives one, each host has 10 s. The address comes after
    // the default so that its own connect_timeout wins.
    static PGconn* connect(const std::string& uri) {
        const char* keywords[] = {"connect_timeout", "dbname", nullptr};
        const char* values[] = {std::getenv("PGCONNECT_TIMEOUT") ? nullptr : "10", uri.c_str(), nullptr};
        return PQconnectdbParams(keywords, values, 1);
    }

    // libpq's messages run over several lines ("DETAIL:", "HINT:", a
    // tab-indented "Is the server running ...?"); the collector's log has
    // one line per entry, so each line end and the blanks around it become
    // " / ".
    static std::string one_line(const std::string& text) {
        std::string out;
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find_first_of("\r\n", at);
            std::string piece = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            std::size_t first = piece.find_first_not_of(" \t");
            std::size_t last = piece.find_last_not_of(" \t");
            if (first != std::string::npos)
                out += (out.empty() ? "" : " / ") + piece.substr(first, last - first + 1);
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return out;
    }

    void run(const std::string& sql, const std::vector<sql_value>& params,
             std::vector<sql_row>* rows) override {
        std::vector<std::string> texts(params.size());
        std::vector<const char*> values(params.size(), nullptr);
        std::vector<int> lengths(params.size(), 0);
        std::vector<int> formats(params.size(), 0);
        for (std::size_t i = 0; i < params.size(); ++i) {
            const sql_value& value = params[i];
            if (auto* number = std::get_if<std::int64_t>(&value)) {
                texts[i] = std::to_string(*number);
            } else if (auto* text = std::get_if<std::string>(&value)) {
                texts[i] = *text;
            } else if (auto* bytes = std::get_if<blob>(&value)) {
                texts[i] = bytes->bytes;
                formats[i] = 1;  // binary, so that any byte goes into bytea
            } else {
                continue;
            }
            values[i] = texts[i].data();
            lengths[i] = static_cast<int>(texts[i].size());
        }
        std::unique_ptr<PGresult, decltype(&PQclear)> result(
            PQexecParams(connection_, sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                         lengths.data(), formats.data(), 0),
            &PQclear);
        ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            std::string why =
                one_line(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(connection_));
            if (why.empty()) why = one_line(PQerrorMessage(connection_));
            const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
            std::string sqlstate = state ? state : "";
            // A lost connection, a server shutting down, a full disk, or too
            // many clients: all pass, so the client's retry should find it back.
            // So does a server that is a standby or read-only now (25006, after
            // a failover): the next connection finds the primary.
            if (PQstatus(connection_) != CONNECTION_OK || sqlstate.empty() || sqlstate.rfind("08", 0) == 0 ||
                sqlstate.rfind("57", 0) == 0 || sqlstate.rfind("53", 0) == 0 || sqlstate == "25P02" ||
                sqlstate == "25006" || sqlstate.rfind("40", 0) == 0)
                throw store_unavailable(why);
            throw std::runtime_error(why + " (in: " + sql.substr(0, 60) + ")");
        }
        if (!rows) return;
        int count = PQntuples(result.get());
        int columns = PQnfields(result.get());
        for (int r = 0; r < count; ++r) {
            sql_row row;
            for (int c = 0; c < columns; ++c) {
                if (PQgetisnull(result.get(), r, c)) {
                    row.emplace_back(std::nullopt);
                } else if (PQftype(result.get(), c) == bytea_oid) {
                    std::size_t size = 0;
                    unsigned char* bytes = PQunescapeBytea(
                        reinterpret_cast<const unsigned char*>(PQgetvalue(result.get(), r, c)), &size);
                    row.emplace_back(std::string(reinterpret_cast<const char*>(bytes), size));
                    PQfreemem(bytes);
                } else {
                    row.emplace_back(std::string(PQgetvalue(result.get(), r, c),
                                                 static_cast<std::size_t>(PQgetlength(result.get(), r, c))));
                }
            }
            rows->push_back(std::move(row));
        }
    }

    PGconn* connection_ = nullptr;
};

}  // namespace

std::unique_ptr<database> open_postgresql(const std::string& uri, store_open mode) {
    return std::make_unique<postgres_database>(uri, mode);
}

}  // namespace userstat_collector
