// Mounts the dashboard on its HTTP server: the Host and token checks before
// every route, the security headers after, the page's files, Chart.js and the
// report.
#include "collector/dashboard/dashboard.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>

#include "collector/dashboard/access_rule.h"
#include "collector/dashboard/page_assets.h"
#include "collector/dashboard/summary_query.h"
#include "collector/file_text.h"
#include "collector/log.h"
#include "collector/metrics/exposition.h"

namespace userstat_collector {

namespace {

// Scripts and styles come only from the dashboard's own files, so a value
// that slipped into the page as markup could still run nothing; the data
// request is the only connection the page makes.
const char* const content_security_policy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

const char* const chart_js_path_served = "/chart.js";
const char* const login_path = "/login";
const char* const summary_path = "/api/summary";
const char* const metrics_path = "/metrics";
const char* const favicon_path = "/favicon.ico";
const char* const token_parameter = "token";

struct served_file {
    std::string path;
    std::string body;
    std::string content_type;
    std::string etag;
};

struct dashboard_state {
    dashboard_settings settings;
    summary_source source;
    std::optional<served_file> chart_js;
    std::vector<served_file> page_files;
    token_failure_budget budget;
};

// A quoted tag from the first 12 bytes of the body's SHA-256: 24 hex digits, 26 characters with
// the quotes. The same bytes give the same tag after a restart, so copies held by browsers stay
// usable.
std::string etag_of(const std::string& body) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest);
    char hex[2 * 12 + 1];
    // Each call writes two digits and a terminator, and the next call overwrites that terminator.
    // The last one lands on hex[24], the extra byte in the array's size.
    for (int i = 0; i < 12; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string("\"") + hex + "\"";
}

// Escapes text for a quoted attribute value. Going through the input once keeps the ampersands it
// adds from being escaped again: /?a=1&b=2 becomes /?a=1&amp;b=2.
std::string html_attribute(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Only a path on this server: "//host" and "/\host" would leave it, and a
// line end would end the Location header.
std::string local_target(const std::string& next) {
    bool leaves = next.empty() || next[0] != '/' || (next.size() > 1 && (next[1] == '/' || next[1] == '\\'));
    bool controls =
        std::any_of(next.begin(), next.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    // The condition is both tests together. Whatever fails them, an empty or relative target
    // included, is replaced by the start page and not reported as an error.
    return leaves || controls ? "/" : next;
}

void send_file(const http_request& request, http_response& response, const std::string& body,
               const std::string& content_type, const std::string& etag) {
    // Revalidated on every load: the files change with the program, and a
    // 304 costs one round trip.
    response.set_header("Cache-Control", "no-cache");
    response.set_header("ETag", etag);
    if (request.header("If-None-Match") == etag) {
        response.status = 304;
        return;
    }
    response.set_content(body, content_type);
}

void refuse_without_token(const http_request& request, http_response& response,
                          const std::string& next_target) {
    response.status = 401;
    response.set_header("Cache-Control", "no-store");
    // What a scraper or script is told to send; browsers offer no dialog
    // for this scheme, so the page's form stays the way in for people.
    response.set_header("WWW-Authenticate", "Bearer realm=\"userstat dashboard\"");
    if (request.path.rfind("/api/", 0) == 0) {
        response.set_content("{\"error\": \"the dashboard token is missing or wrong\"}\n",
                             "application/json; charset=utf-8");
        return;
    }
    if (request.path == metrics_path) {
        response.set_content("the dashboard token is missing or wrong\n", "text/plain; charset=utf-8");
        return;
    }
    std::string next = html_attribute(local_target(next_target));
    response.set_content(
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Installation "
        "statistics</title>"
        "</head><body><h1>Installation statistics</h1>"
        "<form method=\"post\" action=\"/login\"><label>Dashboard token "
        "<input type=\"password\" name=\"token\" autocomplete=\"current-password\" required "
        "autofocus></label>"
        "<input type=\"hidden\" name=\"next\" value=\"" +
            next + "\"> <button type=\"submit\">Open</button></form></body></html>\n",
        "text/html; charset=utf-8");
}

void accept_token(const dashboard_state& state, http_response& response, const std::string& next) {
    response.set_header("Set-Cookie", token_cookie(*state.settings.token, state.settings.https));
    response.set_header("Cache-Control", "no-store");
    response.set_redirect(local_target(next), 303);
}

void refuse_over_budget(http_response& response) {
    response.status = 429;
    response.set_header("Retry-After", "1");
    response.set_header("Cache-Control", "no-store");
    response.set_content("too many wrong dashboard tokens from this address; try again in a second\n",
                         "text/plain; charset=utf-8");
    // Counted in the budget's summary line, not logged one by one: a
    // guessing client would otherwise write the log as fast as it asks.
    response.logged = false;
}

// The request's own address without the token, so that the token does not
// stay in the address bar, the history or a shared link.
std::string address_without_token(const http_request& request) {
    return address_without(request.path, request.params, token_parameter);
}

// Whether the request may go on to its route; when not, `response` holds
// the refusal.
bool check_access(dashboard_state& state, const http_request& request, http_response& response) {
    if (!host_header_allowed(request.header("Host"), state.settings)) {
        // 421: this server does not answer for that name, which is what a
        // page that rebound its own name to this address sends.
        response.status = 421;
        response.set_content("this dashboard does not answer for that host name\n",
                             "text/plain; charset=utf-8");
        return false;
    }
    if (!state.settings.token) return true;
    const std::string& token = *state.settings.token;
    if (auto summary = state.budget.due_summary()) log_line(log_level::warning, *summary);
    if (state.budget.exhausted(request.remote_address)) {
        refuse_over_budget(response);
        return false;
    }
    if (request.method == "POST" && request.path == login_path) return true;
    if (request.has_param(token_parameter)) {
        if (token_matches(request.param(token_parameter), token)) {
            accept_token(state, response, address_without_token(request));
            return false;
        }
        state.budget.failed(request.remote_address);
        refuse_without_token(request, response, address_without_token(request));
        return false;
    }
    // A scraper's header decides alone: a wrong one is not saved by a cookie.
    if (auto bearer = bearer_token(request.header("Authorization"))) {
        if (token_matches(*bearer, token)) return true;
        state.budget.failed(request.remote_address);
        refuse_without_token(request, response, request.target);
        return false;
    }
    auto cookie = cookie_value(request.header("Cookie"), token_cookie_name);
    if (cookie && token_matches(*cookie, token)) return true;
    if (cookie) state.budget.failed(request.remote_address);
    refuse_without_token(request, response, request.target);
    return false;
}

void add_security_headers(http_response& response) {
    response.set_header("Content-Security-Policy", content_security_policy);
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Referrer-Policy", "no-referrer");
    if (!response.has_header("Cache-Control")) response.set_header("Cache-Control", "no-store");
}

void answer_summary(const dashboard_state& state, const http_request& request, http_response& response) {
    if (int wait = state.settings.store_wait ? state.settings.store_wait() : 0) {
        response.status = 503;
        response.set_header("Retry-After", std::to_string(wait));
        response.set_content("{\"error\": \"the collector has not reached its store yet\"}\n",
                             "application/json; charset=utf-8");
        return;
    }
    outcome<report_filters> filters = filters_from_query(request.params);
    if (!filters) {
        response.status = 400;
        response.set_content("{\"error\": \"" + filters.error + "\"}\n", "application/json; charset=utf-8");
        return;
    }
    outcome<std::string> summary = state.source(*filters.value);
    if (summary) {
        response.set_content(std::move(*summary.value), "application/json; charset=utf-8");
        return;
    }
    // The store is the usual cause (a locked or unreachable database); the
    // page says so and the user may reload.
    log_line(log_level::warning, "summary: " + summary.error);
    metrics().store_errors_of(store_error::read).add();
    response.status = 503;
    response.set_content("{\"error\": \"the report cannot be read from the store now\"}\n",
                         "application/json; charset=utf-8");
}

void answer_login(dashboard_state& state, http_request& request, http_response& response) {
    if (request.header("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0)
        request.params.merge(form_parameters(request.body));
    if (state.settings.token && request.has_param(token_parameter) &&
        token_matches(request.param(token_parameter), *state.settings.token)) {
        accept_token(state, response, request.param("next"));
        return;
    }
    if (!state.settings.token) {
        response.set_redirect("/", 303);
        return;
    }
    if (request.has_param(token_parameter)) state.budget.failed(request.remote_address);
    refuse_without_token(request, response, request.param("next"));
}

// Routes one request that passed the access check.
void route(dashboard_state& state, http_request& request, http_response& response) {
    bool get = request.method == "GET";
    for (const auto& file : state.page_files)
        if (get && request.path == file.path)
            return send_file(request, response, file.body, file.content_type, file.etag);
    if (get && request.path == chart_js_path_served) {
        if (!state.chart_js) {
            response.status = 503;
            response.set_content("Chart.js is not installed\n", "text/plain; charset=utf-8");
            return;
        }
        return send_file(request, response, state.chart_js->body, state.chart_js->content_type,
                         state.chart_js->etag);
    }
    // Browsers ask for it on their own; an empty answer keeps a 404 out of
    // the console.
    if (get && request.path == favicon_path) {
        response.status = 204;
        response.set_header("Cache-Control", "max-age=86400");
        return;
    }
    if (get && request.path == summary_path) return answer_summary(state, request, response);
    if (get && request.path == metrics_path)
        return response.set_content(exposition_text(metrics(), state.settings.version),
                                    exposition_content_type);
    if (request.method == "POST" && request.path == login_path) return answer_login(state, request, response);
    response.status = 404;
    response.set_content("not found\n", "text/plain; charset=utf-8");
}

}  // namespace

outcome<void> dashboard_refusal(const dashboard_settings& settings) {
    const std::string token_hint =
        ", so it needs a token: give --dashboard-token-file FILE, made with openssl rand -hex 32 > FILE";
    if (!is_loopback_address(settings.listen_host) && !settings.token)
        return failure{"the dashboard listens on " + settings.listen_host + ", beyond loopback" + token_hint};
    // A proxy that passes a name through reaches a loopback address from
    // anywhere: a name other than loopback's is as open as the address.
    for (const std::string& name : settings.allowed_hosts)
        if (!is_loopback_address(name) && !settings.token)
            return failure{"the dashboard answers for the host " + name +
                           " (--dashboard-host), beyond loopback" + token_hint};
    if (!read_whole(settings.chart_js_path))
        return failure{"cannot read Chart.js at " + settings.chart_js_path + " (the libjs-chart.js package)"};
    return {};
}

std::vector<std::string> dashboard_paths() {
    std::vector<std::string> paths{chart_js_path_served, favicon_path, summary_path, metrics_path,
                                   login_path};
    for (std::size_t i = 0; i < page_asset_count; ++i) paths.push_back(page_assets[i].path);
    return paths;
}

http_handler dashboard_handler(const dashboard_settings& settings, summary_source source) {
    auto state = std::make_shared<dashboard_state>();
    state->settings = settings;
    state->source = std::move(source);
    if (outcome<std::string> chart_js = read_whole(settings.chart_js_path))
        state->chart_js = served_file{chart_js_path_served, *chart_js.value, "text/javascript; charset=utf-8",
                                      etag_of(*chart_js.value)};
    for (std::size_t i = 0; i < page_asset_count; ++i) {
        const page_asset& asset = page_assets[i];
        std::string body(asset.body);
        state->page_files.push_back({asset.path, body, asset.content_type, etag_of(body)});
    }
    return [state](std::shared_ptr<http_request> request, http_reply reply) {
        http_response response;
        if (check_access(*state, *request, response)) route(*state, *request, response);
        add_security_headers(response);
        reply(std::move(response));
    };
}

}  // namespace userstat_collector
