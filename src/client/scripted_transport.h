// Test double of a server connection: a script of expected lines and their replies.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"

namespace morvalen::client {

// A server that answers each expected line with its reply, delivering the replies in pieces of
// `piece` bytes. A line out of script, or the script's end, closes the connection.
struct Script {
  struct Step {
    std::string line;   // expected, without LF
    std::string reply;  // bytes sent back
  };
  std::vector<Step> steps;
  std::size_t piece = 1 << 20;
  std::size_t next = 0;
  std::vector<std::string> sent;
  std::string pending = "+\r\n";  // the greeting
  bool closed = false;
};

class ScriptedTransport final : public Transport {
 public:
  explicit ScriptedTransport(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  bool Send(std::string_view bytes, std::chrono::milliseconds) override {
    if (script_->closed) return false;
    partial_ += bytes;
    for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
      const std::string line = partial_.substr(0, end);
      partial_.erase(0, end + 1);
      script_->sent.push_back(line);
      if (script_->next < script_->steps.size() && script_->steps[script_->next].line == line) {
        script_->pending += script_->steps[script_->next++].reply;
      } else {
        script_->closed = true;
      }
    }
    return true;
  }
  Received Receive(char* buffer, std::size_t capacity, std::chrono::milliseconds) override {
    if (script_->pending.empty()) return {ReceiveStatus::kClosed};
    const std::size_t n = std::min({capacity, script_->piece, script_->pending.size()});
    script_->pending.copy(buffer, n);
    script_->pending.erase(0, n);
    return {ReceiveStatus::kData, n};
  }

 private:
  std::shared_ptr<Script> script_;
  std::string partial_;
};

struct Connected {
  std::shared_ptr<Script> script;
  Client client;
};

inline Connected Connect(std::vector<Script::Step> steps, std::size_t piece = 1 << 20,
                         ClientOptions options = {}) {
  auto script = std::make_shared<Script>();
  script->steps = std::move(steps);
  script->piece = piece;
  Client client(std::make_unique<ScriptedTransport>(script), options);
  EXPECT_TRUE(client.ReadGreeting());
  return {script, std::move(client)};
}

}  // namespace morvalen::client
