#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "servers/server_endpoint.h"

// The byte-level pieces of the loopback HTTP client: request texts and the
// parsing of response heads and chunked bodies. No sockets here.
namespace captions {

// Request texts for `endpoint`: "Host: 127.0.0.1:<port>" (or "Host:
// localhost" on a socket), then "Authorization: Bearer <key>" when it has a
// key. POST bodies are sent as UTF-8: each invalid sequence becomes U+FFFD
// (and Content-Length counts what is sent).
std::string build_get_request(const ServerEndpoint& endpoint, std::string_view path);
std::string build_post_json_request(const ServerEndpoint& endpoint, std::string_view path, std::string_view body);
std::string build_post_sse_request(const ServerEndpoint& endpoint, std::string_view path, std::string_view body);

// Status code of a header block (the text before CR LF CR LF): the leading
// digits after the first space; -1 when the block is empty, has no space or
// no number can be read there.
int parse_http_status(std::string_view header_block);

// Whether the header block announces chunked coding ("transfer-encoding:
// chunked" after ASCII lowercasing, exactly one space after the colon).
bool header_announces_chunked(std::string_view header_block);

// A chunk size line (without its CR LF): the hexadecimal number before any
// ';' extension. Empty when it does not parse.
std::optional<size_t> parse_chunk_size_line(std::string_view line);

// Removes chunked framing from a complete body. Stops quietly at a malformed
// size line or at truncated data, keeping what was decoded until then.
std::string dechunk_body(std::string_view body);

}  // namespace captions
