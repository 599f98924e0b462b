#include "collector/http/http_server.h"

#include <pthread.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "collector/escape.h"
#include "collector/http/request_framing.h"
#include "collector/log.h"

namespace userstat_collector {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// What a connection is doing, for the deadlines and for choosing which
// connection to close when there are too many.
enum class phase { handshake, idle, reading, handling, writing, closing };

std::chrono::steady_clock::duration seconds_of(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
}

// How long a connection that was answered with an error and is closing may
// keep sending before it is cut: the time for the answer to reach a client
// that is still writing its body, instead of a reset that would discard it.
constexpr double linger_seconds = 2;
// How often a request that its header check holds back is checked again.
constexpr std::chrono::milliseconds header_retry_time{20};
// How long accepting pauses when the process is out of descriptors.
constexpr std::chrono::milliseconds accept_pause_time{50};

const char continue_answer[] = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace

// A connection as the server's table sees it, whatever its stream.
struct connection_entry {
    std::string address;
    std::atomic<phase> now{phase::handshake};
    std::atomic<std::chrono::steady_clock::rep> since{0};
    bool shed_requested = false;  // under the table's lock
    std::list<connection_entry*>::iterator place;
    // Both may be called from any thread, with the table locked.
    virtual void shed() = 0;    // close now
    virtual void finish() = 0;  // close once the request in hand is answered
    virtual ~connection_entry() = default;
};

struct http_server_state {
    http_server_settings settings;
    http_handler handler;
    header_check check_header;
    std::optional<net::ssl::context> tls;

    // The table of connections, declared before the I/O context whose end
    // ends the connections still in it.
    std::mutex mutex;
    std::condition_variable drained;
    std::list<connection_entry*> connections;
    std::map<std::string, std::size_t> per_address;
    std::size_t sheds_pending = 0;
    std::size_t admitted = 0;  // let in by admit(), not yet enrolled
    bool stopping = false;
    bool out_of_descriptors = false;
    bool started = false;  // by start(), on the owner's thread

    // One lane a thread: its own I/O context and its own listening socket
    // on the same port (SO_REUSEPORT), so the kernel spreads new
    // connections across the lanes and a connection's every step runs on
    // the thread that accepted it. One shared context had every accept
    // pass through one queue and woke another thread for nearly each step.
    struct lane {
        net::io_context io{1};
        tcp::acceptor acceptor{io};
        net::steady_timer accept_pause{io};
        // Keeps the thread running while requests wait in their handlers
        // with nothing else to do, as when the acceptor has closed on stop().
        std::optional<net::executor_work_guard<net::io_context::executor_type>> busy;
        std::thread thread;
    };
    std::vector<std::unique_ptr<lane>> lanes;
    std::optional<net::thread_pool> handler_pool;

    bool trusted(const std::string& address) const {
        const auto& proxies = settings.limits.trusted_proxies;
        return std::find(proxies.begin(), proxies.end(), address) != proxies.end();
    }

    // Whether a new connection from `address` may stay, closing the oldest
    // idle one (or else the oldest still reading its request) to make room.
    // An admitted connection holds its place from here, under the same
    // lock as the check: every lane admits at once, and a check whose
    // count went up only at enroll() would let each lane pass the limit.
    bool admit(const std::string& address) {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping) return false;
        std::size_t per = settings.limits.connections_per_address;
        if (per && !trusted(address)) {
            auto found = per_address.find(address);
            if (found != per_address.end() && found->second >= per) return false;
        }
        if (connections.size() + admitted - sheds_pending >= settings.limits.connections && shed(1) != 1)
            return false;
        ++admitted;
        ++per_address[address];
        return true;
    }

    // Gives back the place of an admitted connection that was never made.
    void unadmit(const std::string& address) {
        std::lock_guard<std::mutex> lock(mutex);
        --admitted;
        forget_address(address);
    }

    // With the table locked.
    void forget_address(const std::string& address) {
        auto found = per_address.find(address);
        if (found != per_address.end() && --found->second == 0) per_address.erase(found);
    }

    // With the table locked: closes up to `count` connections, the idle
    // ones first (the longest waiting first), then those in a handshake,
    // then those still reading their request; never one whose request is
    // in hand. Returns how many.
    std::size_t shed(std::size_t count) {
        std::vector<connection_entry*> chosen;
        for (phase wanted : {phase::idle, phase::handshake, phase::reading}) {
            std::vector<connection_entry*> in_phase;
            for (connection_entry* c : connections)
                if (!c->shed_requested && c->now == wanted) in_phase.push_back(c);
            std::sort(in_phase.begin(), in_phase.end(),
                      [](connection_entry* a, connection_entry* b) { return a->since < b->since; });
            for (connection_entry* c : in_phase)
                if (chosen.size() < count) chosen.push_back(c);
        }
        for (connection_entry* c : chosen) {
            c->shed_requested = true;
            ++sheds_pending;
            c->shed();
        }
        return chosen.size();
    }

    // A connection that admit() let in takes the place it holds.
    void enroll(connection_entry* c) {
        std::lock_guard<std::mutex> lock(mutex);
        c->place = connections.insert(connections.end(), c);
        --admitted;
        if (settings.counts) settings.counts->connections_open.add(1);
    }

    void leave(connection_entry* c) {
        std::lock_guard<std::mutex> lock(mutex);
        connections.erase(c->place);
        if (c->shed_requested) --sheds_pending;
        forget_address(c->address);
        if (settings.counts) settings.counts->connections_open.add(-1);
        if (connections.empty()) drained.notify_all();
    }

    void accept(lane& at);
    void on_accept(lane& at, const error_code& fault, tcp::socket socket);
    template <class Stream>
    void open_connection(Stream stream, const std::string& address, int port);
};

namespace {

template <class Stream>
class connection : public connection_entry, public std::enable_shared_from_this<connection<Stream>> {
  public:
    connection(http_server_state& server, Stream stream, std::string address, int port)
        : server_(server),
          stream_(std::move(stream)),
          timer_(stream_.get_executor()),
          buffer_(server.settings.limits.header_bytes + 64 * 1024),
          port_(port) {
        this->address = std::move(address);
        mark(phase::handshake);
        server_.enroll(this);
    }
    ~connection() override { server_.leave(this); }

    void start() {
        if constexpr (std::is_same_v<Stream, tcp::socket>) {
            wait_request();
        } else {
            arm(server_.settings.limits.request_seconds);
            stream_.async_handshake(net::ssl::stream_base::server,
                                    [self = this->shared_from_this()](error_code fault) {
                                        if (fault) return self->close_now();
                                        self->wait_request();
                                    });
        }
    }

    void shed() override {
        // The reference is moved into the task, so that the connection
        // never ends here, where the table is locked.
        if (auto self = this->weak_from_this().lock())
            net::post(stream_.get_executor(), [self = std::move(self)] { self->close_now(); });
    }

    void finish() override {
        if (auto self = this->weak_from_this().lock())
            net::post(stream_.get_executor(), [self = std::move(self)] {
                self->finishing_ = true;
                phase now = self->now;
                if (now == phase::handshake || now == phase::idle || now == phase::reading) self->close_now();
            });
    }

  private:
    tcp::socket& socket() { return beast::get_lowest_layer(stream_); }
    const http_limits& limits() const { return server_.settings.limits; }

    void mark(phase next) {
        now = next;
        since = std::chrono::steady_clock::now().time_since_epoch().count();
    }

    void arm(double seconds) { arm_until(std::chrono::steady_clock::now() + seconds_of(seconds)); }

    void arm_until(std::chrono::steady_clock::time_point when) {
        timed_out_ = false;
        timer_.expires_at(when);
        timer_.async_wait([self = this->shared_from_this()](error_code fault) {
            if (!fault) self->on_deadline();
        });
    }

    void on_deadline() {
        if (now == phase::reading && waiting_) {
            // No read is pending while the header check waits.
            waiting_ = false;
            if (std::chrono::steady_clock::now() >= deadline_) return refuse(503, "too busy");
            return check_header();
        }
        if (now == phase::reading) {
            // The pending read ends and is answered 408; a read that had
            // already completed finds timed_out_ in read_piece.
            timed_out_ = true;
            error_code ignored;
            socket().cancel(ignored);
        } else if (now != phase::handling) {
            close_now();
        }
    }

    // Waits for the first byte of a request: the idle time, not the
    // request's deadline, holds until it comes.
    void wait_request() {
        if (finishing_) return close_now();
        mark(phase::idle);
        if (buffer_.size() > 0) return read_request();  // pipelined
        arm(limits().idle_seconds);
        stream_.async_read_some(buffer_.prepare(4096),
                                [self = this->shared_from_this()](error_code fault, std::size_t size) {
                                    self->buffer_.commit(size);
                                    if (fault || self->now == phase::closing) return self->close_now();
                                    self->read_request();
                                });
    }

    void read_request() {
        mark(phase::reading);
        deadline_ = std::chrono::steady_clock::now() + seconds_of(limits().request_seconds);
        arm_until(deadline_);
        method_ = path_ = "-";
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(limits().header_bytes));
        parser_->body_limit(limits().body_bytes);
        read_piece([](connection& self) { return self.parser_->is_header_done(); }, &connection::on_header);
    }

    // Reads a piece at a time until `done`, then goes on with `next`. Not a
    // composed read: a deadline that fires while a piece's completion is
    // already queued has nothing to cancel, and a composed read would then
    // go on reading a trickle to its end; here every piece checks it.
    void read_piece(bool (*done)(connection&), void (connection::*next)()) {
        if (done(*this)) return (this->*next)();
        http::async_read_some(stream_, buffer_, *parser_,
                              [self = this->shared_from_this(), done, next](error_code fault, std::size_t) {
                                  if (fault || self->timed_out_) return self->fail(fault);
                                  self->read_piece(done, next);
                              });
    }

    // The method and path for the log line, once the header is read.
    void note_header() {
        const auto& header = parser_->get();
        if (header.method_string().empty()) return;
        method_ = std::string(header.method_string());
        std::string target(header.target());
        path_ = target.substr(0, target.find('?'));
    }

    void on_header() {
        note_header();
        const auto& header = parser_->get();
        framing_verdict verdict = check_framing(header.base(), limits().header_count);
        if (verdict.status) return refuse(verdict.status, verdict.reason);
        check_header();
    }

    // The handler's own look at the header, before the body is read: it may
    // refuse the request, or have it wait (for memory, say) without a read
    // pending and without holding a thread.
    void check_header() {
        if (server_.check_header) {
            http_request request = request_of(parser_->get());
            header_verdict verdict = server_.check_header(request);
            if (verdict.status) return refuse(verdict.status, verdict.reason);
            if (verdict.wait) {
                waiting_ = true;
                return arm_until(std::min(deadline_, std::chrono::steady_clock::now() + header_retry_time));
            }
            hold_ = std::move(verdict.hold);
            arm_until(deadline_);
        }
        const auto& header = parser_->get();
        if (strcasecmp(std::string(header[http::field::expect]).c_str(), "100-continue") == 0)
            return net::async_write(stream_, net::buffer(continue_answer, sizeof continue_answer - 1),
                                    [self = this->shared_from_this()](error_code fault, std::size_t) {
                                        if (fault) return self->fail(fault);
                                        self->read_body();
                                    });
        read_body();
    }

    void read_body() {
        read_piece([](connection& self) { return self.parser_->is_done(); }, &connection::dispatch);
    }

    // The request as the handlers see it, without its body.
    http_request request_of(const http::request<http::string_body>& message) const {
        http_request request;
        request.method = method_;
        request.target = std::string(message.target());
        request.path = path_;
        auto question = request.target.find('?');
        if (question != std::string::npos)
            request.params = form_parameters(request.target.substr(question + 1));
        for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
        request.remote_address = address;
        request.remote_port = port_;
        return request;
    }

    void fail(const error_code& fault) {
        if (now == phase::closing) return close_now();
        if (parser_) note_header();
        if (timed_out_) return refuse(408, "request took too long");
        if (fault == http::error::header_limit || fault == http::error::buffer_overflow)
            return refuse(431, "header too large");
        if (fault == http::error::body_limit) return refuse(413, "body too large");
        if (fault.category() == http::make_error_code(http::error::bad_method).category() &&
            fault != http::error::end_of_stream && fault != http::error::partial_message)
            return refuse(400, fault.message());
        close_now();  // the client left, or its TLS failed
    }

    void refuse(int status, const std::string& reason) {
        keep_alive_ = false;
        http_response answer;
        answer.status = status;
        answer.set_content(reason + "\n", "text/plain; charset=utf-8");
        respond(std::move(answer));
    }

    void dispatch() {
        timer_.cancel();
        mark(phase::handling);
        keep_alive_ = parser_->get().keep_alive();
        auto message = parser_->release();
        parser_.reset();
        auto request = std::make_shared<http_request>(request_of(message));
        request->body = std::move(message.body());
        body_bytes_ = request->body.size();

        auto self = this->shared_from_this();
        http_reply reply = [self](http_response answer) {
            net::post(self->stream_.get_executor(),
                      [self, answer = std::move(answer)]() mutable { self->respond(std::move(answer)); });
        };
        auto run = [handler = &server_.handler, request, reply] {
            try {
                (*handler)(request, reply);
            } catch (const std::exception& fault) {
                log_line(log_level::error, std::string("request handler failed: ") + fault.what());
                http_response answer;
                answer.status = 500;
                reply(std::move(answer));
            }
        };
        if (server_.handler_pool)
            net::post(*server_.handler_pool, run);
        else
            run();
    }

    void respond(http_response answer) {
        if (now == phase::closing) return;
        mark(phase::writing);
        response_ = {};
        response_.version(11);
        response_.result(static_cast<unsigned>(answer.status));
        bool keep = keep_alive_ && !finishing_;
        for (const auto& [name, value] : answer.headers) {
            if (strcasecmp(name.c_str(), "Connection") == 0) {
                if (strcasecmp(value.c_str(), "close") == 0) keep = false;
                continue;
            }
            response_.insert(name, value);
        }
        response_.body() = std::move(answer.body);
        response_.keep_alive(keep);
        response_.prepare_payload();
        keep_alive_ = keep;
        std::size_t bytes = answer.body_bytes ? answer.body_bytes : body_bytes_;
        body_bytes_ = 0;
        // One line per request:
        //   2026-12-25T03:47:25Z info 127.0.0.1:51234 POST /statistics 200 1832 stored
        // client address and port, method, path, status, body bytes, and what
        // became of the body: stored (new or a repeat), not-stored, or "-"
        // where no body was taken. --log-requests thins them out.
        if (answer.logged && request_line_wanted(server_.settings.request_log, answer.status))
            log_line(log_level::info,
                     escaped(address, log_field_bytes) + ":" + std::to_string(port_) + " " +
                         escaped(method_, log_field_bytes) + " " + escaped(path_, log_field_bytes) + " " +
                         std::to_string(answer.status) + " " + std::to_string(bytes) + " " + answer.outcome);
        if (server_.settings.counts) server_.settings.counts->answered(path_, answer.status);
        arm(limits().request_seconds);
        http::async_write(stream_, response_,
                          [self = this->shared_from_this()](error_code fault, std::size_t) {
                              if (fault) return self->close_now();
                              if (self->keep_alive_) return self->wait_request();
                              self->close_after_answer();
                          });
    }

    // The answer is out: the client's own close, or what it still sends,
    // ends the connection, within the linger time.
    void close_after_answer() {
        mark(phase::closing);
        arm(linger_seconds);
        if constexpr (std::is_same_v<Stream, tcp::socket>) {
            error_code ignored;
            socket().shutdown(tcp::socket::shutdown_send, ignored);
            drain();
        } else {
            stream_.async_shutdown([self = this->shared_from_this()](error_code) { self->close_now(); });
        }
    }

    void drain() {
        socket().async_read_some(net::buffer(scratch_),
                                 [self = this->shared_from_this()](error_code fault, std::size_t) {
                                     if (fault) return self->close_now();
                                     self->drain();
                                 });
    }

    void close_now() {
        mark(phase::closing);
        timer_.cancel();
        error_code ignored;
        socket().close(ignored);
    }

    http_server_state& server_;
    Stream stream_;
    net::steady_timer timer_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::string_body> response_;
    int port_;
    std::chrono::steady_clock::time_point deadline_;  // of the request being read
    std::shared_ptr<void> hold_;                      // what the header check gave, until answered
    bool timed_out_ = false, keep_alive_ = false, finishing_ = false, waiting_ = false;
    std::string method_ = "-", path_ = "-";
    std::size_t body_bytes_ = 0;
    char scratch_[4096];
};

bool descriptors_exhausted(const error_code& fault) {
    return fault == net::error::no_descriptors || fault == net::error::no_buffer_space ||
           fault == net::error::no_memory || fault.value() == ENFILE;
}

}  // namespace

template <class Stream>
void http_server_state::open_connection(Stream stream, const std::string& address, int port) {
    std::shared_ptr<connection<Stream>> made;
    try {
        made = std::make_shared<connection<Stream>>(*this, std::move(stream), address, port);
    } catch (const std::bad_alloc&) {
        // No memory for it: closed with its socket, its place given back
        // (a connection that is not made never enrolled).
        unadmit(address);
        return;
    }
    made->start();
}

void http_server_state::accept(lane& at) {
    at.acceptor.async_accept([this, &at](const error_code& fault, tcp::socket socket) {
        on_accept(at, fault, std::move(socket));
    });
}

void http_server_state::on_accept(lane& at, const error_code& fault, tcp::socket socket) {
    if (fault == net::error::operation_aborted || !at.acceptor.is_open()) return;
    if (fault) {
        if (descriptors_exhausted(fault)) {
            // The connection waits in the backlog while descriptors are
            // freed by closing the oldest idle connections: an eighth of
            // them at a time, so that a backlog full of hostile clients is
            // worked through in a few pauses.
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!out_of_descriptors)
                    log_line(log_level::warning,
                             "out of file descriptors: closing the oldest idle connections");
                out_of_descriptors = true;
                shed(std::max<std::size_t>(1, connections.size() / 8));
            }
            at.accept_pause.expires_after(accept_pause_time);
            at.accept_pause.async_wait([this, &at](const error_code& waited) {
                if (!waited) accept(at);
            });
            return;
        }
        return accept(at);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        out_of_descriptors = false;
    }
    error_code ignored;
    auto peer = socket.remote_endpoint(ignored);
    std::string address = peer.address().to_string();
    if (!admit(address)) {
        socket.close(ignored);
        return accept(at);
    }
    socket.set_option(tcp::no_delay(true), ignored);
    int port = peer.port();
    if (tls)
        open_connection<net::ssl::stream<tcp::socket>>(net::ssl::stream<tcp::socket>(std::move(socket), *tls),
                                                       address, port);
    else
        open_connection<tcp::socket>(std::move(socket), address, port);
    accept(at);
}

outcome<std::unique_ptr<http_server>> http_server::make(http_server_settings settings, http_handler handler,
                                                        header_check check) {
    std::unique_ptr<http_server> made(
        new http_server(std::move(settings), std::move(handler), std::move(check)));
    if (!made->use_tls()) return failure{"cannot use the TLS certificate and key"};
    return made;
}

http_server::http_server(http_server_settings settings, http_handler handler, header_check check)
    : impl_(std::make_unique<http_server_state>()) {
    impl_->settings = std::move(settings);
    impl_->handler = std::move(handler);
    impl_->check_header = std::move(check);
    for (std::size_t i = 0; i < std::max<std::size_t>(1, impl_->settings.threads); ++i)
        impl_->lanes.push_back(std::make_unique<http_server_state::lane>());
    if (impl_->settings.handler_threads) impl_->handler_pool.emplace(impl_->settings.handler_threads);
}

bool http_server::use_tls() {
    const auto& s = impl_->settings;
    if (s.tls_cert.empty() && s.tls_key.empty()) return true;
    impl_->tls.emplace(net::ssl::context::tls_server);
    auto& context = *impl_->tls;
    error_code fault;
    context.set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                        net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                        net::ssl::context::no_tlsv1_1);
    context.use_certificate_chain_file(s.tls_cert, fault);
    if (!fault) context.use_private_key_file(s.tls_key, net::ssl::context::pem, fault);
    return !fault && SSL_CTX_check_private_key(context.native_handle()) == 1;
}

http_server::~http_server() { stop(); }

int http_server::bind(std::string* why) {
    auto refused = [why](const error_code& fault) {
        // The system's own words, as "address already in use".
        if (why) {
            *why = fault.message();
            if (!why->empty())
                (*why)[0] = static_cast<char>(std::tolower(static_cast<unsigned char>((*why)[0])));
        }
        return -1;
    };
    error_code fault;
    auto address = net::ip::make_address(
        impl_->settings.host == "localhost" ? "127.0.0.1" : impl_->settings.host, fault);
    if (fault) {
        if (why) *why = "not an IP address (nor localhost)";
        return -1;
    }
    tcp::endpoint where(address, static_cast<unsigned short>(impl_->settings.port));
    auto& lanes = impl_->lanes;
    // The lanes' sockets share their port with each other alone: a socket
    // that does not share is bound first, so a port that anything listens
    // on, another collector's lanes included, is refused as it always was.
    if (where.port() != 0) {
        tcp::acceptor probe(lanes.front()->io);
        probe.open(where.protocol(), fault);
        if (!fault) probe.set_option(tcp::acceptor::reuse_address(true), fault);
        if (!fault) probe.bind(where, fault);
        if (fault) return refused(fault);
    }
    using reuse_port = net::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;
    for (auto& at : lanes) {
        auto& acceptor = at->acceptor;
        acceptor.open(where.protocol(), fault);
        if (!fault) acceptor.set_option(tcp::acceptor::reuse_address(true), fault);
        if (!fault && lanes.size() > 1) acceptor.set_option(reuse_port(true), fault);
        if (!fault) acceptor.bind(where, fault);
        if (!fault) acceptor.listen(SOMAXCONN, fault);
        if (fault) {
            error_code ignored;
            for (auto& opened : lanes) opened->acceptor.close(ignored);
            return refused(fault);
        }
        where.port(acceptor.local_endpoint().port());  // the port chosen for port 0, for the lanes after
    }
    return where.port();
}

void http_server::start() {
    for (auto& at : impl_->lanes) {
        at->busy.emplace(at->io.get_executor());
        impl_->accept(*at);
        at->thread = std::thread([&io = at->io] {
            pthread_setname_np(pthread_self(), "edge");
            io.run();
        });
    }
    impl_->started = true;
}

void http_server::stop() {
    auto& s = *impl_;
    if (!s.started) return;
    s.started = false;
    for (auto& at : s.lanes)
        net::post(at->io, [&at = *at] {
            error_code ignored;
            at.acceptor.close(ignored);
            at.accept_pause.cancel();
        });
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.stopping = true;
        for (connection_entry* c : s.connections) c->finish();
        s.drained.wait_for(lock, seconds_of(s.settings.limits.request_seconds + linger_seconds),
                           [&] { return s.connections.empty(); });
    }
    for (auto& at : s.lanes) at->io.stop();
    for (auto& at : s.lanes) at->thread.join();
    if (s.handler_pool) s.handler_pool->join();
}

}  // namespace userstat_collector
