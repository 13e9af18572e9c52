/*
 * Composes HTTP/1.1 requests as strings and parses status lines, headers and chunked bodies from
 * text already received. The request builders share request_head, which leaves the header block
 * open, so its callers must add their own fields and the closing blank line. The parsers keep no
 * state between calls; dechunk_body walks the body by reading a size line, copying that many bytes
 * and moving on.
 */
#include "servers/http_wire.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "common/utf8.h"

namespace captions {
namespace {

std::string request_head(std::string_view method, const ServerEndpoint& endpoint, std::string_view path) {
  std::string head;
  head.append(method).append(" ").append(path).append(" HTTP/1.1\r\n");
  if (endpoint.uses_socket()) {
    head.append("Host: localhost\r\n");
  } else {
    head.append("Host: 127.0.0.1:").append(std::to_string(endpoint.port)).append("\r\n");
  }
  if (!endpoint.api_key.empty()) head.append("Authorization: Bearer ").append(endpoint.api_key).append("\r\n");
  return head;
}

std::string post_request(const ServerEndpoint& endpoint, std::string_view path, std::string_view body,
                         bool event_stream) {
  // The bodies are JSON, which the servers read as UTF-8 only: one text that
  // is not (a glossary entry from the host, say) would fail every request
  // it is part of. Each invalid sequence goes out as U+FFFD.
  std::string valid_body;
  if (!is_valid_utf8(body)) {
    valid_body = to_valid_utf8(body);
    // body now views valid_body, which is declared outside this block so that it lives until the
    // append at the end.
    body = valid_body;
  }
  std::string request = request_head("POST", endpoint, path);
  request.append("Content-Type: application/json\r\n");
  if (event_stream) request.append("Accept: text/event-stream\r\n");
  // Must be taken after the repair, which can change the length: a stray 0xff byte becomes the
  // three bytes of U+FFFD.
  request.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  request.append("Connection: close\r\n\r\n");
  request.append(body);
  return request;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string build_get_request(const ServerEndpoint& endpoint, std::string_view path) {
  return request_head("GET", endpoint, path) + "Connection: close\r\n\r\n";
}

std::string build_post_json_request(const ServerEndpoint& endpoint, std::string_view path, std::string_view body) {
  return post_request(endpoint, path, body, false);
}

std::string build_post_sse_request(const ServerEndpoint& endpoint, std::string_view path, std::string_view body) {
  return post_request(endpoint, path, body, true);
}

int parse_http_status(std::string_view header_block) {
  const size_t space = header_block.find(' ');
  if (space == std::string_view::npos) return -1;
  // For "HTTP/1.1 200 OK" the text between the two spaces is "200". When no reason phrase follows
  // the code, the cut may run into the next header line, but strtol stops at the CR.
  const size_t end = header_block.find(' ', space + 1);
  // strtol wants a terminated string; the code text is short.
  const std::string code(
      header_block.substr(space + 1, end == std::string_view::npos ? end : end - space - 1));
  errno = 0;
  char* stop = nullptr;
  const long value = std::strtol(code.c_str(), &stop, 10);
  // An unmoved stop means that no number was read. The int limits matter where long is wider than
  // int.
  if (stop == code.c_str() || errno == ERANGE || value < INT_MIN || value > INT_MAX) return -1;
  return static_cast<int>(value);
}

bool header_announces_chunked(std::string_view header_block) {
  return ascii_lower(header_block).find("transfer-encoding: chunked") != std::string::npos;
}

std::optional<size_t> parse_chunk_size_line(std::string_view line) {
  // Without a ';' find returns npos, and substr then keeps the whole line.
  line = line.substr(0, line.find(';'));
  size_t i = 0;
  while (i < line.size() && is_blank(line[i])) ++i;
  size_t value = 0;
  size_t digits = 0;
  for (; i < line.size() && hex_digit(line[i]) >= 0; ++i, ++digits) {
    // Tested before the shift, which would otherwise push the top four bits out unnoticed.
    if (value > (SIZE_MAX >> 4)) return std::nullopt;  // absurd size: treat as garbage
    // "1a" gives 1, then 1 * 16 + 10 = 26.
    value = (value << 4) | static_cast<size_t>(hex_digit(line[i]));
  }
  if (digits == 0) return std::nullopt;
  return value;
}

std::string dechunk_body(std::string_view body) {
  std::string out;
  size_t pos = 0;
  while (true) {
    // With "5\r\nhello\r\n0\r\n\r\n" the first size line moves pos to 3, the data to 8 and its CR
    // LF to 10, where the size 0 ends the loop.
    const size_t eol = body.find("\r\n", pos);
    if (eol == std::string_view::npos) break;
    const auto size = parse_chunk_size_line(body.substr(pos, eol - pos));
    if (!size) break;
    pos = eol + 2;
    if (*size == 0) break;
    // Written as a subtraction because pos + *size could wrap around for a huge size; pos is never
    // beyond the end here.
    if (body.size() - pos < *size) {
      out.append(body.substr(pos));
      break;
    }
    out.append(body.substr(pos, *size));
    pos += *size;
    // A missing CR LF after the data is tolerated: the next size line is then read from this
    // position.
    if (body.substr(pos, 2) == "\r\n") pos += 2;
  }
  return out;
}

}  // namespace captions
