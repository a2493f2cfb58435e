#include "speech/service_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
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

}  // namespace

std::string checked_base_address(std::string_view address) {
  std::string base(address);
  while (!base.empty() && base.back() == '/') base.pop_back();

  Url url(curl_url());
  if (!url) throw ServiceAddressError("cannot parse the service address");
  // Only explicit schemes: "api.groq.com" alone is refused rather than guessed.
  if (base.empty() || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK)
    throw ServiceAddressError("service address is not a valid URL");

  const std::string scheme = lower(part_of(url, CURLUPART_SCHEME));
  const std::string host = part_of(url, CURLUPART_HOST);
  if (host.empty()) throw ServiceAddressError("service address has no host");
  if (!part_of(url, CURLUPART_USER).empty() || !part_of(url, CURLUPART_PASSWORD).empty())
    throw ServiceAddressError("service address must not carry a user or password");
  if (!part_of(url, CURLUPART_QUERY).empty() || !part_of(url, CURLUPART_FRAGMENT).empty())
    throw ServiceAddressError("service address must not carry a query or fragment");
  if (scheme == "https") return base;
  if (scheme == "http") {
    if (is_loopback_host(host)) return base;
    throw ServiceAddressError("plain http is allowed only for a loopback host");
  }
  throw ServiceAddressError("service address must use https, not " + scheme);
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
