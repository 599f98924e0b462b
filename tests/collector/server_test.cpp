// The real collector over HTTP: the status of every kind of request, the
// request deadline, SIGTERM and SIGKILL, an unavailable store, and the
// plug-in posting to it through userstat-host.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "collector/document/prepared_document.h"
#include "collector/store/database.h"
#include "tests/collector/collector_fixtures.h"
#include "tests/collector/collector_process.h"
#include "tests/collector/postgres_instance.h"

using namespace userstat_collector;

namespace {

// Both listeners ask for port 0, so the kernel picks free ports and collectors can run side by
// side. The tests read the real numbers back with port() and dashboard_port(). Options in `more`
// follow these defaults.
std::vector<std::string> serve_arguments(const std::string& db, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"--db", db, "--listen", "127.0.0.1:0", "--dashboard-listen", "127.0.0.1:0"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Opens the store afresh for each call, on a connection apart from the collector's, so it sees
// only what has been committed. Values come back as text, which is why the tests compare with "4"
// and not 4.
std::string scalar(const std::string& db, const std::string& sql, const std::vector<sql_value>& params = {}) {
    auto rows = store_value(open_database(db))->query(sql, params);
    // No row at all and an SQL NULL both give "NULL", so a failed comparison does not tell the two
    // apart. The test for empty rows must come first, since rows[0] would be out of range.
    return rows.empty() || !rows[0][0] ? "NULL" : *rows[0][0];
}

// Makes a new client, and so a new connection, for each call. The result is the HTTP status, or -1
// when no response came at all: connection refused, process killed, or a failed exchange. The
// SIGKILL and TLS tests depend on that -1.
int post(int port, const std::string& body, const std::string& type = "application/x-www-form-urlencoded") {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    auto res = client.Post("/statistics", body, type.c_str());
    return res ? res->status : -1;
}

// A raw request over a socket, for what httplib's client will not send.
std::string raw_exchange(int port, const std::string& request, double pause_seconds = 0,
                         const std::string& trickle = "") {
    // Sends `request` in one piece, then `trickle` a byte at a time, and then reads until the
    // server closes. Failure to connect is reported as text, so a caller's comparison of the first
    // 12 characters fails with something readable.
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "no connection";
    send(sock, request.data(), request.size(), MSG_NOSIGNAL);
    // Trickles until the server answers: its answer ends the request.
    for (char c : trickle) {
        // The poll is both the pause between bytes and the watch for an answer: with 0.25 it waits
        // up to 250 ms and gives up early once there is something to read. A closed connection
        // also counts as readable.
        pollfd readable{sock, POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(pause_seconds * 1000)) > 0) break;
        // Without MSG_NOSIGNAL a write to a connection the server has closed would raise SIGPIPE
        // and end the test program. A failed send only ends the trickle, and an answer already
        // received can still be read below.
        if (send(sock, &c, 1, MSG_NOSIGNAL) != 1) break;
    }
    std::string answer;
    char buffer[4096];
    ssize_t n;
    timeval wait_at_most{20, 0};
    // The loop below ends when the server closes. If it keeps the connection open, recv fails
    // after 20 s without data and whatever arrived is returned, so the test cannot hang.
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &wait_at_most, sizeof wait_at_most);
    while ((n = recv(sock, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
    close(sock);
    return answer;
}

// With a limit of 1K, a body of 1025 bytes is one byte too many and gets 413. What is stored is
// checked afterwards by count and by hash, so a refused request that left a row would show up.
TEST(Server, answers_each_kind_of_request_and_stores_only_whole_bodies) {
    std::string db = new_store("sqlite");
    collector_process collector(serve_arguments(db, {"--body-limit", "1K"}));
    ASSERT_GT(collector.port(), 0) << collector.log();
    httplib::Client client("127.0.0.1", collector.port());

    std::string doc = document_of({});
    doc.resize(std::min<std::size_t>(doc.size(), 1024));
    // Each request is held as a function, so it is sent only when the loop reaches it, and all of
    // them share the one client. `what` names the row in failure messages.
    struct request_case {
        const char* what;
        std::function<httplib::Result()> send;
        int status;
    };
    const std::string multipart_type = "multipart/form-data; boundary=XyZ";
    const std::string multipart =
        "--XyZ\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n{\"a\":1}\r\n--XyZ--\r\n";
    // Three rows expect 200. The body that is not valid JSON is one of them: the collector takes
    // bytes as they come and does not parse them before answering.
    const std::vector<request_case> cases = {
        {"a document",
         [&] { return client.Post("/statistics", document_of({}), "application/x-www-form-urlencoded"); },
         200},
        {"not JSON", [&] { return client.Post("/statistics", "{\"a\":\"\xff\"}", "text/plain"); }, 200},
        {"multipart, kept whole",
         [&] { return client.Post("/statistics", multipart, multipart_type.c_str()); }, 200},
        {"an empty body", [&] { return client.Post("/statistics", "", "text/plain"); }, 400},
        {"over the limit", [&] { return client.Post("/statistics", std::string(1025, 'x'), "text/plain"); },
         413},
        {"GET", [&] { return client.Get("/statistics"); }, 405},
        {"PUT", [&] { return client.Put("/statistics", "{}", "application/json"); }, 405},
        {"DELETE", [&] { return client.Delete("/statistics"); }, 405},
        {"another path", [&] { return client.Post("/statistics/more", "{}", "application/json"); }, 404},
        {"the root", [&] { return client.Get("/"); }, 404},
    };
    for (const auto& c : cases) {
        auto res = c.send();
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what;
        if (c.status == 405) {
            // A 405 has to name the permitted method. The 404 rows are left out because no method
            // would work on those paths.
            EXPECT_EQ(res->get_header_value("Allow"), "POST") << c.what;
        }
    }
    // Chunked: the de-chunked bytes are the document.
    std::string chunked =
        raw_exchange(collector.port(),
                     "POST /statistics HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                     "Connection: close\r\n\r\n4\r\n{\"b\"\r\n3\r\n:2}\r\n0\r\n\r\n");
    // The first 12 characters are the protocol and the status: "HTTP/1.1" is 8, then a space and 3
    // digits. On an empty answer substr(0, 12) gives an empty string and does not throw.
    EXPECT_EQ(chunked.substr(0, 12), "HTTP/1.1 200") << chunked;
    // No length and no chunks: no body, answered at once.
    std::string bare =
        raw_exchange(collector.port(), "POST /statistics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(bare.substr(0, 12), "HTTP/1.1 400") << bare;

    // Three rows of the table answered 200 plus the chunked post make 4. The empty, oversized and
    // wrongly addressed requests added nothing.
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM documents"), "4");
    // A document's id is the SHA-256 of its body, so the test can work out the key itself. The
    // body must come back with its boundary lines, not just the form field inside them.
    EXPECT_EQ(scalar(db, "SELECT body FROM documents WHERE id = $1", {blob{sha256_of(multipart)}}),
              multipart);
    // The chunks "{\"b\"" (4 bytes) and ":2}" (3 bytes) must be hashed as the joined 7 bytes,
    // without the chunk sizes between them.
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM documents WHERE id = $1", {blob{sha256_of("{\"b\":2}")}}),
              "1");
    // The collector is stopped and waited for before its log is read, so lines for the last
    // requests are not still on their way.
    collector.signal(SIGTERM);
    EXPECT_EQ(collector.wait(), 0);
    std::string log = collector.log();
    for (const char* line :
         {" POST /statistics 200 ", " POST /statistics 413 ", " GET /statistics 405 ",
          " DELETE /statistics 405 ", " POST /statistics/more 404 ", " POST /statistics 400 0 not-stored"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// Bytes arrive every 0.25 s, well inside the 1 s timeout, so a limit on the gap between reads
// would not trip. Only a deadline for the request as a whole gives 408 here.
TEST(Server, cuts_off_a_client_that_sends_a_byte_a_second) {
    std::string db = new_store("sqlite");
    collector_process collector(serve_arguments(db, {"--request-timeout", "1"}));
    ASSERT_GT(collector.port(), 0) << collector.log();
    auto started = std::chrono::steady_clock::now();
    std::string answer = raw_exchange(
        collector.port(),
        "POST /statistics HTTP/1.1\r\nHost: x\r\nContent-Length: 20\r\nConnection: close\r\n\r\n", 0.25,
        std::string(20, '7'));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 408") << answer;
    EXPECT_LT(seconds, 4.5);  // the whole body would take 5 s
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM documents"), "0");

    // The same before any handler runs: headers a byte at a time, and a
    // body for a path without a handler.
    const std::vector<std::pair<const char*, std::string>> early = {
        {"headers", "POST /statistics HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(20, 'z') + "\r\n\r\n"},
        {"a body to another path",
         "POST /elsewhere HTTP/1.1\r\nHost: x\r\nContent-Length: 20\r\n\r\n" + std::string(20, '7')},
    };
    for (const auto& [what, request] : early) {
        // For the headers the split at 30 falls inside the Host line, leaving 38 bytes, or 9.5 s
        // at this pace. In the other case the headers go out whole and only the 20 body bytes
        // trickle, taking 5 s.
        std::size_t split = std::string(what) == "headers" ? 30 : request.size() - 20;
        started = std::chrono::steady_clock::now();
        answer = raw_exchange(collector.port(), request.substr(0, split), 0.25, request.substr(split));
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 408") << what << ": " << answer;
        EXPECT_LT(seconds, 4.5) << what;
    }
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM documents"), "0");
    EXPECT_EQ(post(collector.port(), "{}"), 200);  // and the collector goes on
    // The request is logged with its path and status although no handler took it.
    EXPECT_NE(collector.log().find(" POST /elsewhere 408 0 -"), std::string::npos) << collector.log();
}

// The six posts must already be with the collector, but not yet committed, when SIGTERM arrives.
// Each must then be answered 200 and be in the store, and the process must exit with 0.
TEST(Server, sigterm_commits_the_requests_in_flight) {
    std::string db = new_store("sqlite");
    // A long gathering window keeps the requests waiting in the writer when
    // the signal comes.
    collector_process collector(serve_arguments(db, {"--group-window-ms", "500"}));
    ASSERT_GT(collector.port(), 0) << collector.log();
    // Each thread writes only its own element and the vector is not resized while they run, so no
    // lock is needed. The values are read after the joins.
    std::vector<int> statuses(6, 0);
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < statuses.size(); ++i)
        clients.emplace_back(
            [&, i] { statuses[i] = post(collector.port(), "{\"n\":" + std::to_string(i) + "}"); });
    // 200 ms is a compromise: long enough for six local posts to arrive, and well short of the 500
    // ms window after which they would be committed anyway.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    collector.signal(SIGTERM);
    for (auto& c : clients) c.join();
    EXPECT_EQ(collector.wait(), 0);
    for (int status : statuses) EXPECT_EQ(status, 200);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM documents"), "6");
    EXPECT_NE(collector.log().find("stopping on SIGTERM"), std::string::npos);
}

// Checks the promise behind a 200 in two halves: what was answered before the kill is in the
// store, and sending the rest again to a new collector completes the set without second rows.
TEST(Server, sigkill_under_load_loses_nothing_answered_and_retries_add_no_copy) {
    std::string db = new_store("sqlite");
    const int clients = 8, per_client = 150;
    // 0 stands for a post that was not tried, -1 for one that got no answer. Both differ from 200,
    // so the retry loop below treats them alike.
    std::vector<std::vector<int>> statuses(clients, std::vector<int>(per_client, 0));
    // The client and the number make each body distinct, for example {"client":3,"n":7}. Each one
    // therefore has its own hash and its own row.
    auto body_of = [](int c, int i) {
        return "{\"client\":" + std::to_string(c) + ",\"n\":" + std::to_string(i) + "}";
    };
    {
        // The inner block destroys the first collector's object before a second one is started on
        // the same store.
        collector_process collector(serve_arguments(db));
        ASSERT_GT(collector.port(), 0) << collector.log();
        std::atomic<int> answered{0};
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&, c] {
                for (int i = 0; i < per_client; ++i) {
                    statuses[c][i] = post(collector.port(), body_of(c, i));
                    if (statuses[c][i] != 200) break;  // the collector is gone
                    ++answered;
                }
            });
        while (answered < 300) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // At least 300 of the 1200 posts have been answered by now, while the clients are still
        // sending. The kill gives the collector no chance to flush or finish anything.
        collector.signal(SIGKILL);
        for (auto& t : threads) t.join();
        // Death by a signal is reported the way a shell does it, 128 plus the signal number: 137
        // for SIGKILL.
        EXPECT_EQ(collector.wait(), 128 + SIGKILL);
    }
    int stored = 0;
    for (int c = 0; c < clients; ++c)
        for (int i = 0; i < per_client; ++i)
            if (statuses[c][i] == 200) {
                ++stored;
                // A missing row would give "NULL", a post counted twice would give "2". Only "1"
                // shows that the answered post was committed exactly once.
                EXPECT_EQ(
                    scalar(db, "SELECT posts FROM documents WHERE id = $1", {blob{sha256_of(body_of(c, i))}}),
                    "1")
                    << c << "/" << i;
            }
    EXPECT_GE(stored, 300);
    // If all 1200 had been answered before the kill, the test would have shown nothing about a
    // kill under load, so that counts as a failure.
    EXPECT_LT(stored, clients * per_client);  // the kill came under load

    // The client's retries: everything again that was not answered 200
    // (some of it may have been committed just before the kill), and one
    // answered post too.
    collector_process again(serve_arguments(db));
    ASSERT_GT(again.port(), 0) << again.log();
    std::vector<std::thread> retries;
    std::atomic<int> retry_failures{0};
    for (int c = 0; c < clients; ++c)
        retries.emplace_back([&, c] {
            for (int i = 0; i < per_client; ++i)
                if (statuses[c][i] != 200 && post(again.port(), body_of(c, i)) != 200) ++retry_failures;
        });
    for (auto& t : retries) t.join();
    EXPECT_EQ(retry_failures, 0);
    // This body was stored in the first run, so sending it again must raise its `posts` from 1 to
    // 2 and leave the number of rows at 1200.
    ASSERT_EQ(post(again.port(), body_of(0, 0)), 200);
    const std::string total = std::to_string(clients * per_client);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM documents"), total);
    EXPECT_EQ(scalar(db, "SELECT posts FROM documents WHERE id = $1", {blob{sha256_of(body_of(0, 0))}}), "2");
    // The aggregates agree with the documents: one count each, and every
    // post beyond the first a duplicate.
    EXPECT_EQ(scalar(db, "SELECT SUM(n) FROM agg WHERE dim = 'documents'"), total);
    // The number of duplicates varies from run to run, since a post may have been committed
    // without its answer getting out. The test therefore derives it from the documents: a row with
    // posts = 2 contributes 2 - 1 = 1.
    EXPECT_EQ(scalar(db, "SELECT SUM(n) FROM agg WHERE dim = 'duplicates'"),
              scalar(db, "SELECT SUM(posts) - COUNT(*) FROM documents"));
}

TEST(Server, postgresql_stopped_is_503_without_retry_after_until_it_is_back) {
    postgres_instance* postgres = shared_postgres();
    // The shared instance is null where PostgreSQL cannot be run, and the test is skipped rather
    // than failed.
    if (!postgres) GTEST_SKIP() << "PostgreSQL 15 is not installed";
    std::string db = postgres->new_database();
    collector_process collector(serve_arguments(db));
    ASSERT_GT(collector.port(), 0) << collector.log();
    httplib::Client client("127.0.0.1", collector.port());
    ASSERT_EQ(post(collector.port(), "{\"before\":1}"), 200);
    postgres->stop();
    auto res = client.Post("/statistics", "{\"during\":1}", "text/plain");
    // The server is started again before the answer is checked. ASSERT_TRUE returns from the test
    // on failure, which would otherwise leave the shared instance stopped for later tests.
    postgres->start();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    EXPECT_FALSE(res->has_header("Retry-After"));
    // The same body as the refused post, so the total below is 2: one row for "before" and one for
    // "during".
    EXPECT_EQ(post(collector.port(), "{\"during\":1}"), 200);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM documents"), "2");
    std::string log = collector.log();
    EXPECT_NE(log.find("store unavailable"), std::string::npos);
    // libpq's messages run over several lines; the log keeps one per entry.
    std::istringstream lines(log);
    // An entry starts with a timestamp such as 2030-01-02T03:04:05Z, whose 'Z' is at index 19. A
    // message spilling onto a second line would lack it. The size test comes first because it
    // guards line[19].
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.size() > 20 && line.compare(0, 2, "20") == 0 && line[19] == 'Z') << line;
}

TEST(Server, full_disk_is_503_until_there_is_room_again) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a tmpfs of its own";
    // The collector runs in a mount namespace of its own, on a small tmpfs
    // that the test fills through /proc/PID/root.
    std::string folder = scratch_path("small-disk");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // The second argument is a command that wraps the collector. Private propagation keeps the
    // tmpfs out of the test's own mounts. In the shell, "$0" "$@" is the collector's command line,
    // and exec replaces the shell with it, so pid() is the collector itself and /proc/PID/root
    // shows its view of the files.
    collector_process collector(
        {"--db", folder + "/stats.sqlite", "--listen", "127.0.0.1:0", "--dashboard-listen", "127.0.0.1:0"},
        {"unshare", "--mount", "--propagation", "private", "sh", "-c",
         "mount -t tmpfs -o size=1m tmpfs '" + folder + "' && exec \"$0\" \"$@\""});
    ASSERT_GT(collector.port(), 0) << collector.log();
    ASSERT_EQ(post(collector.port(), "{\"before\":1}"), 200);
    std::string mnt = "/proc/" + std::to_string(collector.pid()) + "/root" + folder + "/";
    {
        std::ofstream filler(mnt + "filler", std::ios::binary);
        std::string block(64 * 1024, 'f');
        // 32 blocks of 64 KiB are 2 MiB, twice the size of the tmpfs. The stream fails when the
        // disk is full and the loop stops there. The enclosing block closes the file, so its data
        // is written out before the next post.
        for (int i = 0; i < 32 && filler; ++i) filler.write(block.data(), block.size());
    }
    // 200 KiB cannot fit into whatever is left. The same body succeeds below, which shows that
    // space and not the body limit was the reason.
    int during = post(collector.port(), std::string(200 * 1024, 'x'));
    EXPECT_EQ(during, 503);
    ASSERT_EQ(unlink((mnt + "filler").c_str()), 0);
    EXPECT_EQ(post(collector.port(), std::string(200 * 1024, 'x')), 200);
    // SQLite resolves /proc/PID/root to "/", so the store is read through
    // the collector's own report.
    httplib::Client dashboard("127.0.0.1", collector.dashboard_port());
    auto res = dashboard.Get("/api/summary");
    ASSERT_TRUE(res);
    // One document from before and one from the post that succeeded after the file was removed.
    // The attempt answered 503 must not be counted.
    EXPECT_EQ(nlohmann::json::parse(res->body)["documents"], 2) << collector.log();
}

TEST(Server, read_only_mount_is_503_without_retry_after_until_it_is_writable_again) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount of its own";
    // The store's folder is bound onto itself in a mount namespace of the
    // collector's own, so that only the collector sees it go read-only and
    // the test reads the same files through the folder itself.
    std::string folder = scratch_path("read-only");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string db = folder + "/stats.sqlite";
    collector_process collector({"--db", db, "--listen", "127.0.0.1:0", "--no-dashboard"},
                                {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                 "mount --bind '" + folder + "' '" + folder + "' && exec \"$0\" \"$@\""});
    ASSERT_GT(collector.port(), 0) << collector.log();
    // The kernel refuses to make a mount read-only while a file on it is
    // open for writing, so the mount turns read-only before the writer
    // first opens the store; it must then keep trying.
    auto remount = [&](const char* mode) {
        // nsenter steps into the collector's mount namespace through its pid. With "remount,bind"
        // only the flags of this one mount change, not those of the filesystem beneath. The result
        // is that of std::system, 0 for success.
        return std::system(("nsenter --mount=/proc/" + std::to_string(collector.pid()) +
                            "/ns/mnt mount -o remount,bind," + mode + " '" + folder + "'")
                               .c_str());
    };
    ASSERT_EQ(remount("ro"), 0);
    httplib::Client client("127.0.0.1", collector.port());
    // Two posts, because the second shows that the collector outlived the first failure and still
    // answers.
    for (const char* body : {"{\"during\":1}", "{\"during\":2}"}) {
        auto res = client.Post("/statistics", body, "text/plain");
        ASSERT_TRUE(res) << "the collector is gone: " << collector.log();
        EXPECT_EQ(res->status, 503);
        EXPECT_FALSE(res->has_header("Retry-After"));
    }
    ASSERT_EQ(remount("rw"), 0);
    EXPECT_EQ(post(collector.port(), "{\"during\":1}"), 200) << collector.log();
    // Only {"during":1} was sent again. A count of 2 would mean that the refused {"during":2} had
    // been stored after all.
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM documents"), "1");
    EXPECT_NE(collector.log().find("store unavailable"), std::string::npos);
}

// Posts until one is answered 200 (the plug-in's tools retry a 503 at
// once); the number of 503s on the way.
int post_until_stored(int port, const std::string& body) {
    // Up to 20 attempts with no pause between them. A status other than 503 is recorded as a
    // failure, but the loop goes on, so the caller still gets a count.
    int refused = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        int status = post(port, body);
        if (status == 200) return refused;
        EXPECT_EQ(status, 503) << body;
        ++refused;
    }
    ADD_FAILURE() << "never stored: " << body;
    return refused;
}

// A way of pulling the store's files out from under a running collector, and what should be left
// afterwards.
struct store_swap_case {
    const char* what;
    // Done to the store's files while the collector has them open.
    std::function<void(const std::string& db)> swap;
    // Whether {"before":1} is in the store at the end: a deleted file takes it along, a backup
    // made after the post contains it.
    bool first_post_kept;
};

TEST(Server, a_store_deleted_or_replaced_while_open_loses_no_post_answered_200) {
    const std::vector<store_swap_case> cases = {
        {"deleted",
         [](const std::string& db) {
             // SQLite in WAL mode keeps recent commits in "-wal" and its index in "-shm", so the
             // three files go together. The collector's open descriptors still reach the unlinked
             // files, so its writes can succeed with nothing left under the path.
             for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db + suffix).c_str());
         },
         false},
        {"replaced by a restored backup",
         [](const std::string& db) {
             // The backup is made through SQLite and so includes commits still in the write-ahead
             // log, which a plain copy of the main file could miss.
             ASSERT_EQ(std::system(("sqlite3 '" + db + "' \".backup '" + db + ".restore'\"").c_str()), 0);
             // The rename puts a different file under the same path in one step, while the
             // collector still holds the old one.
             ASSERT_EQ(std::rename((db + ".restore").c_str(), db.c_str()), 0);
         },
         true},
    };
    for (const auto& c : cases) {
        std::string db = new_store("sqlite");
        // Held by pointer so that the process object can be destroyed before the store is
        // examined, while `db` is still in scope.
        auto collector = std::make_unique<collector_process>(serve_arguments(db));
        ASSERT_GT(collector->port(), 0) << collector->log();
        ASSERT_EQ(post(collector->port(), "{\"before\":1}"), 200) << c.what;
        c.swap(db);
        // The first group after the change went to the old file: it must
        // not be answered 200, and what follows goes to the new one.
        int refused = 0;
        for (int i = 0; i < 5; ++i)
            refused += post_until_stored(collector->port(), "{\"after\":" + std::to_string(i) + "}");
        EXPECT_GE(refused, 1) << c.what;
        // SIGKILL allows no orderly close, so the posts answered 200 have to be in the new store
        // already.
        collector->signal(SIGKILL);
        collector->wait();
        EXPECT_NE(collector->log().find("was deleted or replaced while open"), std::string::npos)
            << c.what << ": " << collector->log();
        collector.reset();

        EXPECT_EQ(scalar(db, "PRAGMA integrity_check"), "ok") << c.what;
        // The body is cast to text for LIKE. Five distinct bodies must give five rows however many
        // attempts each took.
        EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM documents WHERE CAST(body AS TEXT) LIKE '{\"after\":%'"),
                  "5")
            << c.what;
        EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM documents WHERE CAST(body AS TEXT) = '{\"before\":1}'"),
                  c.first_post_kept ? "1" : "0")
            << c.what;
    }
}

// Reading must not create an empty store, or a mistyped path would look like a store without
// documents. Both the report command and the running dashboard are checked, by asking whether the
// file exists afterwards.
TEST(Server, the_report_and_the_dashboard_never_make_a_store) {
    std::string missing = scratch_path("typo.sqlite");
    collector_process report({"report", "--db", missing});
    EXPECT_EQ(report.wait(), 1);
    EXPECT_NE(report.log().find("no store at " + missing), std::string::npos) << report.log();
    struct stat found {};
    EXPECT_NE(stat(missing.c_str(), &found), 0) << "the report made " << missing;

    std::string db = new_store("sqlite");
    collector_process collector(serve_arguments(db));
    ASSERT_GT(collector.dashboard_port(), 0) << collector.log();
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db + suffix).c_str());
    httplib::Client client("127.0.0.1", collector.dashboard_port());
    auto res = client.Get("/api/summary");
    ASSERT_TRUE(res);
    // Nothing is posted between the deletion and this request, so if the file exists afterwards it
    // was the dashboard that made it.
    EXPECT_EQ(res->status, 503) << res->body;
    EXPECT_NE(stat(db.c_str(), &found), 0) << "the dashboard made " << db;
    EXPECT_NE(collector.log().find("no store at " + db), std::string::npos) << collector.log();
}

// Guesses within the budget get a 401 and a log line each. Beyond it the answer is 429 with no
// line of its own, so a flood of guesses does not flood the log.
TEST(Server, the_dashboard_logs_guesses_beyond_the_budget_in_no_line_of_their_own) {
    std::string short_token = scratch_path("short.token"), good_token = scratch_path("good.token");
    std::ofstream(short_token) << "0123456789abcdef\n";
    std::ofstream(good_token) << "0123456789abcdef0123456789abcdef\n";
    // The token has 16 characters, and the newline after it is not counted. The collector must
    // exit with 1 and not start with it; the other token has exactly the 32 required.
    collector_process refused(serve_arguments(new_store("sqlite"), {"--dashboard-token-file", short_token}));
    EXPECT_EQ(refused.wait(), 1);
    EXPECT_NE(refused.log().find("has 16 characters; it needs at least 32"), std::string::npos)
        << refused.log();

    collector_process collector(serve_arguments(new_store("sqlite"), {"--dashboard-token-file", good_token}));
    ASSERT_GT(collector.dashboard_port(), 0) << collector.log();
    httplib::Client client("127.0.0.1", collector.dashboard_port());
    int answered_429 = 0;
    for (int i = 0; i < 50; ++i) {
        auto res = client.Get(("/?token=guess" + std::to_string(i)).c_str());
        ASSERT_TRUE(res);
        answered_429 += res->status == 429;
    }
    EXPECT_GT(answered_429, 0);
    collector.signal(SIGTERM);
    EXPECT_EQ(collector.wait(), 0);
    std::string log = collector.log();
    EXPECT_EQ(log.find(" 429 "), std::string::npos) << log;
    std::size_t lines_401 = 0;
    for (std::size_t at = 0; (at = log.find(" GET / 401 ", at)) != std::string::npos; ++at) ++lines_401;
    // Each guess not answered 429 must have one line: with 12 answers of 429, for example, 38
    // lines. The pattern " GET / 401 " also requires the path to be logged without the query,
    // which holds the guessed token.
    EXPECT_EQ(lines_401, 50u - static_cast<std::size_t>(answered_429)) << log;
}

TEST(Server, the_dashboard_address_gives_the_report) {
    std::string db = new_store("sqlite");
    collector_process collector(serve_arguments(db));
    ASSERT_GT(collector.dashboard_port(), 0) << collector.log();
    ASSERT_EQ(post(collector.port(), document_of({})), 200);
    // The same document again: the summary must show one document and one duplicate, not two
    // documents.
    ASSERT_EQ(post(collector.port(), document_of({})), 200);
    httplib::Client client("127.0.0.1", collector.dashboard_port());
    auto res = client.Get("/api/summary?since=2027-01-01&product=Kova%20Studio%202026");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    auto summary = nlohmann::json::parse(res->body);
    EXPECT_EQ(summary["documents"], 1);
    EXPECT_EQ(summary["duplicates"], 1);
    // The filter comes back decoded, with spaces in place of %20.
    EXPECT_EQ(summary["filters"]["product"], "Kova Studio 2026");
    auto bad = client.Get("/api/summary?since=tomorrow");
    ASSERT_TRUE(bad);
    // A date that cannot be read is refused, not dropped, since dropping it would give a report
    // over the wrong period.
    EXPECT_EQ(bad->status, 400);
}

}  // namespace

namespace {

// The exit status and a piece of the log expected for one command line.
struct check_case {
    const char* what;
    std::vector<std::string> arguments;
    int status;
    const char* says;
};

// The exit status tells the kinds of failure apart: 0 for a valid configuration, 1 for one that
// cannot be used, 2 for a command line that is not understood.
TEST(Server, check_config_opens_the_store_and_reads_the_templates) {
    const std::string nested = std::string(EXAMPLES_DIR) + "/nested";
    const std::vector<check_case> cases = {
        {"the shipped layout", {"--db", new_store("sqlite")}, 0, "configuration is valid"},
        {"a vendor's templates",
         {"--db", new_store("sqlite"), "--templates", nested},
         0,
         "configuration is valid"},
        {"no templates there",
         {"--db", new_store("sqlite"), "--templates", "/nonexistent"},
         1,
         "cannot read"},
        {"a store it cannot create", {"--db", "/nonexistent/folder/stats.sqlite"}, 1, "cannot open"},
        {"an unknown option", {"--db", "x.sqlite", "--colour"}, 2, "unknown option --colour"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        // Added here so that the rows list only what differs. With it the process ends by itself,
        // and wait() returns without a signal being sent.
        arguments.push_back("--check-config");
        collector_process check(arguments);
        EXPECT_EQ(check.wait(), c.status) << c.what;
        EXPECT_NE(check.log().find(c.says), std::string::npos) << c.what << ": " << check.log();
    }
}

}  // namespace

namespace {

// Covers a verified HTTPS post, a plain HTTP post to the same port, and a start with an unusable
// key.
TEST(Server, https_with_the_given_certificate) {
    std::string cert, key;
    ASSERT_TRUE(make_certificate("tls", cert, key));
    std::string db = new_store("sqlite");
    collector_process collector(serve_arguments(db, {"--tls-cert", cert, "--tls-key", key}));
    ASSERT_GT(collector.port(), 0) << collector.log();
    EXPECT_NE(collector.log().find("listening on https://"), std::string::npos);
    httplib::SSLClient client("127.0.0.1", collector.port());
    // The server's own certificate serves as the client's trusted authority. With verification
    // switched on, the post succeeds only if the collector presents a certificate that this file
    // vouches for.
    client.set_ca_cert_path(cert.c_str());
    client.enable_server_certificate_verification(true);
    auto res = client.Post("/statistics", document_of({}), "application/x-www-form-urlencoded");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(post(collector.port(), "{}"), -1);  // plain HTTP gets no answer there
    // Only the HTTPS post is stored; the plain one left nothing behind.
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM documents"), "1");

    // The certificate file is given as the key too. It holds no matching private key, so the
    // collector must refuse at startup, with exit status 1, and not fail later on each connection.
    collector_process refused(serve_arguments(new_store("sqlite"), {"--tls-cert", cert, "--tls-key", cert}));
    EXPECT_EQ(refused.wait(), 1);
    EXPECT_NE(refused.log().find("cannot use the TLS certificate and key"), std::string::npos)
        << refused.log();
}

}  // namespace
