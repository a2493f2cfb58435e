#pragma once
// The API key: a process-wide cache seeded from GROQ_API_KEY, else the key file.
#include <string>

namespace orlavo {

// Seeds the key cache from the environment variable GROQ_API_KEY exactly as set
// (empty when unset). Called once at start-up; tests call it again.
void init_key_cache_from_environment();

// The cached key; while the cache is empty, the content of the key file with
// white space stripped from both ends (strip_white_space: no-break and
// ideographic spaces too), which becomes the cache; else "". Throws when the
// key file exists but cannot be read.
std::string get_groq_key();

// Strips white space from both ends of the key and caches it first, then
// writes it to the key file (mode 0600 from creation, no line end). Throws
// when the write fails; the cache keeps the new key for the rest of the run.
void save_groq_key(const std::string& key);

// The own key of the speech service chosen in place of the default one:
// service_key.txt with white space stripped from both ends, "" when there is
// no such file. Read on every call; never logged. Throws when the file exists
// but cannot be read.
std::string get_service_key();

// Writes the stripped key to service_key.txt (mode 0600 from creation, no
// line end), or removes the file when the key is empty. Throws on failure.
void save_service_key(const std::string& key);

}  // namespace orlavo
