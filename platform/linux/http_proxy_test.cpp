#include "platform/linux/http_proxy.h"

#include <map>

#include <gtest/gtest.h>

namespace talvoro::platform {
namespace {

struct NoProxyCase {
  const char* list;
  const char* host;
  bool names;
};

TEST(NoProxy, NamesTheHostsLibcurlWouldReachDirectly) {
  const NoProxyCase cases[] = {
      {"*", "stt.example.com", true},
      {" * ", "10.1.2.3", true},
      {"", "stt.example.com", false},
      // A name covers itself and the names under it, never a longer name.
      {"example.com", "example.com", true},
      {"example.com", "stt.example.com", true},
      {"example.com", "STT.Example.COM", true},
      {"ample.com", "example.com", false},
      {"example.com", "example.com.evil", false},
      {".example.com", "example.com", true},
      {".example.com", "a.b.example.com", true},
      {"example.com.", "stt.example.com.", true},
      {"intranet, example.com", "stt.example.com", true},
      {"intranet example.com", "stt.example.com", true},
      {"intranet\texample.com", "stt.example.com", true},
      {"intranet,,", "stt.example.com", false},
      {"*.example.com", "stt.example.com", false},
      // Addresses: whole or by their leading bits; names are not looked up.
      {"10.0.0.0/8", "10.200.3.4", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.0/23", "192.168.0.9", true},
      {"192.168.1.0/24", "192.168.0.9", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"10.0.0.0/40", "10.0.0.0", false},
      {"127.0.0.1", "localhost", false},
      {"localhost", "127.0.0.1", false},
      {"::1", "[::1]", true},
      {"::1", "::1", true},
      {"fd00::/8", "fd12:3456::1", true},
      {"fd00::/8", "fe80::1", false},
      {"10.0.0.0/8", "::ffff:10.0.0.1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(no_proxy_names(c.list, c.host), c.names) << '"' << c.list << "\" for " << c.host;
  }
}

class ProxyForHost : public ::testing::Test {
 protected:
  Result<std::optional<HttpProxy>> choose(std::string_view host) {
    return proxy_for_host(host, [this](const char* name) -> std::optional<std::string> {
      const auto it = env.find(name);
      if (it == env.end() || it->second.empty()) return std::nullopt;
      return it->second;
    });
  }
  std::string chosen_host(std::string_view host) {
    const auto r = choose(host);
    if (!r.ok()) return "error: " + r.error().message;
    return *r ? (*r)->host + ":" + std::to_string((*r)->port) : "direct";
  }

  std::map<std::string, std::string> env;
};

TEST_F(ProxyForHost, TakesTheVariablesInLibcurlsOrder) {
  EXPECT_EQ(chosen_host("stt.example.com"), "direct");
  env["ALL_PROXY"] = "http://all-upper:1";
  EXPECT_EQ(chosen_host("stt.example.com"), "all-upper:1");
  env["all_proxy"] = "http://all-lower:2";
  EXPECT_EQ(chosen_host("stt.example.com"), "all-lower:2");
  env["HTTPS_PROXY"] = "http://https-upper:3";
  EXPECT_EQ(chosen_host("stt.example.com"), "https-upper:3");
  env["https_proxy"] = "http://https-lower:4";
  EXPECT_EQ(chosen_host("stt.example.com"), "https-lower:4");
  // An empty variable counts as unset.
  env["https_proxy"] = "";
  EXPECT_EQ(chosen_host("stt.example.com"), "https-upper:3");
  // The plain http one is for http:// addresses only.
  env = {{"http_proxy", "http://plain:5"}, {"HTTP_PROXY", "http://plain:6"}};
  EXPECT_EQ(chosen_host("stt.example.com"), "direct");
}

TEST_F(ProxyForHost, NoProxyKeepsItsHostsDirect) {
  env["https_proxy"] = "http://proxy.corp:3128";
  env["NO_PROXY"] = "example.com";
  EXPECT_EQ(chosen_host("stt.example.com"), "direct");
  EXPECT_EQ(chosen_host("stt.example.org"), "proxy.corp:3128");
  // The lower-case list wins, even over a list that would name the host.
  env["no_proxy"] = "intranet";
  EXPECT_EQ(chosen_host("stt.example.com"), "proxy.corp:3128");
  EXPECT_EQ(chosen_host("wiki.intranet"), "direct");
}

TEST_F(ProxyForHost, ReadsTheProxyAddressAsLibcurlDoes) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://proxy.corp:3128", "proxy.corp:3128"},
      {"http://proxy.corp:3128/", "proxy.corp:3128"},
      {"HTTP://proxy.corp:8080", "proxy.corp:8080"},
      {"proxy.corp:8080", "proxy.corp:8080"},
      {"http://proxy.corp", "proxy.corp:1080"},
      {"proxy.corp", "proxy.corp:1080"},
      {"http://[fd00::1]:3128", "fd00::1:3128"},
      {"http://10.0.0.1:3128", "10.0.0.1:3128"},
      // Proxies this client cannot speak leave the connection direct.
      {"socks5h://127.0.0.1:9050", "direct"},
      {"socks5://127.0.0.1:1080", "direct"},
      {"socks4://127.0.0.1:1080", "direct"},
      {"https://proxy.corp:443", "direct"},
      {"ftp://proxy.corp:21", "error: alamat proxy tidak valid"},
      {"http://proxy.corp:99999", "error: alamat proxy tidak valid"},
      {"http://proxy.corp:0", "error: alamat proxy tidak valid"},
      {"http://", "error: alamat proxy tidak valid"},
      {"http://proxy corp:3128", "error: alamat proxy tidak valid"},
  };
  for (const auto& [value, expected] : cases) {
    env["https_proxy"] = value;
    EXPECT_EQ(chosen_host("stt.example.com"), expected) << value;
  }
}

TEST_F(ProxyForHost, CredentialsInTheAddressBecomeBasicAuthorization) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://budi:rahasia@proxy.corp:3128", "Basic YnVkaTpyYWhhc2lh"},
      // Percent-escapes are decoded first: "budi@kantor" and "r:a".
      {"http://budi%40kantor:r%3Aa@proxy.corp:3128", "Basic YnVkaUBrYW50b3I6cjph"},
      {"http://budi@proxy.corp:3128", "Basic YnVkaTo="},
      {"http://proxy.corp:3128", ""},
      {"http://@proxy.corp:3128", ""},
  };
  for (const auto& [value, expected] : cases) {
    env["https_proxy"] = value;
    const auto r = choose("stt.example.com");
    ASSERT_TRUE(r.ok() && r->has_value()) << value;
    EXPECT_EQ((*r)->host, "proxy.corp") << value;
    EXPECT_EQ((*r)->authorization, expected) << value;
  }
}

}  // namespace
}  // namespace talvoro::platform
