// A real morvalen server in a temporary data directory, for end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "platform/testing/loopback_client.h"
#include "platform/testing/server_process.h"
#include "platform/testing/temp_dir.h"

namespace morvalen::testing {

using platform::testing::LoopbackClient;
using platform::testing::ServerProcess;
using platform::testing::TempDir;

/// Settings of the test server's Morvalen.ini, written as text. ServerPort is filled in.
struct ServerSetup {
  std::map<std::string, std::string> settings;  ///< "$SYS" entries, e.g. {"TimeOut", "900"}
  bool make_drive_c = true;  ///< map drive C to the subdirectory "drive" of the data directory
  /// Listen on 127.0.0.1 only, unless `settings` names the addresses. A test of the default
  /// listener (every address) turns it off.
  bool loopback_only = true;
};

/// Starts the server in a fresh data directory (with "drive" as drive C) on a free port, and
/// stops it with SIGTERM on destruction. Check started() with ASSERT_TRUE.
class RunningServer {
 public:
  explicit RunningServer(const ServerSetup& setup = {}) {
    port_ = platform::testing::FreeLoopbackPort();
    std::string ini = "[$SYS]\nServerPort=" + std::to_string(port_) + "\n";
    std::map<std::string, std::string> settings = setup.settings;
    if (setup.make_drive_c && !settings.contains("DriveC")) {
      settings["DriveC"] = (data_.path() / "drive").string();
    }
    if (setup.loopback_only && !settings.contains("ListenAddress")) {
      settings["ListenAddress"] = "127.0.0.1";
    }
    for (const auto& [key, value] : settings) ini += key + "=" + value + "\n";
    data_.Write("Morvalen.ini", ini);
    std::filesystem::create_directories(data_.path() / "drive");
    server_ = std::make_unique<ServerProcess>(MORVALEN_SERVER_PATH, data_.path(),
                                              ServerProcess::Options{});
    started_ = server_->WaitUntilServing(port_);
  }
  ~RunningServer() {
    if (server_) {
      server_->Signal(SIGTERM);
      server_->Wait(std::chrono::seconds(10));
    }
    // A failed test shows what the server said (a sanitizer report, a fault line).
    if (::testing::Test::HasFailure()) {
      std::cout << "server stdout:\n"
                << data_.Read("stdout.txt") << "server stderr:\n"
                << data_.Read("stderr.txt") << std::flush;
    }
  }

  bool started() const { return started_; }
  std::uint16_t port() const { return port_; }
  ServerProcess& process() { return *server_; }
  const TempDir& data() const { return data_; }
  /// The host directory of drive C.
  std::filesystem::path drive() const { return data_.path() / "drive"; }

  /// A new connection whose greeting has been read.
  std::unique_ptr<LoopbackClient> Connect() {
    auto client = std::make_unique<LoopbackClient>(port_);
    EXPECT_TRUE(client->connected());
    EXPECT_EQ(client->ReadLine(), "+\r\n");
    return client;
  }
  /// A new connection, logged in with `password` (the empty password works from loopback).
  std::unique_ptr<LoopbackClient> Login(const std::string& password = "") {
    auto client = Connect();
    EXPECT_EQ(client->Ask("P" + password), "+");
    return client;
  }

 private:
  TempDir data_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ServerProcess> server_;
  bool started_ = false;
};

}  // namespace morvalen::testing
