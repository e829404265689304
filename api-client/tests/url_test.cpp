#include "api-client/src/url.hpp"

#include <gtest/gtest.h>

#include "api-client/src/base_address.hpp"

namespace pimo_capture_api_client::url {
namespace {

std::string parsed(std::string_view text) {
    auto url = Url::parse(text);
    return url ? url->text() : "error: " + url.error();
}

TEST(UrlParse, NormalisesAsTheUrlStandardDoes) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    const Case cases[] = {
        {"https://Example.COM", "https://example.com/"},
        {"HTTP://LOCALHOST:80/a/../b", "http://localhost/b"},
        {"https://x:443/", "https://x/"},
        {"http://x:0080/", "http://x/"},
        {"  https://x/\tp\n ", "https://x/p"},
        {"https:\\\\x\\a\\.\\b", "https://x/a/b"},
        {"https://x/a/%2e%2E/b/.", "https://x/b/"},
        {"https://x/a b?q r'#f g", "https://x/a%20b?q%20r%27#f%20g"},
        {"https://user:p@ss@host/", "https://user:p%40ss@host/"},
        {"https://%41.com", "https://a.com/"},
        {"https://b\xC3\xBC"
         "cher.example/",
         "https://xn--bcher-kva.example/"},
        {"http://127.1:8080", "http://127.0.0.1:8080/"},
        {"https://0x7f.0.0.01/", "https://127.0.0.1/"},
        {"https://2130706433/", "https://127.0.0.1/"},
        {"https://1.2.3.4./", "https://1.2.3.4/"},
        {"https://localhost./", "https://localhost./"},
        {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
        {"https://[1:0:0:2:0:0:0:3]/", "https://[1:0:0:2::3]/"},
        {"https://[::ffff:192.168.0.1]", "https://[::ffff:c0a8:1]/"},
        {"https://[1::]", "https://[1::]/"},
        {"data:text/plain,a b", "data:text/plain,a b"},
        {"file:///etc/hosts", "file:///etc/hosts"},
        {"ftp://x/", "ftp://x/"},
        {"foo://Host/a\\b", "foo://Host/a\\b"},
        // Faults.
        {"pimo", "error: relative URL without a base"},
        {"/api/v1", "error: relative URL without a base"},
        {"1http://x", "error: relative URL without a base"},
        {"https://", "error: empty host"},
        {"https://user@/", "error: empty host"},
        {"http://x:99999/", "error: invalid port number"},
        {"http://x:8a/", "error: invalid port number"},
        {"https://a b/", "error: invalid domain character"},
        {"https://a%2fb/", "error: invalid domain character"},
        {"https://1.2.3.256/", "error: invalid IPv4 address"},
        {"https://999999999999/", "error: invalid IPv4 address"},
        {"https://1.2.3.4.5/", "error: invalid IPv4 address"},
        {"https://[::1/", "error: invalid IPv6 address"},
        {"https://[1::2::3]/", "error: invalid IPv6 address"},
        {"https://[1:2:3:4:5:6:7:8:9]/", "error: invalid IPv6 address"},
        {"https://[::1.2.3]/", "error: invalid IPv6 address"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parsed(c.input), c.expected) << c.input;
}

TEST(UrlOrigin, ComparesSchemeHostAndPort) {
    const auto origin = [](std::string_view text) { return Url::parse(text)->origin(); };
    EXPECT_TRUE(origin("https://a.com/x").same_as(origin("HTTPS://A.com:443/y?z")));
    EXPECT_FALSE(origin("https://a.com/").same_as(origin("http://a.com/")));
    EXPECT_FALSE(origin("http://a.com/").same_as(origin("http://a.com:8080/")));
    EXPECT_FALSE(origin("http://a.com/").same_as(origin("http://b.com/")));
    const Origin data = origin("data:image/png,x");
    EXPECT_TRUE(data.opaque);
    EXPECT_FALSE(data.same_as(data));
    EXPECT_TRUE(origin("file:///x").opaque);
}

TEST(UrlPath, ReplacesTheWholePathAndKeepsQueryAndFragment) {
    auto url = *Url::parse("https://x/prefix/two?k=v#f");
    url.set_path("/health");
    EXPECT_EQ(url.text(), "https://x/health?k=v#f");
    url.set_path("/shares/" + encode_segment("a/../b.c%"));
    EXPECT_EQ(url.text(), "https://x/shares/a%2F%2E%2E%2Fb%2Ec%25?k=v#f");
}

TEST(UrlQuery, AppendsFormEncodedPairs) {
    auto url = *Url::parse("https://x/p?a=1");
    url.append_query_pairs({{"code challenge", "a+b c"}, {"s", "\xC3\xA9*-._~"}});
    EXPECT_EQ(url.text(), "https://x/p?a=1&code+challenge=a%2Bb+c&s=%C3%A9*-._%7E");

    auto empty_query = *Url::parse("https://x/?");
    empty_query.append_query_pairs({{"before", ""}});
    EXPECT_EQ(empty_query.text(), "https://x/?before=");

    auto no_query = *Url::parse("https://x");
    no_query.append_query_pairs({{"a", "b"}, {"c", "d"}});
    EXPECT_EQ(no_query.text(), "https://x/?a=b&c=d");
}

TEST(BaseAddress, AcceptsHttpsAndPlainHttpOnlyForLoopback) {
    struct Case {
        std::string_view input;
        std::string_view expected;  // the normalised address, or the error text
    };
    const Case cases[] = {
        {"https://api.example.com", "https://api.example.com/"},
        {"https://10.0.0.1:8443/v1", "https://10.0.0.1:8443/v1"},
        {"http://LOCALHOST:3000", "http://localhost:3000/"},
        {"http://127.1:9", "http://127.0.0.1:9/"},
        {"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"},
        {"http://127.0.0.2/", "the API must use HTTPS: http://127.0.0.2/"},
        {"http://10.0.0.1", "the API must use HTTPS: http://10.0.0.1"},
        {"http://localhost./", "the API must use HTTPS: http://localhost./"},
        {"http://example.com", "the API must use HTTPS: http://example.com"},
        {"ftp://localhost/", "the API must use HTTPS: ftp://localhost/"},
        {"file:///tmp/api", "the API must use HTTPS: file:///tmp/api"},
        {"api.example.com", "invalid API URL api.example.com: relative URL without a base"},
        {"/v1", "invalid API URL /v1: relative URL without a base"},
        {"https://", "invalid API URL https://: empty host"},
    };
    for (const Case& c : cases) {
        auto address = base_address::parse(c.input);
        EXPECT_EQ(address ? address->text() : address.error(), c.expected) << c.input;
    }
}

}  // namespace
}  // namespace pimo_capture_api_client::url
