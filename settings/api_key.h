#pragma once
// The API key: a process-wide cache seeded from GROQ_API_KEY, else the key file.
#include <string>

namespace orlavo {

// Seeds the key cache from the environment variable GROQ_API_KEY exactly as set
// (empty when unset). Called once at start-up; tests call it again.
void init_key_cache_from_environment();

// The cached key; while the cache is empty, the trimmed content of the key
// file (which becomes the cache), else "". Throws when the key file exists
// but cannot be read.
std::string get_groq_key();

// Trims the key and caches it first, then writes it to the key file (mode 0600
// from creation, no line end). Throws when the write fails; the cache keeps
// the new key for the rest of the run.
void save_groq_key(const std::string& key);

// Leading and trailing spaces, tabs and line ends removed.
std::string trim_white_space(const std::string& text);

}  // namespace orlavo
