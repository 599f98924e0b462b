// The tools' tables and the building of their commands: one row per
// protocol setting and per exit status of meaning, and each command written
// once, its options in the order and with the reasons the tools need.
#include "plugin/transfer_tools.h"

#include "base/shell_quote.h"
#include "plugin/server_address.h"

namespace {

// What each tool is given for a protocol setting; any other setting gives
// curl no option and reaches wget unchanged.
struct protocol_row {
    const char* setting;
    const char* curl_option;
    const char* wget_name;
};
const protocol_row protocols[] = {
    {"", "", "auto"},
    {"1", "-1", "TLSv1"},
    {"2", "-2", "SSLv2"},
    {"3", "-3", "SSLv3"},
};

const protocol_row* protocol_for(const std::string& setting) {
    for (const auto& row : protocols)
        if (setting == row.setting) return &row;
    return nullptr;
}

// The tools must not pick up the installer's own libraries, nor write the TLS
// session secrets where an inherited SSLKEYLOGFILE points. The proxy and CA
// bundle variables stay: they are the installer's own settings.
const char command_prefix[] = "export LD_LIBRARY_PATH=; unset SSLKEYLOGFILE; ";
const char command_suffix[] = " > /dev/null 2>&1";

// wget's --timeout limits only the wait between two bytes, so a server that
// trickles its answer would hold it without end; timeout bounds the whole
// run. --foreground keeps wget in the installer's process group, where
// Ctrl-C reaches it. A system without timeout still runs wget, unbounded,
// rather than losing the fallback.
const char wget_bound[] = "command -v timeout > /dev/null 2>&1 && set -- timeout --foreground 20; \"$@\" ";

address_source address_for(const std::string& address, const std::string& pipe_text) {
    address_source source{address, address_password(address), nullptr};
    if (!source.password.empty()) source.pipe.reset(new address_pipe(pipe_text));
    return source;
}

// curl's, with --fail. 28 (timed out) and 56 (receive failure) stay
// failures on purpose: the server may have got the document, but far more
// often nothing got through, and wget's turn is the only second chance.
// The answer goes to /dev/null, so a write error (23) no longer means
// that only the answer was lost: it stays a failure.
const exit_meaning curl_exits[] = {
    // The server read the request and closed without an answer: it may hold
    // the document.
    {52, tool_outcome::unknown},
};

}  // namespace

std::string curl_protocol_option(const std::string& setting) {
    const protocol_row* row = protocol_for(setting);
    return row ? row->curl_option : "";
}

std::string wget_protocol_name(const std::string& setting) {
    const protocol_row* row = protocol_for(setting);
    return row ? row->wget_name : setting;
}

address_source curl_address(const std::string& address) {
    return address_for(address, "url = " + curl_config_quote(address) + "\n");
}

address_source wget_address(const std::string& address) { return address_for(address, address + "\n"); }

std::string curl_command(const std::string& protocol_option, const std::string& document,
                         const std::string& transfer_log, bool insecure, const address_source& source) {
    // -q first: curl ignores it anywhere else, and without it the .curlrc of
    // whatever HOME the installer has could add an output file, credentials,
    // headers, a proxy or redirects.
    // --retry-max-time: a Retry-After answer would otherwise make curl sleep
    // as long as the server asks before each retry.
    // -sS with --stderr: no progress, but curl's own error text goes to the
    // transfer log, for the failure record.
    // --fail: an HTTP answer of 400 or above is a failure, so wget gets its turn.
    // --proto: the address may not name a local file or another protocol,
    // not even through a redirect.
    // -g: the address is one address; curl would otherwise post once for
    // each address that "{a,b}" or "[1-5]" in it spells.
    std::string command =
        std::string(command_prefix) +
        "curl -q -X POST --max-time 5 --retry 3 --retry-max-time 25 -sS --fail --proto =http,https -g";
    if (!protocol_option.empty()) command += " " + protocol_option;
    // --data-binary: -d would drop the line ends and cut the body at a
    // carriage return.
    command += " --data-binary " + shell_quote("@" + document);
    // With --fail the answer's body is never used, and one without end
    // would fill the temporary folder.
    command += " -o /dev/null --stderr " + shell_quote(transfer_log);
    if (insecure) command += " -k";
    // "--" keeps an address that begins with a hyphen from being read as an
    // option.
    if (source.pipe)
        command += " -K " + source.pipe->path();
    else
        command += " -- " + shell_quote(source.address);
    return command + command_suffix;
}

std::string wget_command(const std::string& protocol_name, const std::string& document,
                         const std::string& transfer_log, bool insecure, const address_source& source) {
    // --no-config: the .wgetrc of the installer's HOME could otherwise set an
    // output file, credentials, a proxy or an input file of its own.
    std::string command = std::string(command_prefix) + wget_bound + "wget --no-config " +
                          shell_quote("--secure-protocol=" + protocol_name);
    // --max-redirect=0: a redirect ends the post, as it does curl's, instead
    // of taking the document, or a GET, to another host.
    // --progress=dot:giga: an answer without end adds a dot to the log per
    // megabyte, not per kilobyte. Not -nv: its summary line prints the
    // address with the password, which the verbose log masks.
    command += " --timeout=5 --tries=3 --max-redirect=0 --progress=dot:giga -O-";
    command += " " + shell_quote("--post-file=" + document);
    command += " " + shell_quote("--output-file=" + transfer_log);
    if (insecure) command += " --no-check-certificate";
    // --auth-no-challenge: without it wget sends the credentials only after
    // a 401, so a server that does not ask would get the post without them.
    if (source.pipe)
        command += " --auth-no-challenge -i " + source.pipe->path();
    else
        command += " -- " + shell_quote(source.address);
    return command + command_suffix;
}

std::string curl_config_quote(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

const tool curl_tool = {"curl", curl_exits, sizeof curl_exits / sizeof curl_exits[0]};
const tool wget_tool = {"wget", nullptr, 0};
