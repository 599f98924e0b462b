#include "collector/store/postgres_database.h"

#include <libpq-fe.h>

#include <algorithm>
#include <exception>
#include <memory>

namespace userstat_collector {
namespace {

constexpr Oid bytea_oid = 17;

class postgres_database : public database {
  public:
    postgres_database(const std::string& uri, store_open mode) : connection_(PQconnectdb(uri.c_str())) {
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
        // With no open transaction, or no connection, there is nothing to undo. PQclear accepts
        // the null that PQexec may return.
        if (PQstatus(connection_) == CONNECTION_OK && PQtransactionStatus(connection_) != PQTRANS_IDLE)
            PQclear(PQexec(connection_, "ROLLBACK"));
    }

  private:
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

    // The parameters as libpq takes them: text, but bytes in binary so
    // that any byte goes into bytea; nullptr for NULL.
    struct bound {
        explicit bound(const std::vector<sql_value>& params)
            : texts(params.size()),
              values(params.size(), nullptr),
              lengths(params.size(), 0),
              formats(params.size(), 0) {
            for (std::size_t i = 0; i < params.size(); ++i) {
                const sql_value& value = params[i];
                if (auto* number = std::get_if<std::int64_t>(&value)) {
                    texts[i] = std::to_string(*number);
                } else if (auto* text = std::get_if<std::string>(&value)) {
                    texts[i] = *text;
                } else if (auto* bytes = std::get_if<blob>(&value)) {
                    texts[i] = bytes->bytes;
                    formats[i] = 1;
                } else {
                    continue;
                }
                values[i] = texts[i].data();
                lengths[i] = static_cast<int>(texts[i].size());
            }
        }
        std::vector<std::string> texts;
        std::vector<const char*> values;
        std::vector<int> lengths;
        std::vector<int> formats;
    };
    using result_ptr = std::unique_ptr<PGresult, decltype(&PQclear)>;

    void run(const std::string& sql, const std::vector<sql_value>& params,
             std::vector<sql_row>* rows) override {
        bound bound_params(params);
        result_ptr result(PQexecParams(connection_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                       bound_params.values.data(), bound_params.lengths.data(),
                                       bound_params.formats.data(), 0),
                          &PQclear);
        take(result.get(), sql, rows);
    }

    // libpq's pipeline: a batch of statements goes out before any answer is
    // read, and the answers come back in order, so that a batch costs one
    // round trip. At most this many per batch, so that the answers waiting
    // to be read never fill the socket while libpq, blocking, still sends.
    static constexpr std::size_t pipeline_batch = 256;

    std::vector<std::vector<sql_row>> run_all(const std::vector<sql_statement>& statements) override {
        std::vector<std::vector<sql_row>> rows(statements.size());
        for (std::size_t first = 0; first < statements.size(); first += pipeline_batch)
            run_batch(statements, first, std::min(statements.size(), first + pipeline_batch), rows);
        return rows;
    }

    void run_batch(const std::vector<sql_statement>& statements, std::size_t first, std::size_t end,
                   std::vector<std::vector<sql_row>>& rows) {
        if (PQenterPipelineMode(connection_) != 1) lost("cannot enter pipeline mode");
        std::size_t sent = first;
        for (; sent < end; ++sent) {
            const sql_statement& s = statements[sent];
            bound bound_params(s.params);
            if (PQsendQueryParams(connection_, s.sql.c_str(), static_cast<int>(s.params.size()), nullptr,
                                  bound_params.values.data(), bound_params.lengths.data(),
                                  bound_params.formats.data(), 0) != 1)
                break;
        }
        if (sent < end || PQpipelineSync(connection_) != 1) {
            std::string why = one_line(PQerrorMessage(connection_));
            PQexitPipelineMode(connection_);
            throw store_unavailable("cannot send to PostgreSQL: " + why);
        }
        // Every answer is read, up to the sync's, whatever failed: the
        // connection leaves pipeline mode only then. The first failure is
        // thrown after that; the statements after it were not run.
        std::exception_ptr failed;
        for (std::size_t i = first; i < end; ++i) {
            result_ptr result(PQgetResult(connection_), &PQclear);
            if (!result) lost("PostgreSQL ended the pipeline early");
            // After a failure PostgreSQL skips the rest to the sync: those
            // answers are read and dropped.
            if (!failed && PQresultStatus(result.get()) == PGRES_PIPELINE_ABORTED) {
                failed =
                    std::make_exception_ptr(store_unavailable("PostgreSQL skipped a statement of the group"));
            } else if (!failed) {
                try {
                    take(result.get(), statements[i].sql, &rows[i]);
                } catch (...) {
                    failed = std::current_exception();
                }
            }
            // The null that ends each statement's answers, within a few
            // reads whatever a broken connection gives.
            for (int more = 0; result_ptr(PQgetResult(connection_), &PQclear); ++more)
                if (more == 4) lost("PostgreSQL answered a statement more than once");
        }
        result_ptr sync(PQgetResult(connection_), &PQclear);
        if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC)
            lost("no pipeline sync from PostgreSQL");
        if (PQexitPipelineMode(connection_) != 1) lost("cannot leave pipeline mode");
        if (failed) std::rethrow_exception(failed);
    }

    [[noreturn]] void lost(const std::string& what) {
        throw store_unavailable(what + ": " + one_line(PQerrorMessage(connection_)));
    }

    // Throws for a failed statement; else its rows go to `rows` unless that
    // is null.
    void take(PGresult* result, const std::string& sql, std::vector<sql_row>* rows) {
        ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            std::string why = one_line(result ? PQresultErrorMessage(result) : PQerrorMessage(connection_));
            if (why.empty()) why = one_line(PQerrorMessage(connection_));
            const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
            std::string sqlstate = state ? state : "";
            // A lost connection, a server shutting down, a full disk, or too
            // many clients: all pass, so the client's retry should find it back.
            if (PQstatus(connection_) != CONNECTION_OK || sqlstate.empty() || sqlstate.rfind("08", 0) == 0 ||
                sqlstate.rfind("57", 0) == 0 || sqlstate.rfind("53", 0) == 0 || sqlstate == "25P02" ||
                sqlstate.rfind("40", 0) == 0)
                throw store_unavailable(why);
            throw std::runtime_error(why + " (in: " + sql.substr(0, 60) + ")");
        }
        if (!rows) return;
        int count = PQntuples(result);
        int columns = PQnfields(result);
        for (int r = 0; r < count; ++r) {
            sql_row row;
            for (int c = 0; c < columns; ++c) {
                if (PQgetisnull(result, r, c)) {
                    row.emplace_back(std::nullopt);
                } else if (PQftype(result, c) == bytea_oid) {
                    std::size_t size = 0;
                    unsigned char* bytes = PQunescapeBytea(
                        reinterpret_cast<const unsigned char*>(PQgetvalue(result, r, c)), &size);
                    row.emplace_back(std::string(reinterpret_cast<const char*>(bytes), size));
                    PQfreemem(bytes);
                } else {
                    row.emplace_back(std::string(PQgetvalue(result, r, c),
                                                 static_cast<std::size_t>(PQgetlength(result, r, c))));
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
