#pragma once
// Where the speech and chat service lives: GROQ_BASE_URL, else Groq itself.
#include <stdexcept>
#include <string>
#include <string_view>

namespace orlavo {

inline constexpr std::string_view DEFAULT_SERVICE_BASE_ADDRESS = "https://api.groq.com";

// A base address that may not be used; the message names the problem.
class ServiceAddressError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Checks a base address and returns it without trailing slashes. https is
// always accepted; plain http only for a loopback host (127.0.0.0/8, ::1,
// localhost), since the key travels in every request. Addresses with a user
// name, password, query or fragment are refused. Throws ServiceAddressError.
std::string checked_base_address(std::string_view address);

// The checked base address from GROQ_BASE_URL, or the default when it is
// unset or empty. Read on every call, so a test can point it elsewhere.
std::string service_base_address();

// The base address followed by `path` ("/openai/v1/...").
std::string service_url(std::string_view path);

}  // namespace orlavo
