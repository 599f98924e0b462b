// Reading what userstat-host prints: the receiver's report of each request,
// and the lines that name the laid-out temporary folder and the receiver.
#pragma once

#include <string>
#include <vector>

struct received {
    std::string method, path, content_type, body, json_verdict;
};

// The receiver's report from the host's standard output.
std::vector<received> received_requests(const std::string& out);

// The folder named by "userstat-host: temporary folder ..."; empty when none.
std::string temporary_folder(const std::string& out);
// The URL named by "userstat-host: receiver listening on ..."; empty when none.
std::string receiver_url(const std::string& out);
