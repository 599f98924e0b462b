// The receiver, built on cpp-httplib.
#include "host/serve/receiver.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace userstat_host {

struct receiver::impl {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    std::atomic<bool> loop_ended{false};
    bool tls = false;
    int port = 0;
    std::mutex mutex;
    std::vector<received_request> requests;
};

namespace {

void record(receiver::impl& parts, const httplib::Request& request, std::string content_type,
            std::string body) {
    received_request r{request.method, request.target, std::move(content_type), std::move(body)};
    std::lock_guard<std::mutex> lock(parts.mutex);
    parts.requests.push_back(std::move(r));
}

// The body as it came, read through the content reader: the library's own
// reading refuses a form-encoded body (what curl --data-binary and wget --post-file
// send) over 8 KiB with 413, a limit compiled into the shared library.
bool read_body(const httplib::Request& request, const httplib::ContentReader& content, std::string& body) {
    // A multipart body the library would split into its parts (and with a
    // plain receiver it fails with 500); without its type for the read the
    // bytes come as sent. The request is the library's own object, not const
    // there, handed to handlers as const.
    if (request.is_multipart_form_data())
        const_cast<httplib::Request&>(request).headers.erase("Content-Type");
    return content([&body](const char* data, size_t length) {
        body.append(data, length);
        return true;
    });
}

}  // namespace

outcome<std::unique_ptr<receiver>> receiver::start(int port, const std::optional<tls_files>& tls) {
    auto parts = std::make_unique<impl>();
    if (tls) {
        auto server = std::make_unique<httplib::SSLServer>(tls->cert.c_str(), tls->key.c_str());
        if (!server->is_valid()) {
            return failure{"cannot use the certificate " + tls->cert + " with the key " + tls->key};
        }
        parts->server = std::move(server);
        parts->tls = true;
    } else {
        parts->server = std::make_unique<httplib::Server>();
    }
    impl& p = *parts;
    using answer_fn = void (*)(httplib::Response&);
    const answer_fn accept = [](httplib::Response& response) { response.set_content("ok\n", "text/plain"); };
    const answer_fn refuse = [](httplib::Response& response) {
        response.status = 405;
        response.set_content("only POST is accepted\n", "text/plain");
    };
    // A request with a body comes through a content reader; one without (and
    // GET and OPTIONS, whose bodies the library never reads) comes straight.
    auto with_body = [&p](answer_fn answer) {
        return [&p, answer](const httplib::Request& request, httplib::Response& response,
                            const httplib::ContentReader& content) {
            std::string content_type = request.get_header_value("Content-Type");
            std::string body;
            if (!read_body(request, content, body)) return;  // the client went away before the end
            record(p, request, std::move(content_type), std::move(body));
            answer(response);
        };
    };
    auto without_body = [&p](answer_fn answer) {
        return [&p, answer](const httplib::Request& request, httplib::Response& response) {
            record(p, request, request.get_header_value("Content-Type"), request.body);
            answer(response);
        };
    };
    p.server->Post(".*", with_body(accept)).Post(".*", without_body(accept));
    p.server->Put(".*", with_body(refuse)).Patch(".*", with_body(refuse)).Delete(".*", with_body(refuse));
    p.server->Put(".*", without_body(refuse))
        .Patch(".*", without_body(refuse))
        .Delete(".*", without_body(refuse));
    p.server->Get(".*", without_body(refuse)).Options(".*", without_body(refuse));

    if (port == 0) {
        p.port = p.server->bind_to_any_port("127.0.0.1");
        if (p.port < 0) {
            return failure{"cannot bind a port on 127.0.0.1"};
        }
    } else {
        if (!p.server->bind_to_port("127.0.0.1", port)) {
            return failure{"cannot bind 127.0.0.1:" + std::to_string(port)};
        }
        p.port = port;
    }
    p.thread = std::thread([&p] {
        p.server->listen_after_bind();
        p.loop_ended = true;
    });
    // stop() does nothing until the server loop runs, so wait for it here.
    while (!p.server->is_running() && !p.loop_ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (p.loop_ended) {
        p.thread.join();
        return failure{"the receiver on 127.0.0.1:" + std::to_string(p.port) + " stopped at once"};
    }
    return std::unique_ptr<receiver>(new receiver(std::move(parts)));
}

receiver::receiver(std::unique_ptr<impl> parts) : parts_(std::move(parts)) {}

receiver::~receiver() { stop(); }

std::string receiver::url() const {
    return std::string(parts_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(parts_->port) +
           "/statistics";
}

std::vector<received_request> receiver::stop() {
    if (parts_->thread.joinable()) {
        parts_->server->stop();
        parts_->thread.join();
    }
    std::lock_guard<std::mutex> lock(parts_->mutex);
    return std::move(parts_->requests);
}

}  // namespace userstat_host
