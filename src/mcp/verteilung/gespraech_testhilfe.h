// A server process for protocol tests that need the client's next line to depend on an answer:
// Bedienen in a thread, fed line by line through a pipe. Only tests include this header.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "basis/json.h"
#include "mcp/protokoll/strom.h"
#include "mcp/server.h"
#include "version/version.h"

namespace tavik::mcp::test {

// `"_meta"` with this server's name, as every result of the stateless era carries it.
inline const std::string kServerMeta =
    R"("_meta":{"io.modelcontextprotocol/serverInfo":{"name":"tavik","version":)" +
    basis::jsonText(std::string(kVersion)) + "}}";

// One server process in a thread, fed line by line through a pipe.
class Gespraech {
 public:
  explicit Gespraech(const Dienst& start) {
    EXPECT_EQ(::pipe(rohr_), 0);
    leser_ = std::make_unique<FdLeser>(rohr_[0]);
    t_ = std::thread([this, start] { EXPECT_FALSE(Bedienen(*leser_, aus_, diag_, start)); });
  }
  ~Gespraech() { ende(); }

  void senden(const std::string& zeile) {
    std::string z = zeile + "\n";
    ASSERT_EQ(::write(rohr_[1], z.data(), z.size()), static_cast<ssize_t>(z.size()));
  }
  // The answer line to the request `id` (its JSON text), waiting up to 30 s for it.
  std::string antwort(int id) { return antwort(std::to_string(id)); }
  std::string antwort(const std::string& id) {
    return zeile("{\"jsonrpc\":\"2.0\",\"id\":" + id + ",");
  }
  // The first line that begins with `anfang`, waiting up to 30 s for it.
  std::string zeile(const std::string& anfang) {
    const auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (; std::chrono::steady_clock::now() < bis;
         std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
      std::string t = aus_.text();
      for (size_t a = 0; a < t.size();) {
        size_t nl = t.find('\n', a);
        if (nl == std::string::npos) break;
        if (t.compare(a, anfang.size(), anfang) == 0) return t.substr(a, nl - a);
        a = nl + 1;
      }
    }
    ADD_FAILURE() << "keine Zeile " << anfang << ":\n" << aus_.text();
    return "";
  }
  // Ends the input and waits for the server to end.
  void ende() {
    if (rohr_[1] >= 0) ::close(std::exchange(rohr_[1], -1));
    if (t_.joinable()) t_.join();
    if (rohr_[0] >= 0) ::close(std::exchange(rohr_[0], -1));
  }
  std::string aus() { return aus_.text(); }

 private:
  int rohr_[2] = {-1, -1};
  std::unique_ptr<FdLeser> leser_;
  TextSchreiber aus_, diag_;
  std::thread t_;
};

}  // namespace tavik::mcp::test
