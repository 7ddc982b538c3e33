// In-memory Channel for tests of protocol code.
#pragma once

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "platform/channel.h"

namespace morvalen::platform {

/// A Channel whose peer is a test: it records every Send as one segment, serves Receive from
/// scripted segments, and can be told to fail sends. Single-threaded.
class MemoryChannel final : public Channel {
 public:
  /// Queues bytes for Receive. Each call is one segment: one Receive returns at most one segment.
  void AddIncoming(std::string segment) { incoming_.push_back(std::move(segment)); }
  /// After the scripted segments run out, Receive returns this (0: peer closed, -1: error).
  void SetEndOfInput(ssize_t result) { end_of_input_ = result; }
  /// From now on every Send fails with -1.
  void FailSends() { fail_sends_ = true; }

  /// Every successful Send, one element each.
  const std::vector<std::string>& sends() const { return sends_; }
  /// All bytes sent, concatenated.
  std::string SentText() const {
    std::string all;
    for (const std::string& s : sends_) all += s;
    return all;
  }
  void ClearSends() { sends_.clear(); }
  bool cancelled() const { return cancelled_; }
  /// What Peer() reports (by default: nothing known).
  void SetPeer(PeerIdentity peer) { peer_ = peer; }

  ssize_t Send(std::span<const char> bytes) override {
    if (fail_sends_ || cancelled_) return -1;
    sends_.emplace_back(bytes.begin(), bytes.end());
    return static_cast<ssize_t>(bytes.size());
  }

  ssize_t Receive(std::span<char> buffer) override {
    if (cancelled_) return -1;
    if (incoming_.empty()) return end_of_input_;
    std::string& segment = incoming_.front();
    const std::size_t n = std::min(buffer.size(), segment.size());
    std::copy_n(segment.begin(), n, buffer.begin());
    segment.erase(0, n);
    if (segment.empty()) incoming_.pop_front();
    return static_cast<ssize_t>(n);
  }

  void Cancel() override { cancelled_ = true; }
  /// Never waits: tests of protocol code run in no real time.
  bool WaitForCancel(std::chrono::milliseconds) override { return cancelled_; }
  PeerIdentity Peer() const override { return peer_; }

 private:
  std::deque<std::string> incoming_;
  std::vector<std::string> sends_;
  ssize_t end_of_input_ = 0;
  bool fail_sends_ = false;
  bool cancelled_ = false;
  PeerIdentity peer_;
};

}  // namespace morvalen::platform
