#include "speech/service_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <memory>

namespace orlavo {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// One part of a parsed address, or "" when it is absent.
std::string part_of(const Url& url, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(url.get(), which, &value, 0) != CURLUE_OK || !value) return {};
  std::string text = value;
  curl_free(value);
  return text;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool is_loopback_host(const std::string& host) {
  const std::string name = lower(host);
  if (name == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (name.size() > 2 && name.front() == '[' && name.back() == ']' &&
      ::inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), &v6) == 1)
    return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

bool is_private_ipv4(std::uint32_t address) {
  return (address >> 24) == 10 || (address >> 20) == (172u << 4 | 1) || (address >> 16) == (192u << 8 | 168) ||
         (address >> 16) == (169u << 8 | 254);  // link-local
}

// Loopback, or an address that only a private network routes, or an mDNS name.
bool is_private_network_host(const std::string& host) {
  if (is_loopback_host(host)) return true;
  const std::string name = lower(host);
  if (name.size() > 6 && name.ends_with(".local")) return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, name.c_str(), &v4) == 1) return is_private_ipv4(ntohl(v4.s_addr));
  in6_addr v6{};
  if (name.size() > 2 && name.front() == '[' && name.back() == ']' &&
      ::inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), &v6) == 1) {
    const std::uint8_t* bytes = v6.s6_addr;
    if ((bytes[0] & 0xfe) == 0xfc) return true;                     // unique local, fc00::/7
    if (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80) return true;  // link-local, fe80::/10
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      std::uint32_t mapped;
      std::memcpy(&mapped, bytes + 12, sizeof mapped);
      mapped = ntohl(mapped);
      return (mapped >> 24) == 127 || is_private_ipv4(mapped);
    }
  }
  return false;
}

struct HttpRule {
  bool (*allows)(const std::string& host);
  const char* message;
  const char* user_text;
};

const HttpRule LOOPBACK_ONLY{is_loopback_host, "plain http is allowed only for a loopback host",
                             "http:// 只能用於本機位址，其他位址請用 https://"};
const HttpRule PRIVATE_NETWORK{is_private_network_host,
                               "plain http is allowed only for a loopback or private-network host",
                               "http:// 只能用於本機或私人網路的位址（10.x、172.16–31.x、192.168.x、fc00::/7、"
                               "連結本地位址、.local 名稱），其他位址請用 https://"};

std::string checked_address(std::string_view address, const HttpRule& http_rule) {
  std::string base(address);
  while (!base.empty() && base.back() == '/') base.pop_back();

  Url url(curl_url());
  if (!url) throw ServiceAddressError("cannot parse the service address", "無法解析位址");
  // Only explicit schemes: "api.groq.com" alone is refused rather than guessed.
  if (base.empty() || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK)
    throw ServiceAddressError("service address is not a valid URL",
                              "位址格式不正確，請寫完整的位址，例如 http://192.168.1.20:8000/v1");

  const std::string scheme = lower(part_of(url, CURLUPART_SCHEME));
  const std::string host = part_of(url, CURLUPART_HOST);
  if (host.empty()) throw ServiceAddressError("service address has no host", "位址缺少主機名稱");
  if (!part_of(url, CURLUPART_USER).empty() || !part_of(url, CURLUPART_PASSWORD).empty())
    throw ServiceAddressError("service address must not carry a user or password", "位址不可包含帳號或密碼");
  if (!part_of(url, CURLUPART_QUERY).empty() || !part_of(url, CURLUPART_FRAGMENT).empty())
    throw ServiceAddressError("service address must not carry a query or fragment",
                              "位址不可包含「?」之後的查詢字串或「#」片段");
  if (scheme == "https") return base;
  if (scheme == "http") {
    if (http_rule.allows(host)) return base;
    throw ServiceAddressError(http_rule.message, http_rule.user_text);
  }
  throw ServiceAddressError("service address must use https, not " + scheme, "位址必須以 https:// 或 http:// 開頭");
}

}  // namespace

std::string checked_base_address(std::string_view address) { return checked_address(address, LOOPBACK_ONLY); }

std::string checked_custom_service_address(std::string_view address) {
  return checked_address(address, PRIVATE_NETWORK);
}

std::string service_base_address() {
  const char* configured = std::getenv("GROQ_BASE_URL");
  if (!configured || !*configured) return std::string(DEFAULT_SERVICE_BASE_ADDRESS);
  return checked_base_address(configured);
}

std::string service_url(std::string_view path) {
  return service_base_address() + std::string(path);
}

}  // namespace orlavo
