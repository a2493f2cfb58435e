#pragma once
// Where the speech and chat service lives: GROQ_BASE_URL, else Groq itself.
#include <stdexcept>
#include <string>
#include <string_view>

namespace orlavo {

inline constexpr std::string_view DEFAULT_SERVICE_BASE_ADDRESS = "https://api.groq.com";

// A base address that may not be used; the message names the problem, in
// English for the log, and user_text in the words of the dialogs.
class ServiceAddressError : public std::runtime_error {
 public:
  ServiceAddressError(const std::string& message, std::string user_text)
      : std::runtime_error(message), user_text(std::move(user_text)) {}
  const std::string user_text;
};

// Checks a base address and returns it without trailing slashes. https is
// always accepted; plain http only for a loopback host (127.0.0.0/8, ::1,
// localhost), since the key travels in every request. Addresses with a user
// name, password, query or fragment are refused. Throws ServiceAddressError.
std::string checked_base_address(std::string_view address);

// The same check for the address of a speech service the user chose: plain
// http is also allowed for hosts of a private network (10/8, 172.16/12,
// 192.168/16, fc00::/7, link-local, names ending in ".local"), where a LAN
// server usually has no certificate. Throws ServiceAddressError.
std::string checked_custom_service_address(std::string_view address);

// The checked base address from GROQ_BASE_URL, or the default when it is
// unset or empty. Read on every call, so a test can point it elsewhere.
std::string service_base_address();

// The base address followed by `path` ("/openai/v1/...").
std::string service_url(std::string_view path);

}  // namespace orlavo
