// asset_server: answers GET requests from the program's own asset table with
// the headers the shell would send (the page with its production policy).
// Listens on 127.0.0.1 at a free port and prints "PORT\n" once ready; runs
// until it is killed. Test tooling only.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdio>
#include <string>
#include <thread>

#include "src/config/assets.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

void serve(tcp::socket socket) {
  beast::error_code ec;
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::empty_body> req;
    http::read(socket, buffer, req, ec);
    if (ec) return;
    std::string target(req.target());
    // The URL query and fragment are not part of the asset's key.
    target = target.substr(0, target.find_first_of("?#"));
    http::response<http::string_body> res;
    res.version(req.version());
    res.keep_alive(req.keep_alive());
    res.set(http::field::cache_control, "no-store");
    const auto asset = req.method() == http::verb::get ? talvoro::config::lookup_asset(target) : std::nullopt;
    if (asset) {
      res.result(http::status::ok);
      for (const auto& [k, v] : asset->headers) res.set(k, v);
      res.body() = asset->body;
    } else {
      res.result(http::status::not_found);
      res.set(http::field::content_type, "text/plain");
      res.body() = "not found";
    }
    res.prepare_payload();
    http::write(socket, res, ec);
    if (ec || !req.keep_alive()) return;
  }
}

}  // namespace

int main() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::printf("%u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);
  for (;;) {
    tcp::socket socket(io);
    beast::error_code ec;
    acceptor.accept(socket, ec);
    if (ec) continue;
    std::thread(serve, std::move(socket)).detach();
  }
}
