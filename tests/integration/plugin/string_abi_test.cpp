// The host must be built with the C++11 std::string: a host built with the
// old one still defines every service, under other linker names, and the
// plug-in must refuse to load into it, naming a service it cannot bind,
// instead of binding services whose strings it would misread.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct program_output {
    int status;
    std::string text;
};

program_output run_with_plugin(const std::string& program) {
    const std::string command = "'" + program + "' '" + USERSTAT_PLUGIN_LIBRARY + "' 2>&1";
    program_output result{-1, ""};
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.text.append(chunk, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The plug-in's typed linker names of the services that carry a std::string,
// which a host built with the old string cannot provide.
const std::vector<std::string> services_named_by_their_string = {
    "_Z14env_get_stringB5cxx11P9session_tPKc",
    "_Z14expand_operandP9session_tRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEb",
    "_Z8get_fileRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEiPx",
    "_Z11file_existsRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEb",
};

TEST(StringAbi,
     a_host_built_with_the_old_string_cannot_load_the_plugin_and_is_told_which_service_is_missing) {
    const program_output old_abi = run_with_plugin(OLD_STRING_ABI_HOST);
    EXPECT_EQ(old_abi.status, 1) << old_abi.text;
    const std::string head =
        std::string("dlopen failed: ") + USERSTAT_PLUGIN_LIBRARY + ": undefined symbol: ";
    ASSERT_EQ(old_abi.text.rfind(head, 0), 0u) << old_abi.text;
    const std::string symbol = old_abi.text.substr(head.size(), old_abi.text.find('\n') - head.size());
    EXPECT_NE(std::find(services_named_by_their_string.begin(), services_named_by_their_string.end(), symbol),
              services_named_by_their_string.end())
        << symbol;

    // The same host built with the C++11 string loads it: the string is the
    // one difference.
    const program_output cxx11_abi = run_with_plugin(CXX11_STRING_ABI_HOST);
    EXPECT_EQ(cxx11_abi.status, 0) << cxx11_abi.text;
    EXPECT_EQ(cxx11_abi.text, "loaded\n");
}

}  // namespace
